/*
 * Turns a status text into a StreamStatusReading and a state back into its word. ParseStreamStatus
 * cuts the text at its first ": ", takes the head apart with Field and reads the numbers through
 * Digits and Decimal. Values gather in locals and reach the caller's reading only once the whole
 * head has passed.
 */
#include "tools/hand_view/stream_status_reading.h"

#include <cmath>

namespace handcast::desk {

namespace {

// Read in both directions, by word when parsing and by state when printing. kUnknown has no row,
// so the parser rejects the word "unknown".
constexpr struct {
  const char* word;
  StreamState state;
} kStates[] = {{"listening", StreamState::kListening},
               {"receiving", StreamState::kReceiving},
               {"no-data", StreamState::kNoData},
               {"port-unavailable", StreamState::kPortUnavailable},
               {"no-actors", StreamState::kNoActors}};

// A count of whole digits, as the plug-in writes them; false for anything
// else (no sign, no spaces), or one too large.
bool Digits(const std::string& text, long long& value) {
  // Fifteen digits stay below 10^15, so the sum below cannot overflow and converts to double
  // exactly.
  if (text.empty() || text.size() > 15) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "59.8", "60", "0.25": digits with an optional fraction, read without the
// C locale (whose decimal point may be a comma).
bool Decimal(const std::string& text, double& value) {
  const std::size_t point = text.find('.');
  long long whole = 0;
  if (!Digits(text.substr(0, point), whole)) return false;
  value = static_cast<double>(whole);
  if (point == std::string::npos) return true;
  const std::string fraction = text.substr(point + 1);
  long long part = 0;
  if (!Digits(fraction, part)) return false;
  // The fraction's length sets the divisor, so leading zeros count: "1.05" gives 1 + 5 / 10^2.
  value += static_cast<double>(part) / std::pow(10.0, static_cast<double>(fraction.size()));
  return true;
}

// The next space-separated field of `head` from `at`.
std::string Field(const std::string& head, std::size_t& at) {
  const std::size_t end = head.find(' ', at);
  std::string field = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // At the last field `at` becomes head.size(), from where further calls return empty strings.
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
  // Set before any check, so every early return leaves the unknown state with the whole text as
  // its sentence.
  reading = StreamStatusReading{};
  reading.sentence = text;
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos) return false;
  const std::string head = text.substr(0, colon);
  std::size_t at = 0;
  const std::string word = Field(head, at);
  const std::string age = Field(head, at);
  const std::string rate = Field(head, at);
  // An empty third field means the head has too few fields.
  if (rate.empty()) return false;
  bool measured = false;
  double lossPercent = -1, jitterMs = -1;
  long long reordered = 0, ignored = 0;
  if (at != head.size()) {
    const std::string loss = Field(head, at);
    const std::string jitter = Field(head, at);
    const std::string late = Field(head, at);
    const std::string others = Field(head, at);
    // The head holds either three fields or seven; an empty seventh or leftover text fails.
    if (at != head.size() || others.empty()) return false;
    if (loss != "n/a" && !Decimal(loss, lossPercent)) return false;
    if (jitter != "n/a" && !Decimal(jitter, jitterMs)) return false;
    if (!Digits(late, reordered) || !Digits(others, ignored)) return false;
    measured = true;
  }

  StreamState state = StreamState::kUnknown;
  for (const auto& known : kStates) {
    if (word == known.word) state = known.state;
  }
  if (state == StreamState::kUnknown) return false;

  // "none" skips Digits and keeps -1.
  long long ageMs = -1;
  if (age != "none" && !Digits(age, ageMs)) return false;
  double framesPerSecond = 0;
  if (!Decimal(rate, framesPerSecond)) return false;

  reading.state = state;
  reading.ageMs = ageMs;
  reading.framesPerSecond = framesPerSecond;
  reading.measured = measured;
  reading.lossPercent = lossPercent;
  reading.jitterMs = jitterMs;
  reading.reordered = reordered;
  reading.ignored = ignored;
  reading.sentence = text.substr(colon + 2);
  return true;
}

}  // namespace handcast::desk
