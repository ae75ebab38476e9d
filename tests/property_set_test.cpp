// cPropertySet: kinds, choices, flags, host-side changes and their hooks, and
// use from several threads at once.
#include "host/property_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/host_text.h"

namespace AnalogSystem {
namespace {

using text::PropertyText;

// A property set that records the host-side hooks and can refuse changes.
class WatchedSet : public cPropertySet {
 public:
  // Names passed to HostChangedProperty, in call order. It stays empty while a test writes through
  // SetProperty only.
  std::vector<std::string> changed;
  std::vector<std::string> asked;
  // The answer AllowHostChange gives. True by default, so a host change goes through unless a test
  // clears it.
  bool allow = true;

 protected:
  // Notes the name before answering, so a refused change still shows up in `asked` while `changed`
  // stays as it was.
  bool AllowHostChange(const char* name) override {
    asked.emplace_back(name);
    return allow;
  }
  void HostChangedProperty(const char* name) override {
    // The reaction may use the set: no lock is held.
    int value = 0;
    // The value read is not used. What counts is entering the set again from inside the hook; on a
    // text property the read would just fail.
    GetProperty(name, value);
    changed.emplace_back(name);
  }
};

// One property of each kind.
bool AddSampleProperties(cPropertySet& set) {
  // The 3 and the 0 passed with this list are its length and the index chosen at the start, so
  // Side begins as "Uninitialized".
  const char* sides[] = {"Uninitialized", "Left", "Right"};
  // The chain stops at the first refused add and returns false. The order here is the order
  // PropertyNames is expected to give, and the last argument, false, means an existing property is
  // not replaced.
  return set.AddProperty("Side", sides, 3, 0, "Settings", false) && set.AddProperty("Count", 7, "Settings", false) &&
         set.AddProperty("Rate", 100.0, "Timing", false) && set.AddProperty("On", false, "General", false) &&
         set.AddProperty("Label", "first", "General", false);
}

class PropertySetTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a half-filled set.
  void SetUp() override { ASSERT_TRUE(AddSampleProperties(set)); }

  WatchedSet set;
};

TEST_F(PropertySetTest, ReadsBackEachKindAsAdded) {
  // Each preset differs from the value expected below, so a read that returned true without
  // storing anything would be noticed.
  int side = -1, count = -1;
  double rate = -1;
  bool on = true;
  EXPECT_TRUE(set.GetProperty("Side", side));
  EXPECT_TRUE(set.GetProperty("Count", count));
  EXPECT_TRUE(set.GetProperty("Rate", rate));
  EXPECT_TRUE(set.GetProperty("On", on));
  EXPECT_EQ(side, 0);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(rate, 100.0);
  EXPECT_FALSE(on);
  EXPECT_EQ(PropertyText(set, "Label"), "first");
  // Read as text, a list gives the chosen entry and not its index: index 0 comes back as
  // "Uninitialized".
  EXPECT_EQ(PropertyText(set, "Side"), "Uninitialized");
  EXPECT_EQ(set.GetPropertyKind("Side"), PropertyKind::kChoice);
  EXPECT_EQ(set.GetPropertyKind("Missing"), PropertyKind::kNone);
  EXPECT_EQ(text::PropertyNames(set), (std::vector<std::string>{"Side", "Count", "Rate", "On", "Label"}));
}

// Runs one write per row on a new set and compares both the returned result and the property's
// text afterwards. A refused row names the start value in `textAfter`, which shows that the
// refusal changed nothing.
TEST(PropertySet, WritesFollowTheKind) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain pointer, and each row's argument type picks
    // the SetProperty overload under test.
    bool (*write)(cPropertySet&);
    bool accepted;
    const char* property;
    // Compared as text so that one column serves every kind: the double 60 reads back as "60" and
    // the bool as "true".
    const char* textAfter;
  };
  const Case cases[] = {
      {"int into int", [](cPropertySet& s) { return s.SetProperty("Count", 9); }, true, "Count", "9"},
      {"int into double", [](cPropertySet& s) { return s.SetProperty("Rate", 60); }, true, "Rate", "60"},
      {"int into list", [](cPropertySet& s) { return s.SetProperty("Side", 2); }, true, "Side", "Right"},
      {"int past the list", [](cPropertySet& s) { return s.SetProperty("Side", 3); }, false, "Side", "Uninitialized"},
      {"negative index", [](cPropertySet& s) { return s.SetProperty("Side", -1); }, false, "Side", "Uninitialized"},
      {"choice text", [](cPropertySet& s) { return s.SetProperty("Side", "Left"); }, true, "Side", "Left"},
      {"unknown choice", [](cPropertySet& s) { return s.SetProperty("Side", "Both"); }, false, "Side", "Uninitialized"},
      {"double into double", [](cPropertySet& s) { return s.SetProperty("Rate", 120.5); }, true, "Rate", "120.5"},
      {"double into int", [](cPropertySet& s) { return s.SetProperty("Count", 1.5); }, false, "Count", "7"},
      {"bool into bool", [](cPropertySet& s) { return s.SetProperty("On", true); }, true, "On", "true"},
      {"bool into int", [](cPropertySet& s) { return s.SetProperty("Count", true); }, false, "Count", "7"},
      {"text into text", [](cPropertySet& s) { return s.SetProperty("Label", "second"); }, true, "Label", "second"},
      {"text into int", [](cPropertySet& s) { return s.SetProperty("Count", "8"); }, false, "Count", "7"},
      {"null text", [](cPropertySet& s) { return s.SetProperty("Label", static_cast<const char*>(nullptr)); }, false,
       "Label", "first"},
      {"unknown name", [](cPropertySet& s) { return s.SetProperty("Missing", 1); }, false, "Count", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new set for each row, since an accepted write such as Count = 9 would otherwise alter the
    // start value that later rows expect.
    WatchedSet fresh;
    ASSERT_TRUE(AddSampleProperties(fresh));
    EXPECT_EQ(c.write(fresh), c.accepted);
    EXPECT_EQ(PropertyText(fresh, c.property), c.textAfter);
    EXPECT_TRUE(fresh.changed.empty()) << "device-side writes are not reported";
  }
}

