/*
 * Turns the command line into HostOptions and prints the help. ParseHostOptions walks the
 * arguments once, splits each long option at its first '=' and matches the name; a value comes
 * from the same argument or from the next one, which the loop then skips. An argument that cannot
 * be used throws a UsageError, so the caller gets either finished options or an exception. What
 * does not begin with '-' and is not an option's value names the plug-in library.
 */
#include "tools/host_simulator/host_options.h"

#include <charconv>
#include <system_error>

#include "tools/number_text.h"

namespace handcast::desk {

namespace {

// Splits "--name=value" into its two halves; `value` stays absent without '='.
void SplitOption(const std::string& argument, std::string& name, std::optional<std::string>& value) {
  // Only the first '=' splits, so "--setting=Name=a" gives "--setting" and "Name=a". Arguments
  // without a leading "--" stay whole, which keeps a library path containing '=' intact.
  const std::size_t equals = argument.find('=');
  if (argument.compare(0, 2, "--") != 0 || equals == std::string::npos) {
    name = argument;
    value.reset();
    return;
  }
  name = argument.substr(0, equals);
  // "--record=" yields a value that is present but empty, which differs from "--record", where it
  // is absent and the next argument is used.
  value = argument.substr(equals + 1);
}

// "[ADDRESS:]PORT"; an IPv6 address goes in brackets.
void ParseWebAddress(const std::string& text, HostOptions& options) {
  const std::string problem =
      "--web needs [ADDRESS:]PORT, a port from 0 to 65535 (0: any free port), not \"" + text + "\"";
  std::string host = "127.0.0.1";
  std::string port = text;
  // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080". Without a colon the whole text is the port and the host stays
  // 127.0.0.1.
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // The size test comes first because front() and back() must not be called on an empty string,
    // which is what ":8080" leaves as the host.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
      // Without brackets the end of the address cannot be told from a port: "::1" alone would
      // split into ":" and port 1.
      throw UsageError{problem + " (write an IPv6 address in brackets: [::1]:8080)"};
    }
    // Catches both ":8080" and "[]:8080".
    if (host.empty()) throw UsageError{problem};
  }
  int value = -1;
  const char* end = port.data() + port.size();
  const auto result = std::from_chars(port.data(), end, value);
  // from_chars stops at the first character that does not fit, so "80a" leaves the pointer short
  // of the end, "99999999999" sets an error code, and "70000" parses but fails the range test. An
  // empty port or one with a leading space is refused as well.
  if (port.empty() || result.ec != std::errc() || result.ptr != end || value < 0 || value > 65535) {
    throw UsageError{problem};
  }
  // Stored only after every check has passed, so a refused address leaves the options unchanged.
  options.webHost = host;
  options.webPort = value;
}

}  // namespace

