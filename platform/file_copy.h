// Copying a file's bytes into a new file within the system, where it can:
// the bytes then never pass through the program, which matters when many
// gigabytes are copied.
#ifndef TORVANE_PLATFORM_FILE_COPY_H
#define TORVANE_PLATFORM_FILE_COPY_H

#include <cstdint>

// platform_copy_to_new_file copies every byte of the file |source| into the
// file |destination| (both UTF-8), which it creates and which must not
// exist, a link of that name included (as platform_create_new_file).
// Linux copies within the kernel (copy_file_range) where the file systems
// allow it; elsewhere, and where they do not, the bytes go through a buffer
// of the call's own. Links at |source| are followed. Returns the number of
// bytes copied; or -1 with errno set, and then |destination| is removed
// (unless it existed before: EEXIST).
int64_t platform_copy_to_new_file(const char *source, const char *destination);

#endif
