/*
 * Turns the state of the hosted devices into text, either as a block redrawn in place or as one
 * line per device. Messages pass through Emit, which in terminal mode queues them until the next
 * redraw and otherwise writes them at once. Update decides by mode and elapsed time whether to
 * draw. DrawBlock erases the previous block, writes the queued messages where it stood and prints
 * the new block below them; drawnLines carries the line count from one draw to the next erase.
 * Finish draws once more and ends the queueing.
 */
#include "tools/host_simulator/live_view.h"

#include <cmath>
#include <cstdarg>

#include "platform/console.h"
#include "tools/hand_view/hand_skeleton.h"

namespace handcast::desk {

namespace {

constexpr double kTerminalRedrawMs = 200;
constexpr double kPlainLineMs = 1000;
// The block stays narrower than a classic 80-column terminal: a wrapped line
// would throw off the count of lines to redraw.
constexpr std::size_t kBlockWidth = 79;
// Host log lines the block repeats while no device exists.
constexpr std::size_t kBlockHostLogLines = 3;

// Indexed by finger, so the order has to match the channel order, where each finger owns three
// joints in a row.
const char kFingerLetters[] = {'T', 'I', 'M', 'R', 'P'};

#if defined(__GNUC__)
// Declared apart from the definition because GCC takes this attribute only on a declaration; with
// it the compiler checks the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

std::string Format(const char* format, ...) {
  // vsnprintf cuts longer text to 511 characters and still terminates it, so text of unbounded
  // length is better appended outside Format.
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

std::string Cut(const std::string& text, std::size_t width) {
  return text.size() <= width ? text : text.substr(0, width);
}

}  // namespace

std::string BendAngles(const HostedDevice& device, int width) {
  const std::vector<float>& values = device.LatestValues();
  // Four floats per joint, so 60 values are needed; with fewer, or before the first frame, every
  // joint shows "-".
  const bool haveHand = device.HasFrame() && values.size() >= 4 * kJointCount;
  HandBends bends{};
  if (haveHand) bends = HandBendDegrees(device.Hand() == "Left", values.data());
  std::string text;
  for (int finger = 0; finger < 5; ++finger) {
    if (finger > 0) text += "  ";
    text += kFingerLetters[finger];
    for (int segment = 0; segment < 3; ++segment) {
      // For example, finger 1 (I) and segment 2 give joint 5, whose quaternion is in values 20 to
      // 23.
      const int joint = 3 * finger + segment;
      // Only a rotation has a bend: the plug-in publishes unit quaternions,
      // so anything else is shown as no value rather than as a guess.
      double norm = 0;
      for (int c = 0; haveHand && c < 4; ++c) {
        const double v = values[static_cast<std::size_t>(4 * joint + c)];
        norm += v * v;
      }
      // Lengths from about 0.9 to 1.1 pass, which allows for rounding. An all-zero joint has
      // length 0 and fails, and so does a NaN, since a comparison with NaN is false.
      const bool known = haveHand && std::fabs(std::sqrt(norm) - 1) <= 0.1;
      if (known) {
        text += Format("%*.0f", width, bends[static_cast<std::size_t>(joint)]);
      } else {
        text += Format("%*s", width, "-");
      }
    }
  }
  return text;
}

LiveView::LiveView(Mode viewMode) : mode(viewMode) {}

void LiveView::Log(const std::string& line) { Emit(false, line); }

void LiveView::NoteHostLogLine(const std::string& line) {
  latestHostLog.push_back(line);
  // Drops the oldest line once a fourth arrives, so the newest three remain in order.
  if (latestHostLog.size() > kBlockHostLogLines) latestHostLog.erase(latestHostLog.begin());
}

void LiveView::Info(const std::string& line) {
  if (mode != Mode::kQuiet) Emit(false, line);
}

void LiveView::Problem(const std::string& line) { Emit(true, line); }

void LiveView::Emit(bool problem, const std::string& text) {
  // Writing at once would push the block down and make the next erase hit the wrong lines. After
  // Finish nothing is erased any more, so messages go straight out.
  if (mode == Mode::kTerminal && !finished) {
    pending.push_back(Message{problem, text});
    return;
  }
  std::FILE* out = problem ? stderr : stdout;
  std::fprintf(out, "%s\n", text.c_str());
  std::fflush(out);
}

void LiveView::WriteMessages() {
  for (const Message& message : pending) {
    std::FILE* out = message.problem ? stderr : stdout;
    std::fprintf(out, "%s\n", message.text.c_str());
    // Flushing after each message keeps standard output and standard error in the order of the
    // queue when both go to the same terminal.
    std::fflush(out);
  }
  pending.clear();
}

void LiveView::Update(double nowMs, const std::vector<std::unique_ptr<HostedDevice>>& devices) {
  switch (mode) {
    case Mode::kQuiet:
      return;
    case Mode::kPlain:
      // lastDrawMs starts at -1e300, so the first call is due whatever the clock reads.
      if (nowMs - lastDrawMs >= kPlainLineMs) {
        lastDrawMs = nowMs;
        WritePlainLines(devices);
      }
      return;
    case Mode::kTerminal:
      // A waiting message forces a redraw without waiting for the interval. After a draw at 1000
      // ms, a call at 1100 ms returns if nothing is pending, while one at 1200 ms draws in any
      // case.
      if (pending.empty() && nowMs - lastDrawMs < kTerminalRedrawMs) return;
      lastDrawMs = nowMs;
      DrawBlock(devices);
      return;
  }
}

void LiveView::Finish(double nowMs, const std::vector<std::unique_ptr<HostedDevice>>& devices) {
  lastDrawMs = nowMs;
  if (mode == Mode::kTerminal && !finished) DrawBlock(devices);
  // Set only after the last draw, which still empties the queue; from here on Emit writes
  // directly.
  finished = true;
}

void LiveView::DrawBlock(const std::vector<std::unique_ptr<HostedDevice>>& devices) {
  std::fflush(stdout);
  // drawnLines is 0 before the first draw, so there is nothing to erase then. The messages follow
  // the erase so that they take the old block's place and stay above the new one.
  platform::EraseLinesAbove(drawnLines);
  WriteMessages();

  std::vector<std::string> lines;
  lines.push_back(Cut(title, kBlockWidth));
  lines.push_back(Format("%-24s %-16s %-5s %7s %10s", "DEVICE", "ACTOR", "HAND", "FPS", "FRAME"));
  lines.push_back("  bend (deg): T thumb, I index, M middle, R ring, P little; each MCP PIP DIP");
  for (const auto& device : devices) {
    const std::string frame = device->HasFrame() ? std::to_string(device->LastFrameId()) : "-";
    lines.push_back(Format("%-24s %-16s %-5s %7.1f %10s", Cut(device->Name(), 24).c_str(),
                           Cut(device->Actor(), 16).c_str(), Cut(device->Hand(), 5).c_str(), device->RecentRate(),
                           frame.c_str()));
    // At width 4 this line takes 2 + 5 letters + 8 spaces between fingers + 15 * 4 = 75 columns,
    // within the 79 of the block.
    lines.push_back(device->Capturing() ? "  " + BendAngles(*device, 4) : "  (not capturing)");
    // Each line fits the block's width, or the redraw in place miscounts.
    const std::string stream = device->StreamSummary();
    if (device->Capturing() && !stream.empty()) lines.push_back(Cut("  stream: " + stream, kBlockWidth));
  }
  if (devices.empty()) {
    lines.push_back(latestHostLog.empty() ? "(no device yet)"
                                          : "(no device yet; the plug-in's latest host log lines:)");
    // Long lines are cut here; they scroll above the block in full.
    for (const std::string& line : latestHostLog) lines.push_back(Cut("  " + line, kBlockWidth));
  }
  const std::string overview = StreamOverview(devices);
  if (!overview.empty()) lines.push_back(overview);
  for (const std::string& line : lines) std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
  // One capturing device without a stream status gives 3 heading lines and 2 of its own, so the
  // next draw erases 5.
  drawnLines = static_cast<int>(lines.size());
}

void LiveView::WritePlainLines(const std::vector<std::unique_ptr<HostedDevice>>& devices) {
  for (const auto& device : devices) {
    if (!device->Capturing()) continue;
    std::string line = Format("%s: actor %s, hand %s, %.1f fps, ", device->Name().c_str(), device->Actor().c_str(),
                              device->Hand().c_str(), device->RecentRate());
    if (device->HasFrame()) {
      // The angles are appended outside Format, so they take no room in its buffer.
      line += Format("frame %d, bend (deg) ", device->LastFrameId()) + BendAngles(*device, 4);
    } else {
      line += "no frame yet";
    }
    const std::string stream = device->StreamSummary();
    if (!stream.empty()) line += ", stream: " + stream;
    std::fprintf(stdout, "%s\n", line.c_str());
  }
  const std::string overview = StreamOverview(devices);
  if (!overview.empty()) std::fprintf(stdout, "%s\n", overview.c_str());
  std::fflush(stdout);
}

// Picks one line for all devices, by priority. A port that could not be opened wins at once, even
// when another device receives. Otherwise a single receiving device suppresses the line, and
// frames without actors are reported ahead of no data, being the more specific cause. Devices that
// are not capturing or have no status don't count.
std::string StreamOverview(const std::vector<std::unique_ptr<HostedDevice>>& devices) {
  bool withStatus = false;
  bool receiving = false;
  bool withoutActors = false;
  for (const auto& device : devices) {
    if (!device->Capturing() || !device->HasStreamStatus()) continue;
    withStatus = true;
    const StreamState state = device->Stream().state;
    if (state == StreamState::kPortUnavailable) {
      return "stream: UDP port 14043 could not be opened; no stream data can arrive";
    }
    if (state == StreamState::kReceiving) receiving = true;
    if (state == StreamState::kNoActors) withoutActors = true;
  }
  if (withStatus && !receiving && withoutActors) {
    return "stream: frames arrive without actors; in Rokoko Studio, add an actor with the gloves assigned";
  }
  if (withStatus && !receiving) return "stream: no stream data arrives on UDP port 14043";
  return std::string();
}

}  // namespace handcast::desk
