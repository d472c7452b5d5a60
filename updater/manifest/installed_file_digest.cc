/*
 * Hashes an installed file with SHA-256 in pieces of OVU_INSTALLED_READ_LEN bytes, then compares
 * the byte count and the digest with the entry. hash_file is the read loop.
 * ovu_check_installed_bytes builds the path, owns the heap buffer and the file, and maps each
 * outcome to one of the three enum values.
 */
#include "updater/manifest/installed_file_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/bounded_string.h"
#include "support/file_system.h"

namespace {

// Reads |file| to its end into |hash|, telling |progress| as it goes.
// Returns the bytes read, or -1 when a read failed.
int64_t hash_file(FILE *file, qarn_sha256_context *hash, char *buffer, ovu_read_progress_function progress,
                  void *context) {
  int64_t total = 0;
  for (;;) {
    size_t n = std::fread(buffer, 1, static_cast<size_t>(OVU_INSTALLED_READ_LEN), file);
    if (n > 0) {
      qarn_sha256_update(hash, buffer, n);
      total += static_cast<int64_t>(n);
      if (progress != nullptr) {
        progress(context, total);
      }
    }
    // A short read ends the loop at end of file or on an error, and ferror tells the two apart.
    // For a 300 KiB file, the reads give 262144 and then 45056 bytes, so it returns 307200.
    if (n < static_cast<size_t>(OVU_INSTALLED_READ_LEN)) {
      return std::ferror(file) ? -1 : total;
    }
  }
}

}  // namespace

ovu_installed_bytes ovu_check_installed_bytes(const char *base_path, const ovu_manifest_entry *entry,
                                              const unsigned char digest[QARN_SHA256_DIGEST_LEN],
                                              ovu_read_progress_function progress, void *context) {
  qarn_bounded_string path;
  if (base_path[0] != '\0') {
    path.append(base_path).append("/");
  }
  path.append(entry->name);
  // A path that would be cut off is reported as unreadable rather than opening some other file.
  if (path.is_full()) {
    return OVU_INSTALLED_UNREADABLE;
  }
  // Without the buffer the file is never opened, and the result is UNREADABLE.
  char *buffer = static_cast<char *>(std::malloc(static_cast<size_t>(OVU_INSTALLED_READ_LEN)));
  FILE *file = buffer != nullptr ? qarn_fopen(path.text(), "rb") : nullptr;
  if (file == nullptr) {
    std::free(buffer);
    return OVU_INSTALLED_UNREADABLE;
  }
  qarn_sha256_context hash;
  qarn_sha256_init(&hash);
  int64_t length = hash_file(file, &hash, buffer, progress, context);
  qarn_fclose(file);
  std::free(buffer);
  if (length < 0) {
    return OVU_INSTALLED_UNREADABLE;
  }
  unsigned char actual[QARN_SHA256_DIGEST_LEN];
  qarn_sha256_final(&hash, actual);
  // The byte count read must equal the recorded size and the digest must match; either mismatch
  // gives DIFFER.
  if (length != entry->size || std::memcmp(actual, digest, sizeof(actual)) != 0) {
    return OVU_INSTALLED_BYTES_DIFFER;
  }
  return OVU_INSTALLED_BYTES_MATCH;
}
