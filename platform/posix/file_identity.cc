/*
 * Fills a platform_file_identity from stat, which follows links, turning modification and change
 * times into nanoseconds; anything but a regular file is refused.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;

int64_t nanoseconds_of(const struct timespec &time) {
  // For example, 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(time.tv_sec) * NANOSECONDS_PER_SECOND + static_cast<int64_t>(time.tv_nsec);
}

}  // namespace

int platform_identify_file(const char *path, platform_file_identity *identity) {
  struct stat st;
  if (stat(path, &st) != 0) {
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    // stat succeeded, so errno must be set here to say why.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return 0;
  }
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->file = static_cast<uint64_t>(st.st_ino);
  identity->size = static_cast<int64_t>(st.st_size);
  identity->modified_ns = nanoseconds_of(st.st_mtim);
  identity->changed_ns = nanoseconds_of(st.st_ctim);
  return 1;
}
