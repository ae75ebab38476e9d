// The console on POSIX terminals: isatty, and ANSI escapes to redraw.
#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

namespace handcast::platform {

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void EraseLinesAbove(int lines) {
  if (lines <= 0 || !StandardOutputIsTerminal()) return;
  std::fprintf(stdout, "\x1b[%dA\r\x1b[J", lines);
  std::fflush(stdout);
}

}  // namespace handcast::platform
