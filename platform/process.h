// Running another program and waiting for it: how the end-to-end tests drive
// the desk tools as a user would, on both systems (CreateProcessW on Windows,
// posix_spawn elsewhere). Arguments reach the program exactly as given, with
// no shell in between.
//
// Any thread may call RunProgram; it blocks until the program has ended.
#pragma once

#include <string>
#include <vector>

namespace handcast::platform {

// Runs `program` (a path) with `arguments` (not counting the program itself),
// standard input empty, standard output and standard error both written to
// the file `outputPath` (created, or emptied). Returns the program's exit
// code once it has ended; -1 when it could not be started, or did not exit by
// itself (POSIX: ended by a signal).
int RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments, const std::wstring& outputPath);

}  // namespace handcast::platform
