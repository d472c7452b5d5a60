// What tells one version of a file from another without reading it: the
// file system's identity of the file and its size and times. A publisher
// that recorded them with a file's digest knows, when they are all the same
// later, that the file was not written since; and one that finds them
// changed while it read the file knows its bytes may be a mix.
//
// POSIX: the device and inode numbers, the size, and the modification and
// status change times (stat, links followed). Windows: the volume serial
// number and file index, the size, and the last write and change times
// (GetFileInformationByHandle and FileBasicInfo). A change time is set by
// the system whenever the file is written or its status changed, and no
// program can set it back.
#ifndef TORVANE_PLATFORM_FILE_IDENTITY_H
#define TORVANE_PLATFORM_FILE_IDENTITY_H

#include <cstdint>

struct platform_file_identity {
  uint64_t device;      // file system (POSIX device, Windows volume serial)
  uint64_t file;        // file within it (inode, file index)
  int64_t size;         // bytes
  int64_t modified_ns;  // last write, nanoseconds since 1970-01-01 00:00 UTC
  int64_t changed_ns;   // last status change, same scale
};

// platform_identify_file fills |identity| for the regular file |path|
// (UTF-8), following links. Returns 1, or 0 with errno set when there is
// no such file, it cannot be asked, or it is not a regular file (EISDIR,
// EINVAL).
int platform_identify_file(const char *path, platform_file_identity *identity);

// platform_same_identity tells whether |a| and |b| are the same version of
// the same file: every field equal. Returns 1 or 0.
inline int platform_same_identity(const platform_file_identity &a, const platform_file_identity &b) {
  return a.device == b.device && a.file == b.file && a.size == b.size && a.modified_ns == b.modified_ns &&
                 a.changed_ns == b.changed_ns
             ? 1
             : 0;
}

#endif
