// fallocate with FALLOC_FL_KEEP_SIZE on Linux: blocks allocated and marked
// unwritten, the size untouched, so that a partial file still shows how
// many bytes arrived. Elsewhere nothing is reserved.
#include "platform/file_space.h"

#if defined(__linux__)
#include <fcntl.h>
#include <linux/falloc.h>
#endif

#if defined(__linux__)

int platform_reserve_file_space(FILE *file, int64_t length) {
  if (file == nullptr || length <= 0) {
    return 0;
  }
  return fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0 ? 1 : 0;
}

#else

int platform_reserve_file_space(FILE *file, int64_t length) {
  (void)file;
  (void)length;
  return 0;
}

#endif
