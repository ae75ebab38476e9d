// handcast-stream: plays Rokoko Studio on a desk. It sends live-stream frames
// over UDP, one JSON document a datagram, either from the synthetic scene
// (tools/scene) or from a file of recorded frames, at a steady rate, and ends
// with a one-line summary of what it sent.
//
// Pacing: frame k is due at start + k / fps on the steady clock and the
// sender sleeps until that deadline, so lateness of one frame never shifts
// the ones after it; over minutes the rate does not drift.
//
// Impairments (--loss, --reorder, --duplicate, --jitter) are drawn from one
// seeded generator, so that a run can be repeated datagram for datagram: each
// datagram that is not lost waits in a queue until its frame's deadline plus
// its jitter (a reordered one also one frame period more, so that it goes
// after the next), and goes out when its time comes.
//
// Thread contract: one thread. The Ctrl-C handler only sets a flag, which the
// sleeps between frames look at every 100 ms at the latest.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/library.h"
#include "platform/udp_sender.h"
#include "platform/winsock.h"
#include "stream/stream_port.h"
#include "tools/number_text.h"
#include "tools/scene/lz4_frame.h"
#include "tools/scene/synthetic_scene.h"
#include "tools/stream/capture_file.h"
#include "tools/stream/capture_tool.h"

namespace {

constexpr const char* kProgram = "handcast-stream";
// Upper bound of --fps. At this rate the period is 0.1 ms, and the help text and the usage error
// both print the number from here.
constexpr double kMaxFps = 10000;
constexpr int kMaxActors = 1000;
// The largest payload an IPv4 UDP datagram can carry.
constexpr std::size_t kMaxDatagram = 65507;
// The plug-in reads datagrams into a buffer of this size and drops longer ones.
constexpr std::size_t kReceiverBuffer = 65000;

// The capture runs return a status of their own that main passes on as the program's, so this
// value has to agree with kExitFailed in handcast::capture.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Volatile and sig_atomic_t because a signal handler writes it while normal code polls it. It is
// never reset, so once it is set every later sleep and loop check sees the interruption.
volatile std::sig_atomic_t interrupted = 0;

// Which signal stopped the run, for its closing line.
void OnInterrupt(int signal) { interrupted = signal; }

struct Options {
  std::string host = "127.0.0.1";
  int port = kStreamPort;
  double fps = 60;
  std::optional<double> duration;
  std::optional<std::int64_t> frames;
  std::optional<int> actors;
  std::optional<std::vector<std::string>> names;
  handcast::scene::SceneFormat format = handcast::scene::SceneFormat::kJsonV3;
  bool lz4 = false;
  int prefix = 0;
  std::optional<std::string> replay;
  bool loop = false;
  std::optional<double> speed;
  std::optional<int> capturePort;
  std::optional<std::string> capture;
  std::string listenHost = "0.0.0.0";
  int listenPort = kStreamPort;
  // Where the datagrams come from: empty leaves address and port to the system.
  std::string fromHost;
  int fromPort = 0;
  // Impairments, each a share of the datagrams from 0 to 1; jitter in ms.
  double loss = 0;
  double reorder = 0;
  double duplicate = 0;
  double jitterMs = 0;
  std::uint64_t seed = 1;
  bool help = false;
  // Every option given, to tell the user which do not fit together.
  std::set<std::string> given;
};

void PrintHelp() {
  std::printf(
      "Usage: %s [options]\n"
      "\n"
      "Plays Rokoko Studio: sends live-stream frames, one JSON document a UDP\n"
      "datagram, to the Handcast plug-in or anything else that listens for\n"
      "the stream. The frames come from a synthetic scene (actors with full\n"
      "bodies of 63 joints whose wrists turn and fingers curl and open; one\n"
      "actor is about 13.5 KB a frame) or from a file of recorded frames.\n"
      "\n"
      "Options:\n"
      "  --to HOST[:PORT]  where to send: a host name or IPv4 address and a\n"
      "                    port (default 127.0.0.1:14043; the port defaults\n"
      "                    to 14043)\n"
      "  --fps F           frames per second, above 0 and at most %g\n"
      "                    (default 60; Rokoko Studio streams 30 or 60)\n"
      "  --frames N        stop after N frames (default: no limit)\n"
      "  --duration S      stop after S seconds (default: no limit). With\n"
      "                    --frames, whichever ends first. With neither, the\n"
      "                    sender runs until Ctrl-C (a replay without --loop\n"
      "                    ends with its file)\n"
      "  --actors N        actors in the synthetic scene, 1 to %d (default:\n"
      "                    the number of --names, else 1)\n"
      "  --names A,B,...   the actors' names, in order (default \"Actor 1\",\n"
      "                    \"Actor 2\", ...; actors beyond the list keep the\n"
      "                    default)\n"
      "  --format v3|v4    the synthetic scene's layout: Rokoko Studio's JSON v3\n"
      "                    (\"actors\") or JSON v4 (\"newtons\") (default v3)\n"
      "  --lz4             compress each payload as an LZ4 frame with its\n"
      "                    content size (default: off, plain JSON)\n"
      "  --prefix N        put N zero bytes before each payload (default 0)\n"
      "  --replay FILE     send the frames of FILE instead of the synthetic\n"
      "                    scene: one JSON document a line (empty lines are\n"
      "                    skipped; sent at --fps, with --lz4 and --prefix),\n"
      "                    or a capture (pcap or pcapng, from --capture,\n"
      "                    tcpdump or Wireshark: Ethernet, Linux cooked, raw\n"
      "                    IP or loopback), whose UDP datagrams to --port go\n"
      "                    out as they were captured, with their own timing\n"
      "                    (default: off)\n"
      "  --port N          with a capture, the UDP port whose datagrams are\n"
      "                    replayed (default 14043)\n"
      "  --speed X         with a capture, play it X times as fast, above 0\n"
      "                    and at most 1000 (default 1)\n"
      "  --loop            with --replay, start the file again at its end\n"
      "                    (default: off)\n"
      "  --capture FILE    send nothing: record every datagram that arrives\n"
      "                    on --listen into FILE, a pcap capture (raw IPv4,\n"
      "                    the bytes as sent, arrival times, the senders'\n"
      "                    addresses) that Wireshark and tcpdump open, until\n"
      "                    --duration, --frames datagrams or Ctrl-C. The port\n"
      "                    cannot be shared: capture where no host listens\n"
      "  --listen ADDRESS[:PORT]\n"
      "                    where --capture listens (default 0.0.0.0:14043,\n"
      "                    every address of this machine; port 0 takes a free\n"
      "                    one, which the first line names)\n"
      "  --from ADDRESS[:PORT]\n"
      "                    send from this local IPv4 address and port, as a\n"
      "                    second sender or a Studio restarted on the same\n"
      "                    computer would (default: the system's choice)\n"
      "  --loss P          drop each datagram with probability P, 0 to 1\n"
      "                    (default 0)\n"
      "  --reorder P       send each datagram with probability P after the\n"
      "                    next one (default 0)\n"
      "  --duplicate P     send each datagram twice with probability P\n"
      "                    (default 0)\n"
      "  --jitter MS       delay each datagram by a uniform 0 to MS\n"
      "                    milliseconds, at most 1000 (default 0)\n"
      "  --seed N          the impairments' random seed, so that a run can\n"
      "                    be repeated exactly (default 1)\n"
      "  -h, --help        show this help and exit\n"
      "\n"
      "Options take their value as the next argument or after '='\n"
      "(--fps 30, --fps=30). A datagram carries at most %zu bytes, so a\n"
      "frame that makes a longer one is not sent: plain JSON fits 4 actors\n"
      "(3 in v4), --lz4 about 8.\n"
      "\n"
      "%s.\n"
      "\n"
      "Exit status: 0 when every frame was sent (also after Ctrl-C), 1 when a\n"
      "frame could not be sent or the setup failed, 2 for a bad command line\n"
      "(also a --replay file that is neither JSON lines nor a capture, or that\n"
      "does not fit the options given). --capture: 0 when it ended (also after\n"
      "Ctrl-C, also with nothing captured), 1 when the port could not be\n"
      "opened or the file written, 2 for a bad command line.\n",
      kProgram, kMaxFps, kMaxActors, kMaxDatagram,
      handcast::capture::CapturesAvailable() ? "Captures are read and written through libpcap"
                                             : handcast::capture::CapturesUnavailableReason());
}

// A command-line mistake: what is wrong, said once.
struct UsageError {
  // Holds neither the program name nor a line end; main adds both, along with the hint at --help.
  std::string message;
};

// from_chars takes no leading blanks or '+', and reports where it stopped, so "30x" fails because
// the stop is before the end. Empty text fails through the error code, as does a number too large
// for 64 bits. `value` may already hold the number when the range check fails, so callers must use
// it only on true.
bool ParseInteger(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end && value >= low && value <= high;
}

// Option `name`'s value `text` as a whole number from `low` to `high`; else a
// usage error saying that the option needs `what`.
std::int64_t WholeNumberValue(const std::string& name, const std::string& text, std::int64_t low, std::int64_t high,
                              const std::string& what) {
  std::int64_t value = 0;
  if (!ParseInteger(text, low, high, value)) {
    throw UsageError{name + " needs " + what + ", not \"" + text + "\""};
  }
  return value;
}

// The same for a number above 0 and at most `high`.
double PositiveNumberValue(const std::string& name, const std::string& text, double high, const std::string& what) {
  // Zero is refused as well as negative numbers, because callers divide by the result (1 / fps) or
  // use it as a length of time.
  double value = 0;
  if (!handcast::ParseDecimalNumber(text, value) || value <= 0 || value > high) {
    throw UsageError{name + " needs " + what + ", not \"" + text + "\""};
  }
  return value;
}

// "Ann, Lee" is Ann and Lee: the blanks around each name are the list's,
// not the names'.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::size_t begin = 0;
  while (true) {
    const std::size_t comma = text.find(',', begin);
    std::string name = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    const std::size_t first = name.find_first_not_of(" \t");
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(" \t") - first + 1);
    names.push_back(name);
    if (comma == std::string::npos) return names;
    begin = comma + 1;
  }
}

