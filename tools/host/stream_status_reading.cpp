/*
 * Splits a status text into state word, age, rate and sentence, and turns states back into words.
 * Both directions use one table, so a state added there is parsed and printed alike. The parser
 * checks all three head fields before it stores any of them.
 */
#include "tools/host/stream_status_reading.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace handcast::host {

namespace {

constexpr struct {
  const char* word;
  StreamState state;
} kStates[] = {{"listening", StreamState::kListening},
               {"receiving", StreamState::kReceiving},
               {"no-data", StreamState::kNoData},
               {"port-unavailable", StreamState::kPortUnavailable}};

// The next space-separated field of `head` from `at`.
std::string Field(const std::string& head, std::size_t& at) {
  const std::size_t end = head.find(' ', at);
  std::string field = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // At the end `at` becomes head.size(), where a further call yields an empty field instead of
  // substr throwing.
  at = end == std::string::npos ? head.size() : end + 1;
  return field;
}

}  // namespace

const char* StreamStateWord(StreamState state) {
  for (const auto& known : kStates) {
    if (known.state == state) return known.word;
  }
  return "unknown";
}

bool ParseStreamStatus(const std::string& text, StreamStatusReading& reading) {
  reading = StreamStatusReading{};
  // Set before the checks, so that a rejected text comes back whole as the sentence.
  reading.sentence = text;
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos) return false;
  const std::string head = text.substr(0, colon);
  std::size_t at = 0;
  const std::string word = Field(head, at);
  const std::string age = Field(head, at);
  const std::string rate = Field(head, at);
  // A fourth field leaves `at` short of the end; a missing one leaves `rate` empty.
  if (at != head.size() || rate.empty()) return false;

  StreamState state = StreamState::kUnknown;
  for (const auto& known : kStates) {
    if (word == known.word) state = known.state;
  }
  if (state == StreamState::kUnknown) return false;

  long long ageMs = -1;
  if (age != "none") {
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would reject a good
    // age.
    errno = 0;
    ageMs = std::strtoll(age.c_str(), &end, 10);
    if (age.empty() || *end != '\0' || errno != 0 || ageMs < 0 || age[0] == '+' || age[0] == '-') return false;
  }
  char* end = nullptr;
  const double framesPerSecond = std::strtod(rate.c_str(), &end);
  // strtod also reads "inf" and "nan", and overflows to infinity; isfinite turns these away.
  if (*end != '\0' || !std::isfinite(framesPerSecond) || framesPerSecond < 0) return false;

  reading.state = state;
  reading.ageMs = ageMs;
  reading.framesPerSecond = framesPerSecond;
  reading.sentence = text.substr(colon + 2);
  return true;
}

}  // namespace handcast::host
