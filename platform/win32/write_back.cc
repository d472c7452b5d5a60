// Windows writes a file's bytes back on its own schedule; FlushFileBuffers
// would wait for them, which is the flush's job, not this call's.
#include "platform/write_back.h"

#include <cerrno>

int platform_start_write_back(FILE *file) {
  if (std::fflush(file) != 0) {
    return -1;
  }
  errno = ENOSYS;
  return -1;
}
