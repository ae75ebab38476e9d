/*
 * Checks whether standard output is a terminal and erases the last lines of a live view there,
 * through the console API on Windows and escape sequences elsewhere.
 */
#include "platform/console.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cstdio>
#endif

namespace handcast::platform {

#ifdef _WIN32

// _isatty is also true for the NUL device; a console mode exists only for a
// real console.
bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void EraseLinesAbove(int lines) {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (lines <= 0 || !::GetConsoleScreenBufferInfo(output, &screen)) return;
  // Clamped at the buffer's first row. With the cursor on row 10 and 3 lines, top is 7, and an 80
  // by 25 buffer has (25 - 7) * 80 = 1440 cells to blank.
  const SHORT top =
      screen.dwCursorPosition.Y > lines ? static_cast<SHORT>(screen.dwCursorPosition.Y - lines) : 0;
  const COORD start = {0, top};
  const DWORD cells =
      static_cast<DWORD>(screen.dwSize.Y - top) * static_cast<DWORD>(screen.dwSize.X);
  DWORD written = 0;
  ::FillConsoleOutputCharacterW(output, L' ', cells, start, &written);
  ::FillConsoleOutputAttribute(output, screen.wAttributes, cells, start, &written);
  ::SetConsoleCursorPosition(output, start);
}

#else

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void EraseLinesAbove(int lines) {
  // Zero must stop here, since terminals read a count of 0 in the cursor-up sequence as 1.
  if (lines <= 0 || !StandardOutputIsTerminal()) return;
  std::fprintf(stdout, "\x1b[%dA\r\x1b[J", lines);
  std::fflush(stdout);
}

#endif

}  // namespace handcast::platform