TEST_F(PropertySetTest, FailedReadKeepsThePresetValue) {
  // One preset goes through three refused reads, so a store by any of them shows in the single
  // check after them.
  int integer = 42;
  EXPECT_FALSE(set.GetProperty("Missing", integer));
  // Rate holds 100.0, a whole number, yet the read is refused: the kind decides, not the value.
  EXPECT_FALSE(set.GetProperty("Rate", integer));
  EXPECT_FALSE(set.GetProperty("On", integer));
  EXPECT_EQ(integer, 42);
  bool flag = true;
  EXPECT_FALSE(set.GetProperty("Count", flag));
  EXPECT_TRUE(flag);
  double number = 3.5;
  EXPECT_FALSE(set.GetProperty("On", number));
  EXPECT_FALSE(set.GetProperty("Label", number));
  EXPECT_EQ(number, 3.5);
  // A double may be read from an integer, not the other way round.
  EXPECT_TRUE(set.GetProperty("Count", number));
  EXPECT_EQ(number, 7.0);
}

TEST_F(PropertySetTest, AddRefusesDuplicatesUnlessReplacingAndBadLists) {
  EXPECT_FALSE(set.AddProperty("Count", 1, "Settings", false));
  int count = 0;
  set.GetProperty("Count", count);
  EXPECT_EQ(count, 7);

  // Sets all four flags first, so that the read after the replacement can tell a reset flag from
  // one carried over.
  ASSERT_TRUE(set.ModifyProperty("Count", true, true, true, true));
  // With replacing allowed, the same name may come back as another kind: the integer 7 becomes
  // text.
  EXPECT_TRUE(set.AddProperty("Count", "now text", "Other", true));
  EXPECT_EQ(set.GetPropertyKind("Count"), PropertyKind::kText);
  PropertyFlags flags;
  ASSERT_TRUE(set.GetPropertyFlags("Count", flags));
  EXPECT_FALSE(flags.readOnly);

  const char* one[] = {"only"};
  EXPECT_FALSE(set.AddProperty("Empty", one, 0, 0, "", false));
  // A list of one entry has only index 0, so a start index of 1 is just past its end.
  EXPECT_FALSE(set.AddProperty("OutOfRange", one, 1, 1, "", false));
  EXPECT_FALSE(set.AddProperty("", 1, "", false));
  EXPECT_FALSE(set.AddProperty(nullptr, 1, "", false));
  EXPECT_EQ(set.ChoiceCount("Side"), 3);
  EXPECT_EQ(text::ChoiceText(set, "Side", 2), "Right");
  // Three choices have the indexes 0 to 2. Index 3 gives -1, which cannot be mistaken for a text
  // length.
  EXPECT_EQ(set.GetChoiceText("Side", 3, nullptr, 0), -1);
}

TEST_F(PropertySetTest, FlagsAreStoredInOrder) {
  PropertyFlags flags;
  ASSERT_TRUE(set.GetPropertyFlags("Rate", flags));
  EXPECT_FALSE(flags.readOnly || flags.hidden || flags.advanced || flags.persistent);
  // Alternating values show a mix-up of neighbouring flags, which four equal values would hide.
  ASSERT_TRUE(set.ModifyProperty("Rate", true, false, true, false));
  ASSERT_TRUE(set.GetPropertyFlags("Rate", flags));
  EXPECT_TRUE(flags.readOnly);
  EXPECT_FALSE(flags.hidden);
  EXPECT_TRUE(flags.advanced);
  EXPECT_FALSE(flags.persistent);
  EXPECT_FALSE(set.ModifyProperty("Missing", true, true, true, true));
}

