// ovu_check_installed_bytes: whether an installed file still holds the
// bytes that a release published for it. The check that loading the local
// manifest makes (installed_files_check.h) sees only sizes: a file that a
// disk fault, a virus scanner or a player changed in place keeps its size
// and its record, and is never fetched again. This check reads every byte,
// so the launcher makes it only when the player asks for a repair.
#ifndef TORVANE_UPDATER_MANIFEST_INSTALLED_FILE_DIGEST_H
#define TORVANE_UPDATER_MANIFEST_INSTALLED_FILE_DIGEST_H

#include <cstdint>

#include "support/sha256.h"
#include "updater/manifest/manifest_entry.h"

// Bytes read from the file at a time.
constexpr int32_t OVU_INSTALLED_READ_LEN = 256 * 1024;

enum ovu_installed_bytes {
  OVU_INSTALLED_BYTES_MATCH,   // the published size and SHA-256
  OVU_INSTALLED_BYTES_DIFFER,  // another size or another SHA-256
  OVU_INSTALLED_UNREADABLE,    // the file cannot be opened or read to its end
};

// Called after each piece read with the bytes read of the file so far.
using ovu_read_progress_function = void (*)(void *context, int64_t bytes_read);

// ovu_check_installed_bytes reads the file of |entry| under |base_path| (""
// is the current directory) and compares it with |entry|'s size and with
// |digest|, the SHA-256 that its hash token spells. |progress| (may be
// null) hears of every piece with |context|.
ovu_installed_bytes ovu_check_installed_bytes(const char *base_path, const ovu_manifest_entry *entry,
                                              const unsigned char digest[QARN_SHA256_DIGEST_LEN],
                                              ovu_read_progress_function progress, void *context);

#endif
