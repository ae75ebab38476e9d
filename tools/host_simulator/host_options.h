// The command line of handcast-host: what to load, how to run the devices,
// what to show and record. Parsing only; nothing here touches the plug-in.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace handcast::desk {

constexpr double kDefaultRateHz = 120;
constexpr double kMaxRateHz = 1000;

struct HostOptions {
  // Empty: the plug-in library beside the tool.
  std::string library;
  // Host settings (name, value), in command-line order; a later one of the
  // same name wins.
  std::vector<std::pair<std::string, std::string>> settings;
  // Absent: until Ctrl-C.
  std::optional<double> durationSeconds;
  double rateHz = kDefaultRateHz;
  // Empty: no recording.
  std::string recordPath;
  // Absent: no hand view. Port 0 takes any free port.
  std::optional<int> webPort;
  std::string webHost = "127.0.0.1";
  bool quiet = false;
  bool plain = false;
  bool help = false;
};

// A command-line mistake, said once, in words for the user.
struct UsageError {
  std::string message;
};

// The options of `arguments` (without the program name). Throws UsageError.
HostOptions ParseHostOptions(const std::vector<std::string>& arguments);

// The --help text; `defaultLibrary` is the path used without LIBRARY.
void PrintHostHelp(std::FILE* out, const std::string& defaultLibrary);

}  // namespace handcast::desk
