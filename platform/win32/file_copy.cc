// Through a buffer: CopyFileW would also copy the source's attributes and
// streams, and a store's objects are bytes only.
#include "platform/file_copy.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/file_system.h"
#include "platform/new_file.h"

namespace {

constexpr size_t BUFFER_COPY_LEN = 1024 * 1024;

}  // namespace

int64_t platform_copy_to_new_file(const char *source, const char *destination) {
  FILE *in = platform_fopen(source, "rb");
  if (in == nullptr) {
    return -1;
  }
  FILE *out = platform_create_new_file(destination);
  if (out == nullptr) {
    // fclose(in) may change errno, so the open failure's errno is kept and put back.
    int open_error = errno;
    std::fclose(in);
    errno = open_error;
    return -1;
  }
  std::vector<char> buffer(BUFFER_COPY_LEN);
  int64_t copied = 0;
  bool written = true;
  size_t n = 0;
  // After a short fwrite the loop still counts that chunk and then stops, so copied is returned
  // only when every write succeeded.
  while (written && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    written = std::fwrite(buffer.data(), 1, n, out) == n;
    copied += static_cast<int64_t>(n);
  }
  bool read = std::ferror(in) == 0;
  // errno is taken before either fclose can change it; a failed close of out replaces it only when
  // the writes themselves had succeeded.
  int copy_error = errno;
  std::fclose(in);
  if (std::fclose(out) != 0 && written) {
    copy_error = errno;
    written = false;
  }
  // A failed copy removes the partial destination, and EIO is reported when errno was left at 0.
  if (!read || !written) {
    platform_remove(destination);
    errno = copy_error == 0 ? EIO : copy_error;
    return -1;
  }
  return copied;
}
