// The host log of a SimpleDeviceManager, read back as text and awaited,
// for the suites that check what the hub or the built plug-in told the host.
// Used from the test's thread.
#pragma once

#include <string>
#include <vector>

#include "host/host_text.h"
#include "host/simple_device_manager.h"

namespace handcast::testing {

// How long a test waits for something the plug-in's threads bring about.
constexpr int kWaitMs = 10000;

// The host log of a SimpleDeviceManager, read back as text.
class HostLog {
 public:
  explicit HostLog(const AnalogSystem::SimpleDeviceManager& manager) : manager_(manager) {}

  std::vector<std::string> Lines(int from = 0) const { return AnalogSystem::text::LogLines(manager_, from); }
  int Count(const std::string& prefix, int from = 0) const {
    int count = 0;
    for (const std::string& line : Lines(from)) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }
  // Waits until `times` lines begin with `prefix`, at most about kWaitMs
  // after the last new line.
  bool WaitFor(const std::string& prefix, int times = 1) const {
    for (int seen = manager_.LogLineCount();; ++seen) {
      if (Count(prefix) >= times) return true;
      if (!manager_.WaitForLogLineCount(seen + 1, kWaitMs)) return Count(prefix) >= times;
    }
  }
  std::string Text(int from = 0) const {
    std::string all;
    for (const std::string& line : Lines(from)) all += line + "\n";
    return all;
  }

 private:
  const AnalogSystem::SimpleDeviceManager& manager_;
};

}  // namespace handcast::testing
