// NTFS finds the room for a growing file itself; the launcher sets nothing
// aside on Windows, and so never needs to know the free room first.
#include "platform/file_space.h"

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

int64_t platform_file_system_free_space(FILE *file) {
  (void)file;
  return -1;
}
