// The terminal side of the desk tools: whether standard output is a terminal
// (so that a live view may redraw in place) and the one redraw operation such
// a view needs.
//
// Call from the main thread, with the C runtime's buffer of standard output
// flushed before EraseLinesAbove.
#pragma once

namespace handcast::platform {

// True when standard output is a terminal or console, false for a file or a
// pipe.
bool StandardOutputIsTerminal();

// Moves the cursor to the start of the line `lines` lines above it and erases
// everything from there to the end of the screen. ANSI escapes on POSIX; the
// console API on Windows, where older consoles (and Wine's) do not interpret
// escapes. Does nothing when standard output is no terminal.
void EraseLinesAbove(int lines);

}  // namespace handcast::platform
