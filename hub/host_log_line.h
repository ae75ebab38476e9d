// The one way a line reaches the host log, for the hub and the plug-in's
// own lines alike: whatever a line quotes (an exception's text, a setting,
// an actor's name) is escaped (util/control_escape.h), so that it stays on
// its one line, is not cut at a NUL and cannot turn a pane's reading order
// around. Any thread; the manager's own rules say which of its calls may
// overlap.
#pragma once

#include <string>

namespace AnalogSystem {
class IDeviceManager;
}

namespace handcast {

// Writes `line` to `host`'s log with 0 as its second argument; nothing when
// `host` is null.
void WriteHostLogLine(AnalogSystem::IDeviceManager* host, const std::string& line);

}  // namespace handcast
