// Setting aside disk space for a file about to be written. A file system
// that finds room for a growing file block by block spends much of a large
// write on that bookkeeping; told the final length first, it finds the room
// once, and the file's blocks tend to lie together.
#ifndef TORVANE_PLATFORM_FILE_SPACE_H
#define TORVANE_PLATFORM_FILE_SPACE_H

#include <cstdint>
#include <cstdio>

// platform_reserve_file_space asks the file system to set aside the first
// |length| bytes of |file| (open for writing) without changing its size: a
// hint, and nothing else changes. Returns 1 when the space is set aside; 0
// when the system cannot or would not (no room, a file system without it,
// Windows, where the launcher leaves the room to NTFS), and the writes then
// find their room as they go.
int platform_reserve_file_space(FILE *file, int64_t length);

#endif
