// Internal to analogsystem: how the library hands a text to a caller's buffer.
#pragma once

#include <cstring>
#include <string>

namespace AnalogSystem::internal {

// Writes at most capacity - 1 characters of `source` and a zero into `text`
// (nothing when `text` is null or `capacity` < 1); returns the full length.
inline int CopyText(const std::string& source, char* text, int capacity) {
  if (text != nullptr && capacity > 0) {
    std::size_t count =
        source.size() < static_cast<std::size_t>(capacity - 1) ? source.size() : static_cast<std::size_t>(capacity - 1);
    std::memcpy(text, source.data(), count);
    text[count] = '\0';
  }
  return static_cast<int>(source.size());
}

}  // namespace AnalogSystem::internal
