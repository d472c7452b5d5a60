// Shows which file the publisher is at, on one line of the terminal that
// each file rewrites; nothing when standard error is no terminal.
#ifndef TORVANE_TOOLS_PROGRESS_LINE_H
#define TORVANE_TOOLS_PROGRESS_LINE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/console.h"

class progress_line {
 public:
  progress_line() : shown_(platform_stderr_is_terminal() != 0) {}
  // show tells that file |index| of |count|, |name|, is being read.
  void show(size_t index, size_t count, const std::string &name) {
    if (shown_) {
      std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", index + 1, count, name.c_str());
      std::fflush(stderr);
    }
  }
  // end clears the line.
  void end() {
    if (shown_) {
      std::fprintf(stderr, "\r\033[K");
      std::fflush(stderr);
    }
  }

 private:
  bool shown_;
};

#endif
