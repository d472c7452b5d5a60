// Opening a file of the installation's temporary folder (a download's
// output, a kept partial download and its tag, a held manifest): someone
// who can write to that folder may have planted a link there to a file
// elsewhere, or made the name a second name of such a file. The name is
// therefore never followed through a link, and the opened handle itself,
// not the name, must prove to be a regular file that has no other name.
#ifndef TORVANE_PLATFORM_REGULAR_FILE_H
#define TORVANE_PLATFORM_REGULAR_FILE_H

#include <cstdint>
#include <cstdio>

// How platform_open_regular_file opens its file.
enum platform_regular_open_mode : int {
  PLATFORM_REGULAR_READ = 0,     // an existing file, for reading ("rb")
  PLATFORM_REGULAR_UPDATE = 1,   // an existing file, for reading and writing ("r+b")
  PLATFORM_REGULAR_REPLACE = 2,  // created, or emptied when it exists, for reading and writing ("w+b")
};

// platform_open_regular_file opens |path| (UTF-8) in |mode| without
// following a link at the end of the name: O_NOFOLLOW on POSIX; on Windows
// a reparse point is opened itself (FILE_FLAG_OPEN_REPARSE_POINT) and then
// refused. The open handle is then examined (fstat; GetFileType and
// GetFileInformationByHandle on Windows): it must be a regular file on a
// disk (no directory, device, pipe, socket or reparse point) with exactly
// one name. Only then is a file of PLATFORM_REGULAR_REPLACE emptied, so
// that a refused file keeps its bytes. Returns the stream (the caller
// closes it with fclose), or null with errno set: ELOOP for a link, EMLINK
// for a file with other names, EINVAL for anything else that is not a
// regular file, ENOENT for no such file (READ, UPDATE), or what the system
// said.
FILE *platform_open_regular_file(const char *path, platform_regular_open_mode mode);

// platform_regular_file_length returns the length in bytes of the open
// |file|, read from its handle (64 bits on every system), or -1 when the
// system does not tell. Bytes still in the stream's buffer do not count.
int64_t platform_regular_file_length(FILE *file);

#endif