// `option`'s value `text`, HOST or HOST:PORT (`hostWord` names HOST in the
// messages), into `host` and, when given, `port`, a port from `lowestPort`
// to 65535.
void ParseEndpoint(const std::string& option, const std::string& hostWord, const std::string& text,
                   std::int64_t lowestPort, std::string& host, int& port) {
  const std::size_t colon = text.rfind(':');
  host = text.substr(0, colon);
  if (host.empty()) {
    throw UsageError{option + " needs " + hostWord + " or " + hostWord + ":PORT, not \"" + text + "\""};
  }
  if (colon != std::string::npos) {
    std::int64_t value = 0;
    if (!ParseInteger(text.substr(colon + 1), lowestPort, 65535, value)) {
      throw UsageError{option + " needs a port from " + std::to_string(lowestPort) + " to 65535 after ':', not \"" +
                       text.substr(colon + 1) + "\""};
    }
    port = static_cast<int>(value);
  }
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::optional<std::string> inlineValue;
    if (name.rfind("--", 0) == 0) {
      const std::size_t equals = name.find('=');
      if (equals != std::string::npos) {
        inlineValue = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
      options.given.insert(name);
    }
    const auto flag = [&]() {
      if (inlineValue) throw UsageError{name + " takes no value"};
    };
    const auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) throw UsageError{name + " needs a value"};
      return argv[++i];
    };

    if (name == "-h" || name == "--help") {
      flag();
      options.help = true;
    } else if (name == "--to") {
      ParseEndpoint(name, "HOST", value(), 1, options.host, options.port);
    } else if (name == "--fps") {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%g", kMaxFps);
      options.fps = PositiveNumberValue(name, value(), kMaxFps, "a number above 0 and at most " + std::string(limit));
    } else if (name == "--duration") {
      options.duration =
          PositiveNumberValue(name, value(), std::numeric_limits<double>::max(), "a number of seconds above 0");
    } else if (name == "--frames") {
      options.frames = WholeNumberValue(name, value(), 1, INT64_MAX, "a whole number of at least 1");
    } else if (name == "--actors") {
      options.actors = static_cast<int>(
          WholeNumberValue(name, value(), 1, kMaxActors, "a whole number from 1 to " + std::to_string(kMaxActors)));
    } else if (name == "--names") {
      options.names = SplitNames(value());
    } else if (name == "--format") {
      const std::string text = value();
      if (text == "v3") {
        options.format = handcast::scene::SceneFormat::kJsonV3;
      } else if (text == "v4") {
        options.format = handcast::scene::SceneFormat::kJsonV4;
      } else {
        throw UsageError{"--format needs v3 or v4, not \"" + text + "\""};
      }
    } else if (name == "--lz4") {
      flag();
      options.lz4 = true;
    } else if (name == "--prefix") {
      options.prefix =
          static_cast<int>(WholeNumberValue(name, value(), 0, static_cast<std::int64_t>(kMaxDatagram),
                                            "a number of bytes from 0 to " + std::to_string(kMaxDatagram)));
    } else if (name == "--replay") {
      options.replay = value();
      if (options.replay->empty()) throw UsageError{"--replay needs a file name"};
    } else if (name == "--loop") {
      flag();
      options.loop = true;
    } else if (name == "--speed") {
      options.speed = PositiveNumberValue(name, value(), 1000, "a number above 0 and at most 1000");
    } else if (name == "--port") {
      options.capturePort = static_cast<int>(WholeNumberValue(name, value(), 1, 65535, "a port from 1 to 65535"));
    } else if (name == "--capture") {
      options.capture = value();
      if (options.capture->empty()) throw UsageError{"--capture needs a file name"};
    } else if (name == "--from") {
      ParseEndpoint(name, "ADDRESS", value(), 1, options.fromHost, options.fromPort);
    } else if (name == "--loss" || name == "--reorder" || name == "--duplicate") {
      const std::string text = value();
      double share = 0;
      if (!handcast::ParseDecimalNumber(text, share) || share < 0 || share > 1) {
        throw UsageError{name + " needs a probability from 0 to 1, not \"" + text + "\""};
      }
      (name == "--loss" ? options.loss : name == "--reorder" ? options.reorder : options.duplicate) = share;
    } else if (name == "--jitter") {
      const std::string text = value();
      if (!handcast::ParseDecimalNumber(text, options.jitterMs) || options.jitterMs < 0 || options.jitterMs > 1000) {
        throw UsageError{"--jitter needs milliseconds from 0 to 1000, not \"" + text + "\""};
      }
    } else if (name == "--seed") {
      options.seed = static_cast<std::uint64_t>(WholeNumberValue(name, value(), 0, INT64_MAX, "a whole number"));
    } else if (name == "--listen") {
      // Port 0 is allowed: any free port.
      ParseEndpoint(name, "ADDRESS", value(), 0, options.listenHost, options.listenPort);
    } else if (name.empty() || name[0] != '-') {
      throw UsageError{"unexpected argument \"" + name + "\""};
    } else {
      throw UsageError{"unknown option \"" + std::string(argv[i]) + "\""};
    }
  }

  if (options.help) return options;
  if (options.capture) {
    if (options.replay) {
      throw UsageError{"--capture records and --replay sends: give one of them"};
    }
    for (const char* sending :
         {"--to", "--fps", "--actors", "--names", "--format", "--lz4", "--prefix", "--loop", "--speed", "--port",
          "--from", "--loss", "--reorder", "--duplicate", "--jitter", "--seed"}) {
      if (options.given.count(sending) > 0) {
        throw UsageError{std::string(sending) +
                         " is for sending; --capture only records (it takes --listen, "
                         "--duration and --frames)"};
      }
    }
  } else if (options.given.count("--listen") > 0) {
    throw UsageError{"--listen is where --capture listens; there is no --capture"};
  }
  for (const char* captureOnly : {"--speed", "--port"}) {
    if (options.given.count(captureOnly) > 0 && !options.replay && !options.capture) {
      throw UsageError{std::string(captureOnly) +
                       " applies to a --replay capture; there is no "
                       "--replay"};
    }
  }
  if (options.loop && !options.replay) {
    throw UsageError{"--loop repeats a --replay file; there is none"};
  }
  if (options.replay && (options.actors || options.names)) {
    throw UsageError{
        "--actors and --names shape the synthetic scene; a "
        "--replay file brings its own actors"};
  }
  if (options.names && options.actors && options.names->size() > static_cast<std::size_t>(*options.actors)) {
    throw UsageError{"--names lists " + std::to_string(options.names->size()) + " names for " +
                     std::to_string(*options.actors) + (*options.actors == 1 ? " actor" : " actors")};
  }
  if (options.names && options.names->size() > static_cast<std::size_t>(kMaxActors)) {
    throw UsageError{"--names lists more than " + std::to_string(kMaxActors) + " names"};
  }
  return options;
}

