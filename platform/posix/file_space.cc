// fallocate with FALLOC_FL_KEEP_SIZE on Linux: blocks allocated and marked
// unwritten, the size untouched, so that a partial file still shows how
// many bytes arrived; FALLOC_FL_PUNCH_HOLE gives them back. Elsewhere
// nothing is reserved. The free room comes from fstatvfs.
#include "platform/file_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/falloc.h>
#endif

#if defined(__linux__)

namespace {

// The errors of a file system, or a system, that has no such call: nothing
// is set aside, and the writes find their room as they go.
bool is_unsupported(int error) { return error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

platform_reserve_result platform_reserve_file_space(FILE *file, int64_t length) {
  if (file == nullptr || length <= 0) {
    return PLATFORM_SPACE_NOT_RESERVED;
  }
  if (fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) {
    return PLATFORM_SPACE_RESERVED;
  }
  return is_unsupported(errno) ? PLATFORM_SPACE_NOT_RESERVED : PLATFORM_SPACE_FAILED;
}

int platform_release_file_space(FILE *file, int64_t keep_length) {
  if (file == nullptr || keep_length < 0) {
    return 0;
  }
  const int fd = fileno(file);
  // Truncating to the size frees the blocks set aside past it on most file
  // systems (ext4, xfs); tmpfs keeps them and gives them back only to a
  // hole punched past the size, which ext4 in turn ignores there.
  const bool truncated = ftruncate(fd, static_cast<off_t>(keep_length)) == 0;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    return 0;
  }
  const int64_t allocated = static_cast<int64_t>(status.st_blocks) * 512;
  if (allocated <= keep_length) {
    return truncated ? 1 : 0;
  }
  const int flags = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
  const bool punched = fallocate(fd, flags, static_cast<off_t>(keep_length), static_cast<off_t>(allocated)) == 0;
  return truncated || punched ? 1 : 0;
}

#else

platform_reserve_result platform_reserve_file_space(FILE *file, int64_t length) {
  (void)file;
  (void)length;
  return PLATFORM_SPACE_NOT_RESERVED;
}

int platform_release_file_space(FILE *file, int64_t keep_length) {
  (void)file;
  (void)keep_length;
  return 0;
}

#endif

int64_t platform_file_system_free_space(FILE *file) {
  struct statvfs status;
  if (file == nullptr || fstatvfs(fileno(file), &status) != 0) {
    return -1;
  }
  return static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
}
