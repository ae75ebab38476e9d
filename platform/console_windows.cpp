// The console on Windows: the console API, which also redraws where a
// terminal would not read escapes.
#include "platform/console.h"

#include <windows.h>

namespace handcast::platform {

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
  const SHORT top = screen.dwCursorPosition.Y > lines ? static_cast<SHORT>(screen.dwCursorPosition.Y - lines) : 0;
  const COORD start = {0, top};
  const DWORD cells = static_cast<DWORD>(screen.dwSize.Y - top) * static_cast<DWORD>(screen.dwSize.X);
  DWORD written = 0;
  ::FillConsoleOutputCharacterW(output, L' ', cells, start, &written);
  ::FillConsoleOutputAttribute(output, screen.wAttributes, cells, start, &written);
  ::SetConsoleCursorPosition(output, start);
}

}  // namespace handcast::platform