// The frames of a replay file: its non-empty lines, without line ends.
bool ReadReplayFile(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  // Binary mode hands over the bytes as they are on every platform; the '\r' of a Windows line end
  // is therefore still there and is removed below.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, count);
  }
  // The read loop ends alike at the end of the file and on an error. The error state has to be
  // asked for before fclose, after which the stream must not be touched.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error = "cannot read \"" + path + "\"";
    return false;
  }
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    // A last line without a line end still counts. `begin` then becomes size + 1, which ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines of only blanks and tabs are skipped like empty ones. The lines that stay keep their
    // own blanks, so the payload is the line as the file has it.
    if (line.find_first_not_of(" \t") != std::string::npos) {
      lines.push_back(std::move(line));
    }
    begin = end + 1;
  }
  // Callers rely on success meaning at least one line: Sender takes an empty list to mean the
  // synthetic scene.
  if (lines.empty()) {
    error = "\"" + path + "\" holds no frames (no non-empty lines)";
    return false;
  }
  return true;
}

// Sleeps until `deadline`; false if Ctrl-C came first.
bool SleepUntil(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  // Sleeps in slices, so a deadline 250 ms away takes waits of 100, 100 and 50 ms with a look at
  // the flag before each. A deadline already past returns true at once, unless Ctrl-C has come:
  // the flag is tested first.
  while (!interrupted) {
    const auto now = steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_until(std::min(deadline, now + milliseconds(100)));
  }
  return false;
}

