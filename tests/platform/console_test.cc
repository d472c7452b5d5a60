// Whether standard output is a terminal, and how wide it is: a file is
// none on either system; on POSIX a pseudo-terminal is one, of the width
// it was given.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/common/file_contents.h"
#include "tests/common/scratch_directory.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Thin wrappers giving the descriptor calls the same names on both systems, so standard_output_on
// needs no conditional code.
int duplicate(int fd) { return _dup(fd); }
int duplicate_onto(int fd, int target) { return _dup2(fd, target); }
int close_fd(int fd) { return _close(fd); }
int fd_of(FILE *file) { return _fileno(file); }
#else
int duplicate(int fd) { return dup(fd); }
int duplicate_onto(int fd, int target) { return dup2(fd, target); }
int close_fd(int fd) { return close(fd); }
int fd_of(FILE *file) { return fileno(file); }
#endif

// Points standard output at |fd| for the life of the object.
class standard_output_on {
 public:
  // Flushing first keeps text already buffered for the old output out of |fd|; saved_ holds a
  // duplicate of the original descriptor for the restore.
  explicit standard_output_on(int fd) {
    std::fflush(stdout);
    saved_ = duplicate(fd_of(stdout));
    duplicate_onto(fd, fd_of(stdout));
  }
  // Flushing again sends what was written during the redirection to |fd| before the original
  // descriptor returns. saved_ is then closed, because dup2 made its own copy.
  ~standard_output_on() {
    std::fflush(stdout);
    duplicate_onto(saved_, fd_of(stdout));
    close_fd(saved_);
  }

 private:
  int saved_;
};

TEST(console_test, a_file_is_no_terminal_and_gets_the_text_as_written) {
  scratch_directory dir;
  const std::string path = dir.file("output.txt");
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  int is_terminal;
  int32_t columns;
  {
    standard_output_on redirected(fd_of(file));
    is_terminal = platform_stdout_is_terminal();
    columns = platform_terminal_columns();
    // The text holds a carriage return and non-ASCII bytes, and the check below expects them in
    // the file byte for byte.
    platform_terminal_write("\r caf\xc3\xa9 \xe2\x80\xa6");
  }
  // The file is closed only after the redirection ends and its flush, so all the text is in the
  // file before it is read back.
  std::fclose(file);
  EXPECT_EQ(is_terminal, 0);
  EXPECT_EQ(columns, 0);
  EXPECT_EQ(read_file(path), "\r caf\xc3\xa9 \xe2\x80\xa6");
}

#ifndef _WIN32
TEST(console_test, a_pseudo_terminal_is_one_of_its_width) {
  int controller = -1;
  int terminal = -1;
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = 97;
  // The window size given to openpty becomes the terminal's, so the columns read through standard
  // output should come out as 97.
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, &size), 0);
  int is_terminal;
  int32_t columns;
  {
    standard_output_on redirected(terminal);
    is_terminal = platform_stdout_is_terminal();
    columns = platform_terminal_columns();
  }
  // Both descriptors stay open for as long as standard output points at the terminal.
  close_fd(terminal);
  close_fd(controller);
  EXPECT_EQ(is_terminal, 1);
  EXPECT_EQ(columns, 97);
}
#endif

}  // namespace
