// The terminal side of the desk tools: whether standard output is a terminal
// (so that a live view may redraw in place) and letting it understand ANSI
// escape sequences (Windows consoles interpret them only when asked to).
//
// Call from the main thread before output starts.
#pragma once

namespace handcast::platform {

// True when standard output is a terminal or console, false for a file or a
// pipe.
bool StandardOutputIsTerminal();

// Makes the terminal on standard output interpret ANSI escape sequences
// (cursor movement, erasing). True when it does; always true on POSIX.
bool EnableTerminalEscapes();

}  // namespace handcast::platform