// Makes the datagrams from one of two sources, chosen by whether there are replay lines. It does
// no sending and keeps no position: the send loop passes the frame index, so the same object can
// also make a trial frame for MakePlan without disturbing the run.
class Sender {
 public:
  Sender(const Options& options, std::vector<std::string> replayLines)
      : options_(options), replayLines_(std::move(replayLines)) {
    // An explicit --actors wins, then the number of names, then 1. The cast fits because
    // ParseOptions limits the list to kMaxActors.
    scene_.actorCount = options.actors.value_or(options.names ? static_cast<int>(options.names->size()) : 1);
    if (options.names) scene_.names = *options.names;
    scene_.fps = options.fps;
    scene_.format = options.format;
  }

  // The datagram of frame `index`, sent at `seconds` after the start; false
  // past the end of a replay file without --loop.
  bool MakeDatagram(std::int64_t index, double seconds, std::vector<char>& out) const {
    std::string payload;
    if (!replayLines_.empty()) {
      const auto count = static_cast<std::int64_t>(replayLines_.size());
      if (!options_.loop && index >= count) return false;
      payload = replayLines_[static_cast<std::size_t>(index % count)];
    } else {
      payload = handcast::scene::MakeSceneFrame(scene_, index, seconds);
    }
    // Replaces what the previous frame left in the reused buffer. The zero bytes go in first and
    // are not compressed, so a receiver has to skip them before it reads the LZ4 frame.
    out.assign(static_cast<std::size_t>(options_.prefix), '\0');
    if (options_.lz4) {
      const auto compressed = handcast::scene::CompressLz4Frame(payload);
      out.insert(out.end(), compressed.begin(), compressed.end());
    } else {
      out.insert(out.end(), payload.begin(), payload.end());
    }
    return true;
  }