// Each hook must see the name exactly once. The comparison is with a whole one-element list, so a
// second call would fail it too.
TEST_F(PropertySetTest, HostChangeIsAskedStoredThenReported) {
  EXPECT_TRUE(set.HostSetProperty("Count", 11));
  EXPECT_EQ(set.asked, std::vector<std::string>{"Count"});
  EXPECT_EQ(set.changed, std::vector<std::string>{"Count"});
  EXPECT_EQ(PropertyText(set, "Count"), "11");
}

TEST_F(PropertySetTest, HostChangeRefusedByOwnerReadOnlyOrKindChangesNothing) {
  // Count is writable and 11 is of its kind, so only the owner's answer can refuse this change.
  set.allow = false;
  EXPECT_FALSE(set.HostSetProperty("Count", 11));
  // Allowed again, so that the refusals below come from the set's own rules: read-only, wrong kind
  // and unknown name.
  set.allow = true;
  set.ModifyProperty("Label", true, false, false, false);
  EXPECT_FALSE(set.HostSetProperty("Label", "user text"));
  EXPECT_FALSE(set.HostSetProperty("Rate", true));
  EXPECT_FALSE(set.HostSetProperty("Missing", 1.0));
  EXPECT_TRUE(set.changed.empty());
  EXPECT_EQ(PropertyText(set, "Count"), "7");
  EXPECT_EQ(PropertyText(set, "Label"), "first");
  // The device itself may still write what its user may not.
  EXPECT_TRUE(set.SetProperty("Label", "device text"));
  EXPECT_EQ(PropertyText(set, "Label"), "device text");
}

TEST_F(PropertySetTest, TextCopiesAreCutToTheBufferAndReportTheFullLength) {
  set.SetProperty("Label", "abcdefghij");
  char small[4] = {'x', 'x', 'x', 'x'};
  // Four bytes hold "abc" and the terminator. The returned 10 is the full length, by which a
  // caller can tell that the text was cut.
  EXPECT_EQ(set.GetPropertyText("Label", small, sizeof small), 10);
  EXPECT_STREQ(small, "abc");
  // A null buffer of size 0 asks for the length alone; the terminator is not counted in it.
  EXPECT_EQ(set.GetPropertyText("Label", nullptr, 0), 10);
  EXPECT_EQ(set.GetPropertyText("Missing", small, sizeof small), -1);
}

TEST_F(PropertySetTest, RemovedPropertyIsGone) {
  EXPECT_TRUE(set.RemoveProperty("Count"));
  EXPECT_FALSE(set.HasProperty("Count"));
  EXPECT_FALSE(set.RemoveProperty("Count"));
  EXPECT_EQ(set.PropertyCount(), 4);
}

// One thread writes both properties, a second changes Label as the host, and a third reads.
// Counter has a single writer and only rises, so a smaller value than the last one read is an
// error.
TEST(PropertySetThreads, ConcurrentReadersAndWritersSeeWholeValues) {
  cPropertySet set;
  set.AddProperty("Counter", 0, "", false);
  set.AddProperty("Label", "a", "", false);
  constexpr int kWrites = 2000;
  std::atomic<bool> bad{false};
  std::thread writer([&] {
    for (int i = 1; i <= kWrites; ++i) {
      set.SetProperty("Counter", i);
      set.SetProperty("Label", i % 2 ? "odd value" : "even");
    }
  });
  std::thread hostWriter([&] {
    for (int i = 0; i < kWrites; ++i) set.HostSetProperty("Label", "host");
  });
  std::thread reader([&] {
    int last = 0;
    for (int i = 0; i < kWrites; ++i) {
      int value = 0;
      set.GetProperty("Counter", value);
      if (value < last) bad = true;
      last = value;
      std::string label = text::PropertyText(set, "Label");
      // Both writers race for Label, so any of the four complete texts is right at any moment; a
      // mixture of two is not.
      if (label != "a" && label != "odd value" && label != "even" && label != "host") bad = true;
    }
  });
  // The threads use the set and `bad` by reference, so all three must end before the results are
  // read and those locals go away.
  writer.join();
  hostWriter.join();
  reader.join();
  EXPECT_FALSE(bad);
  int value = 0;
  set.GetProperty("Counter", value);
  // Only `writer` touches Counter, so its last write, 2000, must be what remains.
  EXPECT_EQ(value, kWrites);
}

}  // namespace
}  // namespace AnalogSystem
