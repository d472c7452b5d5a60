#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// What fopen gives a file it creates; the process's umask takes its share.
constexpr mode_t NEW_FILE_MODE = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
// The most one kernel copy moves: large pieces, few calls.
constexpr size_t KERNEL_COPY_LEN = 64 * 1024 * 1024;
constexpr size_t BUFFER_COPY_LEN = 1024 * 1024;

// Copies the rest of |in| to |out| through the kernel. Returns 1 when done,
// 0 when the file systems do not allow it (nothing copied yet: the caller
// copies through a buffer), -1 on a failure (errno set).
int copy_in_kernel(int in, int out, int64_t *copied) {
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, KERNEL_COPY_LEN, 0);
    if (n > 0) {
      *copied += n;
      continue;
    }
    if (n == 0) {
      return 1;
    }
    if (errno == EINTR) {
      continue;
    }
    bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM;
    return unsupported && *copied == 0 ? 0 : -1;
  }
}

int copy_through_buffer(int in, int out, int64_t *copied) {
  std::vector<char> buffer(BUFFER_COPY_LEN);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n == 0 ? 1 : -1;
    }
    for (ssize_t written = 0; written < n;) {
      ssize_t m = write(out, buffer.data() + written, static_cast<size_t>(n - written));
      if (m < 0 && errno == EINTR) {
        continue;
      }
      if (m <= 0) {
        return -1;
      }
      written += m;
    }
    *copied += n;
  }
}

}  // namespace

int64_t platform_copy_to_new_file(const char *source, const char *destination) {
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return -1;
  }
  int out = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NEW_FILE_MODE);
  if (out < 0) {
    int open_error = errno;
    close(in);
    errno = open_error;
    return -1;
  }
  int64_t copied = 0;
  int done = copy_in_kernel(in, out, &copied);
  if (done == 0) {
    done = copy_through_buffer(in, out, &copied);
  }
  int copy_error = errno;
  close(in);
  if (close(out) != 0 && done == 1) {
    copy_error = errno;
    done = -1;
  }
  if (done != 1) {
    unlink(destination);
    errno = copy_error;
    return -1;
  }
  return copied;
}