  std::string Describe() const {
    std::string text;
    if (!replayLines_.empty()) {
      text = "the " + std::to_string(replayLines_.size()) + " frames of \"" + *options_.replay + "\"" +
             (options_.loop ? " in a loop" : "");
    } else {
      const int count = scene_.actorCount;
      text = "a synthetic scene of " + std::to_string(count) + (count == 1 ? " actor (" : " actors (");
      // Names at most four actors to keep the start line short: six actors show the first four
      // names and then ", ...".
      const int shown = std::min(count, 4);
      for (int i = 0; i < shown; ++i) {
        text += (i > 0 ? ", " : "") + handcast::scene::ActorName(scene_, i);
      }
      text += count > shown ? ", ...)" : ")";
    }
    return text;
  }

 private:
  // A reference, not a copy: the Options passed in must outlive the Sender. In this program they
  // live in main.
  const Options& options_;
  const std::vector<std::string> replayLines_;
  handcast::scene::SceneOptions scene_;
};

// %g drops needless zeros: 60 prints as "60" and 29.97 as "29.97", where std::to_string would
// write "60.000000".
std::string FormatFps(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", fps);
  return text;
}

// The first 64 KB of `path` (all of a shorter file).
bool ReadHead(const std::string& path, std::string& head, std::string& error) {
  if (handcast::platform::IsFolder(handcast::platform::FromUtf8(path))) {
    error = "\"" + path + "\" is a folder; --replay needs a file (a capture, or JSON frames one a line)";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  head.resize(65536);
  head.resize(std::fread(head.data(), 1, head.size(), file));
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) error = "cannot read \"" + path + "\": " + std::strerror(errno);
  return !failed;
}

// A --replay capture: read, checked against the options, and sent.
int RunCaptureReplay(const Options& options) {
  for (const char* jsonOnly : {"--fps", "--lz4", "--prefix", "--format", "--from", "--loss", "--reorder", "--duplicate",
                               "--jitter", "--seed"}) {
    if (options.given.count(jsonOnly) > 0) {
      std::fprintf(stderr,
                   "%s: %s does not apply to \"%s\": a capture's datagrams go out as they "
                   "were captured (prefix and LZ4 included), with their own timing "
                   "(--speed changes it)\n",
                   kProgram, jsonOnly, options.replay->c_str());
      return kExitUsage;
    }
  }
  handcast::capture::CaptureReplayRun run;
  run.path = *options.replay;
  run.capturePort = static_cast<std::uint16_t>(options.capturePort.value_or(kStreamPort));
  // A first pass finds what the schedule needs and every damaged record
  // before anything is sent; the replay reads the file again as it goes.
  handcast::capture::CaptureReader reader;
  std::string error;
  if (!reader.Open(run.path, run.capturePort, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kExitFailed;
  }
  handcast::capture::Datagram datagram;
  while (reader.Next(datagram, error)) handcast::capture::AddToTiming(run.timing, datagram);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kExitFailed;
  }
  const handcast::capture::ReadSummary& summary = reader.Summary();
  const std::string other = handcast::capture::DescribeOtherTraffic(summary);
  if (run.timing.datagrams == 0) {
    std::fprintf(stderr,
                 "%s: the capture \"%s\" holds no UDP datagrams to port %d (%lld "
                 "records%s%s)\n",
                 kProgram, run.path.c_str(), run.capturePort, static_cast<long long>(summary.packets),
                 other.empty() ? "" : "; ", other.c_str());
    return kExitFailed;
  }
  if (summary.truncated > 0 || summary.incompleteFragments > 0) {
    std::fprintf(stderr, "%s: warning: \"%s\": %s; those are not sent\n", kProgram, run.path.c_str(), other.c_str());
  }
  if (summary.endCut) {
    std::fprintf(stderr,
                 "%s: warning: \"%s\" ends inside its last record (cut off while it was written); the %lld whole "
                 "records before it are replayed\n",
                 kProgram, run.path.c_str(), static_cast<long long>(summary.packets));
  }
  run.host = options.host;
  run.port = options.port;
  run.speed = options.speed.value_or(1);
  run.loop = options.loop;
  run.duration = options.duration;
  run.frames = options.frames;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  return handcast::capture::RunCaptureReplay(run, interrupted);
}

int RunCapture(const Options& options) {
  handcast::capture::CaptureRun run;
  run.path = *options.capture;
  run.host = options.listenHost;
  run.port = options.listenPort;
  run.duration = options.duration;
  // While capturing, --frames counts datagrams received, whatever they contain.
  run.datagrams = options.frames;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  return handcast::capture::RunCapture(run, interrupted);
}

// --replay FILE: a capture is replayed with its own timing, and the run ends
// there, as it does on a file that cannot be read; JSON lines go into
// `lines`. The exit status when the run ends here, else nothing.
std::optional<int> ReadReplay(const Options& options, std::vector<std::string>& lines) {
  std::string head, error;
  if (!ReadHead(*options.replay, head, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kExitFailed;
  }
  // The contents decide, not the file's name. Only JSON lines carry on past this switch; the other
  // two kinds end the run with their own status.
  switch (handcast::capture::Sniff(head)) {
    case handcast::capture::FileKind::kCapture:
      return RunCaptureReplay(options);
    case handcast::capture::FileKind::kNeither:
      std::fprintf(stderr,
                   "%s: \"%s\" is neither a capture (pcap or pcapng) nor JSON frames "
                   "(one JSON document a line)\n",
                   kProgram, options.replay->c_str());
      return kExitUsage;
    case handcast::capture::FileKind::kJsonLines:
      break;
  }
  for (const char* captureOnly : {"--speed", "--port"}) {
    if (options.given.count(captureOnly) > 0) {
      std::fprintf(stderr,
                   "%s: %s applies to a capture; \"%s\" holds JSON lines, which go out "
                   "at --fps\n",
                   kProgram, captureOnly, options.replay->c_str());
      return kExitUsage;
    }
  }
  if (!ReadReplayFile(*options.replay, lines, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return kExitFailed;
  }
  // Nothing returned means that `lines` holds at least one frame and Run has to go on to send
  // them.
  return std::nullopt;
}

// Where the frames go, how many, and the line that says so.
struct SendPlan {
  std::uint32_t address = 0;  // network byte order
  std::string destination;    // "ADDRESS:PORT"
  std::int64_t limit = 0;     // frames at most
  std::string text;
};

// The plan of the run; false, with the reason on standard error, when there
// is nowhere to send or the frames cannot go out.
bool MakePlan(const Options& options, const Sender& sender, SendPlan& plan) {
  const std::vector<std::uint32_t> addresses = handcast::platform::ResolveIPv4(options.host);
  if (addresses.empty()) {
    std::fprintf(stderr, "%s: cannot find an IPv4 address for \"%s\"\n", kProgram, options.host.c_str());
    return false;
  }
  // A host name may resolve to several addresses; the whole run uses the first. The destination
  // text shows this number and not the name typed, so the user can see where the frames really go.
  plan.address = addresses.front();
  plan.destination = handcast::platform::IPv4ToText(plan.address) + ":" + std::to_string(options.port);

  // Frames of a synthetic scene differ in size by a few per cent only: if
  // the first does not fit a datagram, hardly any will, and the user should
  // hear it before the run starts rather than from its summary.
  if (!options.replay) {
    std::vector<char> first;
    // The result needs no check: only a replay without --loop can run out of frames. The size
    // includes the prefix and any compression, just as in the send loop.
    sender.MakeDatagram(0, 0, first);
    if (first.size() > kMaxDatagram) {
      std::fprintf(stderr,
                   "%s: one frame makes a datagram of %zu bytes, more than the "
                   "%zu bytes UDP can carry: too many actors for one datagram "
                   "(use fewer actors%s)\n",
                   kProgram, first.size(), kMaxDatagram, options.lz4 ? "" : ", or --lz4");
      return false;
    }
  }

  plan.limit = options.frames.value_or(INT64_MAX);
  if (options.duration) {
    // Frames whose deadline k / fps falls before the end of the duration.
    const double due = std::ceil(*options.duration * options.fps - 1e-9);
    // Caps the value at 9e18 before the cast, because converting a double beyond the 64-bit range
    // is undefined. At least one frame is sent however short the duration, and the smaller of this
    // and --frames wins.
    plan.limit = std::min(plan.limit, std::max<std::int64_t>(1, static_cast<std::int64_t>(std::min(due, 9e18))));
  }

  plan.text = sender.Describe() + " to " + plan.destination + " at " + FormatFps(options.fps) + " fps";
  if (!options.replay && options.format == handcast::scene::SceneFormat::kJsonV4) plan.text += ", JSON v4";
  if (options.lz4) plan.text += ", LZ4";
  if (options.prefix > 0) plan.text += ", " + std::to_string(options.prefix) + "-byte prefix";
  // Said only when nothing else ends the run: no count, no duration, and either the synthetic
  // scene or a looped file.
  if (!options.frames && !options.duration && (!options.replay || options.loop)) {
    plan.text += "; Ctrl-C stops";
  }
  return true;
}

// What the send loop did.
struct SendCounts {
  std::int64_t frames = 0;  // frames whose turn came, sent or not
  std::int64_t sent = 0;
  std::int64_t bytes = 0;
  std::int64_t tooLarge = 0;
  std::int64_t failed = 0;
  // Impairments made on purpose.
  std::int64_t lost = 0;
  std::int64_t reordered = 0;
  std::int64_t duplicated = 0;
  double seconds = 0;
};

// Sends the plan's frames through `socket`, each at its deadline, until the
// limit, the end of a replay file or Ctrl-C. A frame that cannot go out is
// counted and said once; the loop goes on.
SendCounts SendFrames(const Options& options, const Sender& sender, const SendPlan& plan,
                      handcast::platform::UdpSender& socket) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration<double>(1.0 / options.fps);
  const auto start = Clock::now();
  auto anchor = start;           // the schedule: frame k is due at
  std::int64_t anchorFrame = 0;  // anchor + (k - anchorFrame) * period
  const auto due = [&](std::int64_t k) {
    return anchor + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(k - anchorFrame));
  };

  SendCounts counts;
  std::vector<char> datagram;
  bool warnedReceiverBuffer = false;
  std::mt19937_64 random(options.seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const bool impaired = options.loss > 0 || options.reorder > 0 || options.duplicate > 0 || options.jitterMs > 0;
  // Datagrams waiting for their time, in the order they are due (a stable
  // order for equal times: the order they were made).
  std::multimap<Clock::time_point, std::vector<char>> waiting;
  const auto sendOne = [&](const std::vector<char>& bytes, std::int64_t frame) {
    if (!socket.Send(bytes)) {
      if (counts.failed++ == 0) {
        std::fprintf(stderr,
                     "%s: sending frame %lld to %s failed: %s; further failures "
                     "are only counted\n",
                     kProgram, static_cast<long long>(frame), plan.destination.c_str(), socket.ErrorText().c_str());
      }
      return;
    }
    ++counts.sent;
    counts.bytes += static_cast<std::int64_t>(bytes.size());
  };
  // Sends what is due before `until`, each at its time; false on Ctrl-C.
  std::int64_t frameNumber = 0;
  const auto sendWaiting = [&](Clock::time_point until) {
    while (!waiting.empty() && waiting.begin()->first <= until) {
      if (!SleepUntil(waiting.begin()->first)) return false;
      sendOne(waiting.begin()->second, frameNumber);
      waiting.erase(waiting.begin());
    }
    return true;
  };
  std::int64_t k = 0;
  for (; k < plan.limit && !interrupted; ++k) {
    frameNumber = k;
    const auto deadline = due(k);
    const double seconds = std::chrono::duration<double>(deadline - start).count();
    if (!sender.MakeDatagram(k, seconds, datagram)) break;
    if (!sendWaiting(deadline)) break;
    if (!SleepUntil(deadline)) break;
    // After a long stall (a suspended process, a machine asleep) start the
    // schedule afresh instead of sending the missed frames in one burst.
    if (Clock::now() - deadline > std::chrono::seconds(1)) {
      anchor = Clock::now();
      anchorFrame = k;
    }

    if (datagram.size() > kMaxDatagram) {
      if (counts.tooLarge++ == 0) {
        std::fprintf(stderr,
                     "%s: frame %lld makes a datagram of %zu bytes, more than "
                     "the %zu bytes UDP can carry; such frames are not sent\n",
                     kProgram, static_cast<long long>(k), datagram.size(), kMaxDatagram);
      }
      continue;
    }
    if (datagram.size() > kReceiverBuffer && !warnedReceiverBuffer) {
      warnedReceiverBuffer = true;
      std::fprintf(stderr,
                   "%s: warning: frame %lld makes a datagram of %zu bytes; the "
                   "Handcast plug-in drops datagrams longer than %zu bytes\n",
                   kProgram, static_cast<long long>(k), datagram.size(), kReceiverBuffer);
    }
    if (!impaired) {
      sendOne(datagram, k);
      continue;
    }
    // Every draw is made for every frame, so that one impairment's share
    // does not change which datagrams another one hits.
    const bool lose = uniform(random) < options.loss;
    const bool late = uniform(random) < options.reorder;
    const bool twice = uniform(random) < options.duplicate;
    const double delays[2] = {uniform(random) * options.jitterMs, uniform(random) * options.jitterMs};
    if (lose) {
      ++counts.lost;
      continue;
    }
    if (late) ++counts.reordered;
    if (twice) ++counts.duplicated;
    for (int copy = 0; copy < (twice ? 2 : 1); ++copy) {
      auto at = Clock::now() +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(delays[copy]));
      if (late) at += std::chrono::duration_cast<Clock::duration>(period * 1.5);
      waiting.emplace(at, datagram);
    }
    if (!sendWaiting(Clock::now())) break;
  }
  if (!interrupted) sendWaiting(Clock::time_point::max());
  // Let the last frame have its period, so that N frames take N / fps.
  if (!interrupted && k > 0) SleepUntil(due(k));
  counts.frames = k;
  counts.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return counts;
}