HostOptions ParseHostOptions(const std::vector<std::string>& arguments) {
  HostOptions options;
  // A flag of its own, so that even an empty argument counts as the one library allowed.
  bool haveLibrary = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name;
    std::optional<std::string> inlineValue;
    SplitOption(arguments[i], name, inlineValue);

    // Works on the loop's own index: taking the next argument advances `i`, so the loop does not
    // read it again as an option. Call it at most once per option. The next argument is taken
    // whatever it looks like, so "--record --quiet" records to a file named "--quiet".
    auto takeValue = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= arguments.size()) throw UsageError{name + " needs a value"};
      return arguments[++i];
    };
    // Makes "--quiet=no" an error; ignoring the value would turn quiet on, against what was typed.
    auto refuseValue = [&]() {
      if (inlineValue) throw UsageError{name + " takes no value"};
    };

    if (name == "-h" || name == "--help") {
      refuseValue();
      // Parsing goes on after this, so a bad argument later in the line still throws and the help
      // is not shown.
      options.help = true;
    } else if (name == "--quiet") {
      refuseValue();
      options.quiet = true;
    } else if (name == "--plain") {
      refuseValue();
      options.plain = true;
    } else if (name == "--duration") {
      const std::string text = takeValue();
      double seconds = 0;
      // The parse is tested first, so `seconds` is compared only when the text was a number. Zero
      // is refused, as are negative values.
      if (!ParseDecimalNumber(text, seconds) || seconds <= 0) {
        throw UsageError{"--duration needs a number of seconds above 0, not \"" + text + "\""};
      }
      options.durationSeconds = seconds;
    } else if (name == "--rate") {
      const std::string text = takeValue();
      double rate = 0;
      // Exactly kMaxRateHz is accepted. The message below spells the limit out as 1000, so change
      // it together with the constant. If --rate is repeated, the last one counts.
      if (!ParseDecimalNumber(text, rate) || rate <= 0 || rate > kMaxRateHz) {
        throw UsageError{"--rate needs a rate in Hz above 0 and at most 1000, not \"" + text + "\""};
      }
      options.rateHz = rate;
    } else if (name == "--record") {
      options.recordPath = takeValue();
      // Reached by "--record=" and by an empty next argument, before any file is opened.
      if (options.recordPath.empty()) throw UsageError{"--record needs a file name"};
    } else if (name == "--web") {
      // The view serves one address; a second --web would silently win.
      const std::string text = takeValue();
      if (options.webPort) throw UsageError{"--web is given twice; give one [ADDRESS:]PORT"};
      ParseWebAddress(text, options);
    } else if (name == "--setting") {
      const std::string text = takeValue();
      const std::size_t equals = text.find('=');
      // The name must not be empty but the value may be: "NAME=" sets an empty value and "=x" is
      // refused. Later '=' signs belong to the value, so "NAME=a=b" gives "a=b".
      if (equals == std::string::npos || equals == 0) {
        throw UsageError{"--setting needs NAME=VALUE, not \"" + text + "\""};
      }
      // Appended, not replaced, so repeated settings are kept in the order given, even under the
      // same name.
      options.settings.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    } else if (!name.empty() && name[0] == '-') {
      // Comes after all known options, so whatever still begins with '-' is a mistake, a lone "-"
      // included. The message quotes the whole argument with any "=value", not just the name.
      throw UsageError{"unknown option \"" + arguments[i] + "\""};
    } else if (haveLibrary) {
      throw UsageError{"one plug-in library only: \"" + options.library + "\" and \"" + arguments[i] + "\""};
    } else {
      options.library = arguments[i];
      haveLibrary = true;
    }
  }
  return options;
}

