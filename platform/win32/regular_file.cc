// CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT, so that a symbolic link or
// junction under the name is opened itself instead of what it leads to;
// then the handle is examined and refused unless it is a plain disk file of
// one name. The name arrives as UTF-8 and reaches the system as UTF-16.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/win32/wide_text.h"

namespace {

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

DWORD access_of(platform_regular_open_mode mode) {
  return mode == PLATFORM_REGULAR_READ ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
}

DWORD disposition_of(platform_regular_open_mode mode) {
  return mode == PLATFORM_REGULAR_REPLACE ? OPEN_ALWAYS : OPEN_EXISTING;
}

int descriptor_flags_of(platform_regular_open_mode mode) {
  return (mode == PLATFORM_REGULAR_READ ? _O_RDONLY : _O_RDWR) | _O_BINARY;
}

const char *stream_mode(platform_regular_open_mode mode) {
  switch (mode) {
    case PLATFORM_REGULAR_READ:
      return "rb";
    case PLATFORM_REGULAR_UPDATE:
      return "r+b";
    case PLATFORM_REGULAR_REPLACE:
      return "w+b";  // _fdopen never truncates
  }
  return "rb";
}

// Returns 0 when |handle| is a plain file on a disk with one name, else the
// errno that says what it is instead.
int refusal_of(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return EINVAL;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    return errno_of(GetLastError());
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return ELOOP;
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return EINVAL;
  }
  return information.nNumberOfLinks == 1 ? 0 : EMLINK;
}

// Empties the file of |handle|. Returns 0, or the errno of the failure.
int empty(HANDLE handle) {
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    return errno_of(GetLastError());
  }
  return 0;
}

FILE *refuse(HANDLE handle, int error) {
  CloseHandle(handle);
  errno = error;
  return nullptr;
}

}  // namespace

FILE *platform_open_regular_file(const char *path, platform_regular_open_mode mode) {
  win32_wide_text wide_path(path);
  if (wide_path.text() == nullptr) {
    return nullptr;
  }
  // Shared for reading and writing, as fopen shares the files it opens.
  HANDLE handle = CreateFileW(wide_path.text(), access_of(mode), FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              disposition_of(mode), FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return nullptr;
  }
  int refused = refusal_of(handle);
  if (refused == 0 && mode == PLATFORM_REGULAR_REPLACE) {
    refused = empty(handle);
  }
  if (refused != 0) {
    return refuse(handle, refused);
  }
  // The descriptor takes the handle over, and the stream the descriptor.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), descriptor_flags_of(mode));
  if (fd < 0) {
    return refuse(handle, EMFILE);
  }
  FILE *file = _fdopen(fd, stream_mode(mode));
  if (file == nullptr) {
    _close(fd);
    errno = EMFILE;
  }
  return file;
}

int64_t platform_regular_file_length(FILE *file) {
  if (file == nullptr) {
    return -1;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  LARGE_INTEGER length;
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &length)) {
    return -1;
  }
  return static_cast<int64_t>(length.QuadPart);
}