// The closing line; the exit status of the run.
int Summarize(const SendPlan& plan, const SendCounts& counts, bool impairments, std::uint64_t seed) {
  const double achieved = counts.seconds > 0 ? static_cast<double>(counts.frames) / counts.seconds : 0;
  const long long mean = counts.sent > 0 ? counts.bytes / counts.sent : 0;
  std::string problems;
  if (counts.tooLarge > 0) problems += "; " + std::to_string(counts.tooLarge) + " too large, not sent";
  if (counts.failed > 0) problems += "; " + std::to_string(counts.failed) + " failed to send";
  if (impairments) {
    problems += "; impaired on purpose: " + std::to_string(counts.lost) + " lost, " + std::to_string(counts.reordered) +
                " reordered, " + std::to_string(counts.duplicated) + " duplicated (seed " + std::to_string(seed) + ")";
  }
  if (interrupted) problems += "; " + handcast::capture::StoppedBy(interrupted);
  std::printf(
      "%s: sent %lld frame%s (%lld bytes, mean %lld bytes a datagram) "
      "to %s in %.3f s, %.2f fps%s\n",
      kProgram, static_cast<long long>(counts.sent), counts.sent == 1 ? "" : "s", static_cast<long long>(counts.bytes),
      mean, plan.destination.c_str(), counts.seconds, achieved, problems.c_str());
  return counts.tooLarge > 0 || counts.failed > 0 ? kExitFailed : 0;
}

