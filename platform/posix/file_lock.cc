// flock belongs to the open file description: a second open of the file in
// this process conflicts just as another process would, and the kernel
// drops the lock when the last descriptor closes.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Never follow a link, never wait on a planted FIFO, never let the lock
// reach a started program.
constexpr int LOCK_OPEN_FLAGS = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t LOCK_FILE_MODE = 0600;

}  // namespace

platform_file_lock_result platform_lock_file(const char *path, platform_file_lock_handle *handle) {
  int fd = open(path, LOCK_OPEN_FLAGS, LOCK_FILE_MODE);
  if (fd < 0) {
    return PLATFORM_FILE_LOCK_FAILED;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int lock_error = errno;
    close(fd);
    errno = lock_error;
    return lock_error == EWOULDBLOCK ? PLATFORM_FILE_LOCK_BUSY : PLATFORM_FILE_LOCK_FAILED;
  }
  *handle = fd;
  return PLATFORM_FILE_LOCK_TAKEN;
}

void platform_unlock_file(platform_file_lock_handle handle) { close(static_cast<int>(handle)); }