void PrintHostHelp(std::FILE* out, const std::string& defaultLibrary) {
  // The text is one format string: %s takes the library path, then the two %g take the highest and
  // the default rate, so the arguments at the end must keep that order, and a literal percent sign
  // would have to be doubled. The other figures, such as the exit statuses, are plain text and
  // must be edited by hand when the behaviour they describe changes.
  std::fprintf(out,
               "Usage: handcast-host [options] [LIBRARY]\n"
               "\n"
               "Plays the Motive host on a desk: loads a peripheral-device plug-in\n"
               "library the way Motive does (by path, through its entry points\n"
               "DLLVersion, DLLEnumerateDeviceFactories and PluginDLLUnload), gives it a\n"
               "device manager, and for every device factory the plug-in hands over,\n"
               "creates the device, configures it, sets its rate, enables it, marks it\n"
               "as receiving and starts capture. It then reads every device's frames and\n"
               "shows them, with every host log line as it comes.\n"
               "\n"
               "LIBRARY is the plug-in to load (default: %s,\n"
               "the one built beside this tool).\n"
               "\n"
               "Options:\n"
               "  --setting NAME=VALUE  a host setting the plug-in can read, e.g.\n"
               "                        --setting \"Glove Server Address=127.0.0.1\";\n"
               "                        may be given more than once\n"
               "  --rate HZ             sample rate set on every device, above 0 and at\n"
               "                        most %g (default %g)\n"
               "  --duration SECONDS    stop after this many seconds (default: run until\n"
               "                        Ctrl-C)\n"
               "  --record FILE.csv     write every frame of every device to FILE.csv,\n"
               "                        one row a frame: device name, frame id, host\n"
               "                        time in ms since the start of handcast-host, then\n"
               "                        the device's channels; the header names each\n"
               "                        channel by its channel name. Rows of different\n"
               "                        devices interleave in the order they were read\n"
               "  --web [ADDRESS:]PORT  serve the hand view, a live picture of every\n"
               "                        device's hand, at http://ADDRESS:PORT/ (ADDRESS\n"
               "                        127.0.0.1 unless given; 0.0.0.0 for every\n"
               "                        interface; PORT 0 for any free port). Open it\n"
               "                        in a browser on this computer\n"
               "  --quiet               show only log lines, the hand view's address\n"
               "                        and the summary\n"
               "  --plain               plain lines even on a terminal\n"
               "  -h, --help            show this help and exit\n"
               "\n"
               "Options take their value as the next argument or after '='\n"
               "(--rate 60, --rate=60).\n"
               "\n"
               "What it shows: on a terminal, a live view redrawn in place about five\n"
               "times a second: per device its name, actor, hand, frames per second over\n"
               "the last second, the last frame id, and the 15 finger joints (thumb T,\n"
               "index I, middle M, ring R, little P; each MCP, PIP, DIP) as bend angles\n"
               "in degrees read in Rokoko Studio's skeleton, positive towards the palm\n"
               "(a knuckle's against the palm's plane, a middle or end joint's between\n"
               "its bone and the one before; \"-\" for no unit quaternion). Otherwise\n"
               "(output to a file or a pipe, or --plain) one line per device a second.\n"
               "Host log lines appear as they come, as \"log: ...\"; device log lines as\n"
               "\"device log: NAME: ...\", at most 2 a second per device, the rest\n"
               "counted (\"N more lines not shown\").\n"
               "\n"
               "Stream status: a device that has the read-only property \"Stream Status\"\n"
               "(the glove plug-in's do) also shows whether the live stream still\n"
               "brings it data: receiving, with the stream's frames per second; no\n"
               "stream data for N s; listening with nothing yet; or UDP port 14043 could\n"
               "not be opened. Devices keep streaming their last values when the stream\n"
               "stops, so this, not the frames, tells that the stream stopped.\n"
               "\n"
               "The hand view (--web) shows, per device, its name, actor, hand, frames\n"
               "per second, \"stale\" after half a second without a new frame, its\n"
               "stream status (in red when no stream data arrives), the 15\n"
               "bend angles, a chart of each finger's bend over the last 10 seconds,\n"
               "and the hand drawn from its 15 channels as the host receives them, seen\n"
               "from above and from the thumb side, left and right mirrored as you see\n"
               "your own hands. It updates 50 to 60 times a second over one open\n"
               "connection; devices that appear later show up by themselves.\n"
               "\n"
               "Ctrl-C or the end of --duration stops capture on every device, calls\n"
               "PluginDLLUnload and prints a summary: per device the frames, the\n"
               "achieved rate (frames per second of capture), any frames lost (the\n"
               "tool copies every frame as it is committed and loses frames only when\n"
               "16384 of them wait unread, over a minute at 240 frames/s), and whether\n"
               "stream data was received.\n"
               "\n"
               "Exit status: 0 on success (also after Ctrl-C), 1 when the recording\n"
               "could not be written or the plug-in failed, 2 for a bad command line,\n"
               "3 when the library cannot be loaded or lacks an entry point, 4 when the\n"
               "hand view cannot listen on its address (the port is taken), 5 when no\n"
               "stream data arrived: no device appeared, or the devices have a stream\n"
               "status and it never told of data, or its last word was that UDP port\n"
               "14043 could not be opened.\n",
               defaultLibrary.c_str(), kMaxRateHz, kDefaultRateHz);
}

}  // namespace handcast::desk