int Run(const Options& options) {
  if (options.capture) return RunCapture(options);
  std::vector<std::string> replayLines;
  if (options.replay) {
    if (const std::optional<int> ended = ReadReplay(options, replayLines)) return *ended;
  }
  const Sender sender(options, std::move(replayLines));
  SendPlan plan;
  if (!MakePlan(options, sender, plan)) return kExitFailed;

  handcast::platform::UdpSender socket;
  handcast::platform::UdpSender::Options socketOptions;
  // Lets --to name a broadcast address, as a studio network may use.
  socketOptions.broadcast = true;
  if (!options.fromHost.empty()) {
    const std::vector<std::uint32_t> from = handcast::platform::ResolveIPv4(options.fromHost);
    if (from.empty()) {
      std::fprintf(stderr, "%s: cannot find an IPv4 address for \"%s\"\n", kProgram, options.fromHost.c_str());
      return kExitFailed;
    }
    socketOptions.from = handcast::platform::IPv4ToText(from.front());
    socketOptions.fromPort = options.fromPort;
  }
  if (!socket.Open(plan.address, options.port, socketOptions)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, socket.ErrorText().c_str());
    return kExitFailed;
  }
  std::printf("%s: sending %s\n", kProgram, plan.text.c_str());
  std::fflush(stdout);
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  const SendCounts counts = SendFrames(options, sender, plan, socket);
  socket.Close();
  const bool impairments = options.loss > 0 || options.reorder > 0 || options.duplicate > 0 || options.jitterMs > 0;
  return Summarize(plan, counts, impairments, options.seed);
}

}  // namespace

// Parsing and running have separate try blocks because their failures differ: a UsageError is not
// a std::exception, gets the hint at --help and exits with 2, while an exception during the run,
// such as running out of memory, exits with 1.
int main(int argc, char** argv) {
  Options options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", kProgram, error.message.c_str(), kProgram);
    return kExitUsage;
  }
  if (options.help) {
    PrintHelp();
    return 0;
  }
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return kExitFailed;
  }
}
