// No sharing at all: every other CreateFileW of the file fails with a
// sharing violation while this handle is open, and the system closes the
// handle of a process that ends.
#include "platform/file_lock.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/wide_text.h"

platform_file_lock_result platform_lock_file(const char *path, platform_file_lock_handle *handle) {
  win32_wide_text wide_path(path);
  if (wide_path.text() == nullptr) {
    return PLATFORM_FILE_LOCK_FAILED;
  }
  HANDLE file = CreateFileW(wide_path.text(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      errno = EWOULDBLOCK;
      return PLATFORM_FILE_LOCK_BUSY;
    }
    errno = error == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return PLATFORM_FILE_LOCK_FAILED;
  }
  *handle = reinterpret_cast<platform_file_lock_handle>(file);
  return PLATFORM_FILE_LOCK_TAKEN;
}

void platform_unlock_file(platform_file_lock_handle handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }
