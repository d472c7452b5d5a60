// A disk that refuses bytes, for regular files: while a file_size_ceiling
// lives, no file of this process may grow past its ceiling (the soft
// RLIMIT_FSIZE), and a write past it fails with EFBIG instead of ending the
// process with SIGXFSZ. POSIX only; the ceiling holds for every file the
// process writes, so a test keeps its own writes below it (or asserts
// after the ceiling is gone).
#ifndef TORVANE_TESTS_COMMON_FILE_SIZE_CEILING_H
#define TORVANE_TESTS_COMMON_FILE_SIZE_CEILING_H

#ifndef _WIN32

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

class file_size_ceiling {
 public:
  explicit file_size_ceiling(int64_t bytes) {
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);
    held_ = getrlimit(RLIMIT_FSIZE, &previous_) == 0;
    if (held_) {
      struct rlimit lowered = previous_;
      lowered.rlim_cur = static_cast<rlim_t>(bytes);
      held_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
  }
  ~file_size_ceiling() {
    if (held_) {
      setrlimit(RLIMIT_FSIZE, &previous_);
    }
    signal(SIGXFSZ, previous_handler_);
  }
  file_size_ceiling(const file_size_ceiling &) = delete;
  file_size_ceiling &operator=(const file_size_ceiling &) = delete;

  // holds returns whether the ceiling is in force.
  bool holds() const { return held_; }

 private:
  struct rlimit previous_ {};
  void (*previous_handler_)(int) = SIG_DFL;
  bool held_ = false;
};

#endif

#endif
