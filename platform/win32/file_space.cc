// NTFS finds the room for a growing file itself; the launcher sets nothing
// aside on Windows.
#include "platform/file_space.h"

int platform_reserve_file_space(FILE *file, int64_t length) {
  (void)file;
  (void)length;
  return 0;
}
