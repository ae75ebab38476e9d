// LiveView: what handcast-host shows while it runs, in one of three modes:
// - terminal: a block of lines (title; per device a line of name, actor,
//   hand, frames per second, last frame id, one of the 15 bend angles, and
//   one of its stream status when it has one; then a line when no device
//   receives stream data) redrawn in place about five times a second;
//   messages scroll above it;
// - plain: messages as they come and one line per device a second, for
//   files, pipes and --plain;
// - quiet: log lines and problems only.
// Log lines and information go to standard output, problems to standard
// error.
//
// One thread (the simulator's main thread) uses an instance.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/host_simulator/hosted_device.h"

namespace handcast::desk {

class LiveView {
 public:
  enum class Mode { kTerminal, kPlain, kQuiet };

  explicit LiveView(Mode mode);

  Mode ViewMode() const { return mode; }

  // A host or device log line: shown in every mode.
  void Log(const std::string& line);
  // Notes a host log line (shown through Log as well) for the terminal
  // block, which repeats the newest while no device exists: they tell why.
  void NoteHostLogLine(const std::string& line);
  // What the simulator did: not shown with --quiet.
  void Info(const std::string& line);
  // Something that went wrong: shown in every mode, on standard error.
  void Problem(const std::string& line);

  // The first line of the terminal block.
  void SetTitle(const std::string& text) { title = text; }

  // Called often (every pass of the main loop): shows pending messages and,
  // when it is time, the devices.
  void Update(double nowMs, const std::vector<std::unique_ptr<HostedDevice>>& devices);

  // Shows pending messages and the devices a last time, leaving the terminal
  // block in place, so that what follows is written below it; later
  // messages are written at once.
  void Finish(double nowMs, const std::vector<std::unique_ptr<HostedDevice>>& devices);

 private:
  struct Message {
    bool problem;
    std::string text;
  };

  void Emit(bool problem, const std::string& text);
  void WriteMessages();
  void DrawBlock(const std::vector<std::unique_ptr<HostedDevice>>& devices);
  void WritePlainLines(const std::vector<std::unique_ptr<HostedDevice>>& devices);

  const Mode mode;
  std::string title;
  // Terminal mode: messages that wait for the next redraw.
  std::vector<Message> pending;
  std::vector<std::string> latestHostLog;  // the newest few
  int drawnLines = 0;
  bool finished = false;
  double lastDrawMs = -1e300;
};

// A line for when no capturing device with a stream status receives stream
// data, or one says the port could not be opened; empty otherwise (and for
// plug-ins without a stream status).
std::string StreamOverview(const std::vector<std::unique_ptr<HostedDevice>>& devices);

// "T  12  34  56  I ..." for the 15 joints of `device`, each `width` wide:
// the bends of tools/hand_view/hand_skeleton.h, in degrees towards the palm;
// "-" for joints without a value or whose value is no unit quaternion.
std::string BendAngles(const HostedDevice& device, int width);

}  // namespace handcast::desk
