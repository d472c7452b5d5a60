// The console window (or terminal) the launcher runs in.
#ifndef TORVANE_PLATFORM_CONSOLE_H
#define TORVANE_PLATFORM_CONSOLE_H

#include <cstdint>

// platform_set_console_title sets the window title; nonzero on success.
// On POSIX, where standard output is not a terminal, it does nothing and
// returns 1. On Windows a process without a console gets 0.
int platform_set_console_title(const char *title);

// platform_stderr_is_terminal returns 1 when standard error goes to a
// terminal (progress lines are then worth showing), else 0.
int platform_stderr_is_terminal();

// platform_stdout_is_terminal returns 1 when standard output goes to a
// terminal that shows it (a POSIX terminal, a Windows console), else 0: a
// pipe, a file, or a character device that is no console, such as NUL.
int platform_stdout_is_terminal();

// platform_terminal_columns returns the width in columns of the terminal
// that standard output goes to, or 0 when it is unknown.
int32_t platform_terminal_columns();

// platform_terminal_write writes the UTF-8 |text| to the terminal of
// standard output after what standard output holds (which is flushed
// first), and flushes it: a Windows console gets it through its wide
// call, so that the characters show whatever its code page. Call it only
// when platform_stdout_is_terminal says there is one.
void platform_terminal_write(const char *text);

#endif
