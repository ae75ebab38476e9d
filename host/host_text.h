// Conveniences for callers of analogsystem that want std::string: the texts
// cross the library boundary through the caller's buffers, and the strings
// are made and freed in the caller's own module. Header-only on purpose.
#pragma once

#include <string>
#include <vector>

#include "host/device.h"
#include "host/property_set.h"
#include "host/simple_device_manager.h"

namespace AnalogSystem::text {

// Calls `copy(buffer, capacity)` (a Copy... function of the library, which
// returns the full length or -1) until the whole text fits.
template <typename Copy>
std::string Read(Copy copy) {
  std::string text(64, '\0');
  for (;;) {
    int length = copy(&text[0], static_cast<int>(text.size()));
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return text;
    }
    text.assign(static_cast<std::size_t>(length) + 1, '\0');
  }
}

inline std::string PropertyText(const cPropertySet& set, const char* name) {
  return Read([&](char* buffer, int capacity) { return set.GetPropertyText(name, buffer, capacity); });
}

inline std::string ChoiceText(const cPropertySet& set, const char* name, int index) {
  return Read([&](char* buffer, int capacity) { return set.GetChoiceText(name, index, buffer, capacity); });
}

inline std::vector<std::string> PropertyNames(const cPropertySet& set) {
  std::vector<std::string> names;
  for (int i = 0, count = set.PropertyCount(); i < count; ++i) {
    names.push_back(Read([&](char* buffer, int capacity) { return set.GetPropertyName(i, buffer, capacity); }));
  }
  return names;
}

// Lines `first` to count - 1 of a numbered log that `copy(number, buffer,
// capacity)` reads, oldest first; lines no longer kept are left out.
template <typename CopyLine>
std::vector<std::string> KeptLines(int first, int count, CopyLine copy) {
  std::vector<std::string> lines;
  for (int i = first; i < count; ++i) {
    if (copy(i, nullptr, 0) < 0) continue;
    lines.push_back(Read([&](char* buffer, int capacity) { return copy(i, buffer, capacity); }));
  }
  return lines;
}

// The device log lines still kept, oldest first.
inline std::vector<std::string> DeviceLogLines(const cPluginDeviceBase& device) {
  return KeptLines(0, device.DeviceLogLineCount(), [&](int number, char* buffer, int capacity) {
    return device.CopyDeviceLogLine(number, buffer, capacity, nullptr);
  });
}

// The host log lines from number `from` on that are still kept, oldest first.
inline std::vector<std::string> LogLines(const SimpleDeviceManager& manager, int from = 0) {
  return KeptLines(from, manager.LogLineCount(), [&](int number, char* buffer, int capacity) {
    return manager.CopyLogLine(number, buffer, capacity, nullptr);
  });
}

inline std::string PostedMessageText(const SimpleDeviceManager& manager, int number) {
  return Read([&](char* buffer, int capacity) {
    return manager.CopyPostedMessage(number, nullptr, buffer, capacity, nullptr);
  });
}

}  // namespace AnalogSystem::text
