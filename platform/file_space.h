// Setting aside disk space for a file about to be written. A file system
// that finds room for a growing file block by block spends much of a large
// write on that bookkeeping; told the final length first, it finds the room
// once, and the file's blocks tend to lie together. Room set aside and not
// used can be given back, and the free room of the file's disk is there to
// decide how much may be set aside at all.
#ifndef TORVANE_PLATFORM_FILE_SPACE_H
#define TORVANE_PLATFORM_FILE_SPACE_H

#include <cstdint>
#include <cstdio>

// What platform_reserve_file_space did.
enum platform_reserve_result : int {
  PLATFORM_SPACE_FAILED = -1,      // the file system refused (no room, an I/O error); errno says why
  PLATFORM_SPACE_NOT_RESERVED = 0,  // nothing set aside: the system or the file system has no such call
  PLATFORM_SPACE_RESERVED = 1,     // the space is set aside
};

// platform_reserve_file_space asks the file system to set aside the first
// |length| bytes of |file| (open for writing) without changing its size,
// so that a partial file still shows how many bytes arrived. On Linux
// fallocate with FALLOC_FL_KEEP_SIZE; Windows leaves the room to NTFS and
// sets nothing aside. A null file or a length below 1: nothing reserved.
platform_reserve_result platform_reserve_file_space(FILE *file, int64_t length);

// platform_release_file_space gives back what was set aside for |file|
// beyond its first |keep_length| bytes (the bytes it holds), so that a
// file kept unfinished takes no more room than its bytes. Returns 1, or 0
// when the room could not be given back (or the system sets nothing
// aside).
int platform_release_file_space(FILE *file, int64_t keep_length);

// platform_file_system_free_space returns the bytes that a process
// without special rights may still write on the file system that holds
// |file|, or -1 where the system does not tell.
int64_t platform_file_system_free_space(FILE *file);

#endif
