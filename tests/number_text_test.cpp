// ParseDecimalNumber, the desk tools' reader of decimal option values: what
// it takes and refuses, the same under the classic locale, under a global
// C++ locale whose decimal point is a comma, and under a C locale with a
// comma (German), as on a technician's German Windows or Linux desk; and the
// host simulator's options reading through it.
#include "tools/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>
#include <vector>

#include "tools/host_simulator/host_options.h"

namespace {

using handcast::ParseDecimalNumber;

struct Case {
  const char* text;
  bool accepted;
  double value;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"60", true, 60},
      {"59.94", true, 59.94},
      {"0.5", true, 0.5},
      {".5", true, 0.5},
      {"5.", true, 5},
      {"-1", true, -1},
      {"+2.5", true, 2.5},
      {"1e3", true, 1000},
      {"2.5E-1", true, 0.25},
      {"1.500", true, 1.5},
      {"1000000", true, 1000000},
      {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"2.2250738585072014e-308", true, 2.2250738585072014e-308},
      {"0e-400", true, 0},
      {"-0.000", true, 0},
      {"", false, 0},
      {" 60", false, 0},
      {"60 ", false, 0},
      {"60\n", false, 0},
      {"60x", false, 0},
      {"60Hz", false, 0},
      {"1,5", false, 0},
      {"1.000,5", false, 0},
      {"1.2.3", false, 0},
      {"1e5e5", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"e5", false, 0},
      {"--1", false, 0},
      {"1-", false, 0},
      {"0x10", false, 0},
      {"0x1p3", false, 0},
      {"inf", false, 0},
      {"-inf", false, 0},
      {"infinity", false, 0},
      {"nan", false, 0},
      {"1e999", false, 0},
      {"-1e999", false, 0},
      {"1.8e308", false, 0},
      {"1e-400", false, 0},
      {"4.9e-324", false, 0},
      {"0.0001e-320", false, 0},
  };
  return cases;
}

void ExpectEveryCase() {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    constexpr double kUntouched = -12345;
    double value = kUntouched;
    EXPECT_EQ(ParseDecimalNumber(c.text, value), c.accepted);
    EXPECT_DOUBLE_EQ(value, c.accepted ? c.value : kUntouched);
  }
}

// German number punctuation: "1.500,5" is fifteen hundred and a half.
class CommaPunctuation : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Sets the global C++ locale and the C locale for the life of the object and
// puts both back after.
class LocaleScope {
 public:
  LocaleScope() : savedCpp_(std::locale()), savedC_(std::setlocale(LC_ALL, nullptr)) {}
  ~LocaleScope() {
    std::locale::global(savedCpp_);
    std::setlocale(LC_ALL, savedC_.c_str());
  }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  std::locale savedCpp_;
  std::string savedC_;
};

// A C locale whose decimal point is a comma, by its glibc or its Windows
// name; false when this machine has none. The Linux build generates
// de_DE.UTF-8 into the build tree for this test.
bool SetCommaCLocale() {
#ifdef HANDCAST_TEST_LOCALE_DIR
  setenv("LOCPATH", HANDCAST_TEST_LOCALE_DIR, 1);
#endif
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "de-DE"}) {
    if (std::setlocale(LC_ALL, name) != nullptr && std::string(std::localeconv()->decimal_point) == ",") {
      return true;
    }
  }
  return false;
}

TEST(ParseDecimalNumber, TakesPlainDecimalsAndRefusesEverythingElse) { ExpectEveryCase(); }

TEST(ParseDecimalNumber, SameUnderAGlobalLocaleWithADecimalComma) {
  LocaleScope scope;
  std::locale::global(std::locale(std::locale::classic(), new CommaPunctuation));
  ExpectEveryCase();
}

TEST(ParseDecimalNumber, SameUnderACLocaleWithADecimalComma) {
  LocaleScope scope;
  if (!SetCommaCLocale()) GTEST_SKIP() << "no C locale with a decimal comma on this machine";
  ExpectEveryCase();
}

TEST(ParseDecimalNumber, HostOptionsReadTheirNumbersThroughIt) {
  LocaleScope scope;
  std::locale::global(std::locale(std::locale::classic(), new CommaPunctuation));
  SetCommaCLocale();
  const handcast::desk::HostOptions options = handcast::desk::ParseHostOptions({"--rate=59.94", "--duration", "1.5"});
  EXPECT_DOUBLE_EQ(options.rateHz, 59.94);
  ASSERT_TRUE(options.durationSeconds.has_value());
  EXPECT_DOUBLE_EQ(*options.durationSeconds, 1.5);

  // The messages stay what they were, and a comma is no decimal point here.
  struct Refusal {
    std::vector<std::string> arguments;
    const char* message;
  };
  const std::vector<Refusal> refusals = {
      {{"--rate", "59,94"}, "--rate needs a rate in Hz above 0 and at most 1000, not \"59,94\""},
      {{"--rate=inf"}, "--rate needs a rate in Hz above 0 and at most 1000, not \"inf\""},
      {{"--duration", "1e999"}, "--duration needs a number of seconds above 0, not \"1e999\""},
      {{"--duration", ""}, "--duration needs a number of seconds above 0, not \"\""},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.arguments.front());
    try {
      handcast::desk::ParseHostOptions(refusal.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const handcast::desk::UsageError& error) {
      EXPECT_EQ(error.message, refusal.message);
    }
  }
}

}  // namespace
