// Console window title, and the console that standard output may be.
#include "platform/console.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "platform/win32/wide_text.h"

int platform_set_console_title(const char *title) {
  return SetConsoleTitleA(title) ? 1 : 0;
}

int platform_stderr_is_terminal() { return _isatty(_fileno(stderr)) ? 1 : 0; }

// _isatty says yes to every character device, NUL among them; only a
// console has a console mode.
int platform_stdout_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? 1 : 0;
}

int32_t platform_terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void platform_terminal_write(const char *text) {
  std::fflush(stdout);
  win32_wide_text wide(text);
  DWORD written = 0;
  if (wide.text() == nullptr ||
      !WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), wide.text(), static_cast<DWORD>(std::wcslen(wide.text())),
                     &written, nullptr)) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
}
