// open with O_NOFOLLOW, then fstat on the descriptor: the file judged is
// the file opened, whatever the name points to a moment later.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// What fopen gives a file it creates; the process's umask takes its share.
constexpr mode_t NEW_FILE_MODE = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

int open_flags(platform_regular_open_mode mode) {
  // O_NONBLOCK: opening a FIFO planted under the name must not wait for a
  // peer before the descriptor can be looked at and refused.
  const int always = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case PLATFORM_REGULAR_READ:
      return always | O_RDONLY;
    case PLATFORM_REGULAR_UPDATE:
      return always | O_RDWR;
    case PLATFORM_REGULAR_REPLACE:
      return always | O_RDWR | O_CREAT;
  }
  return always | O_RDONLY;
}

const char *stream_mode(platform_regular_open_mode mode) {
  switch (mode) {
    case PLATFORM_REGULAR_READ:
      return "rb";
    case PLATFORM_REGULAR_UPDATE:
      return "r+b";
    case PLATFORM_REGULAR_REPLACE:
      return "w+b";  // fdopen never truncates
  }
  return "rb";
}

// Returns 0 when |fd| is a regular file with one name, else the errno that
// says what it is instead.
int refusal_of(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    return errno;
  }
  if (!S_ISREG(status.st_mode)) {
    return EINVAL;
  }
  return status.st_nlink == 1 ? 0 : EMLINK;
}

FILE *refuse(int fd, int error) {
  close(fd);
  errno = error;
  return nullptr;
}

}  // namespace

FILE *platform_open_regular_file(const char *path, platform_regular_open_mode mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open(path, open_flags(mode), NEW_FILE_MODE);
  if (fd < 0) {
    return nullptr;  // ELOOP for a link at the end of the name
  }
  int refused = refusal_of(fd);
  if (refused != 0) {
    return refuse(fd, refused);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return refuse(fd, errno);
  }
  if (mode == PLATFORM_REGULAR_REPLACE && ftruncate(fd, 0) != 0) {
    return refuse(fd, errno);
  }
  FILE *file = fdopen(fd, stream_mode(mode));
  if (file == nullptr) {
    return refuse(fd, errno);
  }
  return file;
}

int64_t platform_regular_file_length(FILE *file) {
  struct stat status;
  if (file == nullptr || fstat(fileno(file), &status) != 0) {
    return -1;
  }
  return static_cast<int64_t>(status.st_size);
}
