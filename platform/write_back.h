// Starting a written file's way to the disk early. A system keeps written
// bytes in memory until much later, or until a flush asks for all of them
// at once; a writer of many files that must flush them all before it goes
// on (support/disk_flush.h) waits less when each file's bytes already
// went to the disk while it wrote the next ones.
#ifndef TORVANE_PLATFORM_WRITE_BACK_H
#define TORVANE_PLATFORM_WRITE_BACK_H

#include <cstdio>

// platform_start_write_back hands the buffered bytes of the open stream
// |file| to the system and asks it to start writing every byte written so
// far to the disk, without waiting for it (Linux: sync_file_range with
// SYNC_FILE_RANGE_WRITE). Returns 0; or -1 where the system has no such
// call (Windows, other POSIX systems) or refused it, which costs nothing
// but the early start: the flush that follows writes what is left.
int platform_start_write_back(FILE *file);

#endif
