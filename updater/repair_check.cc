// The repair: the installed files that the local manifest records as
// current are read whole and checked against the SHA-256 the release
// published for them; those whose bytes differ are planned as if they were
// missing. Nothing is read unless the player asks for it: an installation
// of many gigabytes takes minutes to read.
#include <cstring>

#include "support/bounded_string.h"
#include "support/diagnostics.h"
#include "support/hex_text.h"
#include "updater/manifest/installed_file_digest.h"
#include "updater/release/release_declarations.h"
#include "updater/updater.h"

namespace {

// What the reading of one file reports its progress to.
struct check_progress {
  ovu_updater *updater;
  const char *name;
  double done_before;  // bytes of the files read before this one
  double total;        // bytes of all the files to read
};

void on_read_progress(void *context, int64_t bytes_read) {
  const check_progress &progress = *static_cast<const check_progress *>(context);
  ovu_updater &updater = *progress.updater;
  if (updater.check_progress_callback != nullptr) {
    updater.check_progress_callback(updater.callback_data, progress.name,
                                    progress.done_before + static_cast<double>(bytes_read), progress.total);
  }
}

const ovu_manifest_entry *entry_at(const qarn_growable_array &entries, int32_t index) {
  return *static_cast<const ovu_manifest_entry *const *>(entries.at(index));
}

}  // namespace

// Reads the files of |recorded| (in manifest order) and plans those whose
// bytes differ, keeping |plan| in the manifest order of |remote|'s list.
void ovu_updater::plan_damaged_files(const ovu_manifest_entry *remote, const qarn_growable_array &recorded,
                                     qarn_growable_array &plan) {
  if (!verify_downloads_) {
    say("The release publishes no SHA-256 hashes: the installed files cannot be checked.");
    return;
  }
  qarn_growable_array damaged;
  damaged.init(sizeof(ovu_manifest_entry *));
  if (find_damaged_files(recorded, damaged) > 0) {
    // Both lists follow the remote list's order: merged along it, the plan
    // installs in that order still.
    qarn_growable_array needed;
    needed.init(sizeof(ovu_manifest_entry *));
    bool copied = true;
    for (int32_t i = 0; i < plan.count && copied; i++) {
      copied = needed.append(plan.at(i)) != 0;
    }
    if (copied) {
      plan.count = 0;
      int32_t next_needed = 0;
      int32_t next_damaged = 0;
      for (const ovu_manifest_entry *entry = remote; entry != nullptr; entry = entry->next) {
        if (next_needed < needed.count && entry_at(needed, next_needed) == entry) {
          next_needed++;
        } else if (next_damaged < damaged.count && entry_at(damaged, next_damaged) == entry) {
          next_damaged++;
        } else {
          continue;
        }
        if (!plan.append(&entry)) {
          qarn_diagnostic("Error in ovu_updater::run(), out of memory for the update plan.", QARN_DIAG_RESOURCE,
                          QARN_MODULE_UPDATER);
          break;
        }
      }
    } else {
      qarn_diagnostic("Error in ovu_updater::run(), out of memory for the repair.", QARN_DIAG_RESOURCE,
                      QARN_MODULE_UPDATER);
    }
    needed.release();
  }
  damaged.release();
}

// Reads the file of every entry of |recorded| and appends those whose bytes
// are not the published ones to |damaged|, each with a line. Returns their
// number.
int32_t ovu_updater::find_damaged_files(const qarn_growable_array &recorded, qarn_growable_array &damaged) {
  double total = 0;
  for (int32_t i = 0; i < recorded.count; i++) {
    total += static_cast<double>(entry_at(recorded, i)->size);
  }
  qarn_bounded_string message;
  if (recorded.count == 1) {
    message.append("Checking one installed file against the release.");
  } else {
    message.append_format("Checking %d installed files against the release.", static_cast<int>(recorded.count));
  }
  say(message.text());
  check_progress progress = {this, nullptr, 0, total};
  for (int32_t i = 0; i < recorded.count; i++) {
    const ovu_manifest_entry *entry = entry_at(recorded, i);
    unsigned char digest[QARN_SHA256_DIGEST_LEN];
    progress.name = entry->name;
    // The run verifies downloads, so every token is a SHA-256 in hex; one
    // that is not cannot vouch for the file.
    bool has_digest = entry->hash != nullptr &&
                      std::strlen(entry->hash) == static_cast<size_t>(OVU_SHA256_TOKEN_LEN) &&
                      qarn_hex_decode(entry->hash, QARN_SHA256_DIGEST_LEN, digest);
    bool intact = has_digest && ovu_check_installed_bytes(destination_path, entry, digest, on_read_progress,
                                                          &progress) == OVU_INSTALLED_BYTES_MATCH;
    progress.done_before += static_cast<double>(entry->size);
    on_read_progress(&progress, 0);
    if (intact) {
      continue;
    }
    message.assign("File '").append(entry->name).append("' differs from the release, fetching it again.");
    say(message.text());
    if (!damaged.append(&entry)) {
      qarn_diagnostic("Error in ovu_updater::run(), out of memory for the repair.", QARN_DIAG_RESOURCE,
                      QARN_MODULE_UPDATER);
      break;
    }
  }
  if (damaged.count == 0) {
    say("Every installed file matches the release.");
  }
  return damaged.count;
}
