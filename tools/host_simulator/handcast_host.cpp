// handcast-host: plays the Motive host on a desk, so that the whole chain
// (stream, plug-in, devices, frames) can be checked without Motive, and so
// that end-to-end tests and benchmarks drive the real plug-in library the way
// Motive does. See HostSimulator and --help.
//
// Thread contract: the main thread does everything; the Ctrl-C handler only
// sets a flag, which the main loop looks at every 10 ms.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/library.h"
#include "tools/host_simulator/host_options.h"
#include "tools/host_simulator/host_simulator.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

// A second Ctrl-C ends the process at once, should the plug-in hang while it
// is being stopped.
void OnInterrupt(int signalNumber) {
  interrupted = 1;
  std::signal(signalNumber, SIG_DFL);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace handcast::desk;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  HostOptions options;
  try {
    options = ParseHostOptions(arguments);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "handcast-host: %s\nTry handcast-host --help.\n", error.message.c_str());
    return kExitUsage;
  }
  if (options.help) {
    PrintHostHelp(stdout, handcast::platform::ToUtf8(DefaultLibraryPath()));
    return kExitSuccess;
  }
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  HostSimulator simulator(options);
  return simulator.Run(interrupted);
}
