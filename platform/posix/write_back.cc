/*
 * Flushes the stream, then has Linux start writing the whole file (offset 0, length 0) without
 * waiting.
 */
#include "platform/write_back.h"

#include <fcntl.h>

#include <cerrno>

int platform_start_write_back(FILE *file) {
  if (std::fflush(file) != 0) {
    return -1;
  }
#if defined(__linux__)
  return sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : -1;
#else
  errno = ENOSYS;
  return -1;
#endif
}
