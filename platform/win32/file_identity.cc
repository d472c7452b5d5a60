// Through a handle opened for its attributes only, sharing everything, so
// that asking never stands in the way of a program that has the file open.
#include "platform/file_identity.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/wide_text.h"

namespace {

// FILETIME counts 100 ns intervals since 1601-01-01 00:00 UTC.
constexpr int64_t NANOSECONDS_PER_TICK = 100;
// A FILETIME equal to this count gives 0 ns, the Unix epoch, and one tick more gives 100 ns.
constexpr int64_t TICKS_FROM_1601_TO_1970 = 116444736000000000;
constexpr int BITS_PER_DWORD = 32;

// join(1, 5) is 2^32 + 5 = 4294967301.
uint64_t join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << BITS_PER_DWORD) | low; }

int64_t nanoseconds_of(int64_t ticks) { return (ticks - TICKS_FROM_1601_TO_1970) * NANOSECONDS_PER_TICK; }

// Only a missing file or path and a denied access get their own errno; every other system error
// reads as EIO.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    default:
      return EIO;
  }
}

}  // namespace

int platform_identify_file(const char *path, platform_file_identity *identity) {
  win32_wide_text wide_path(path);
  if (wide_path.text() == nullptr) {
    return 0;
  }
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened too, so that it can be recognised below
  // and refused with EISDIR.
  HANDLE file = CreateFileW(wide_path.text(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  bool asked = GetFileInformationByHandle(file, &info) != 0 &&
               GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) != 0;
  // The error is read before CloseHandle, which could replace it.
  DWORD error = GetLastError();
  CloseHandle(file);
  if (!asked) {
    errno = errno_of(error);
    return 0;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
    return 0;
  }
  // The volume serial number and the 64-bit file index together stand for the file, whatever name
  // reached it.
  identity->device = info.dwVolumeSerialNumber;
  identity->file = join(info.nFileIndexHigh, info.nFileIndexLow);
  identity->size = static_cast<int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow));
  identity->modified_ns = nanoseconds_of(static_cast<int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                                                    info.ftLastWriteTime.dwLowDateTime)));
  // BY_HANDLE_FILE_INFORMATION has no change time, so it comes from FileBasicInfo, converted the
  // same way as the write time.
  identity->changed_ns = nanoseconds_of(static_cast<int64_t>(basic.ChangeTime.QuadPart));
  return 1;
}
