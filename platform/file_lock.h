// An exclusive lock on a file, taken without waiting, that the system
// frees when the holding process ends in any way (a crash or a kill too),
// so that a lock is never left behind.
//
// POSIX: an advisory write lock (flock) on the file, opened for writing
// without following a link planted under its name. Windows: the file held
// open with no sharing, which every other opener is refused.
#ifndef TORVANE_PLATFORM_FILE_LOCK_H
#define TORVANE_PLATFORM_FILE_LOCK_H

#include <cstdint>

enum platform_file_lock_result {
  PLATFORM_FILE_LOCK_TAKEN,   // this process holds the lock now
  PLATFORM_FILE_LOCK_BUSY,    // another holder has it
  PLATFORM_FILE_LOCK_FAILED,  // the file could not be made or opened (errno says why)
};

// An opaque handle: a descriptor on POSIX, a file handle on Windows.
typedef intptr_t platform_file_lock_handle;

// platform_lock_file creates the file |path| (UTF-8) when it is missing,
// owner-only, and takes its lock. On PLATFORM_FILE_LOCK_TAKEN |*handle|
// holds it until platform_unlock_file; on any other result nothing is held.
// A second lock of the same file in the same process is busy.
platform_file_lock_result platform_lock_file(const char *path, platform_file_lock_handle *handle);

// platform_unlock_file gives the lock up and closes |handle|, which came
// from PLATFORM_FILE_LOCK_TAKEN.
void platform_unlock_file(platform_file_lock_handle handle);

#endif
