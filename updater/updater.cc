// The updater's settings, the loading of the two local lists, and the run
// with its plan. The fetch of the release is in release_fetch.cc, the
// installation of the plan in file_installation.cc.
#include "updater/updater.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"
#include "platform/new_file.h"
#include "support/bounded_string.h"
#include "support/diagnostics.h"
#include "support/file_system.h"
#include "support/held_reports.h"
#include "support/text_scan.h"
#include "updater/manifest/exclude_list.h"
#include "updater/names/file_name_safety.h"
#include "updater/name_screen.h"
#include "updater/release_prefetch.h"

namespace {

// Replaces |*field| by a copy of |text|; 1 when the copy exists.
int store_text(char **field, const char *text) {
  qarn_free_text(field);
  *field = qarn_strdup(text);
  return *field != nullptr;
}

}  // namespace

ovu_updater::ovu_updater() { std::memset(&stats, 0, sizeof(stats)); }

ovu_updater::~ovu_updater() {
  // Its thread reads the names below.
  delete prefetch_;
  prefetch_ = nullptr;
  qarn_free_text(&manifest_file_name);
  qarn_free_text(&temporary_file_name);
  qarn_free_text(&destination_path);
  manifest.clear();
  ovu_free_manifest_list(&exclude_list);
}

void ovu_updater::say(const char *text) const {
  // A download ahead of its turn (download_pipeline.h) holds its messages
  // for the turn, when the installing thread shows them.
  if (qarn_held_reports *held = qarn_reports_holder()) {
    held->add_line(OVU_HELD_MESSAGE, 0, 0, text);
    return;
  }
  if (message_callback != nullptr) {
    message_callback(callback_data, text);
  }
}

void ovu_updater::say_verbose(const char *text) const {
  if (verbose) {
    say(text);
  }
}

int ovu_updater::set_destination_path(const char *path) {
  if (!store_text(&destination_path, path)) {
    return 0;
  }
  return qarn_create_and_check_writeable_directory(destination_path, QARN_DIRECTORY_MODE, nullptr);
}

int ovu_updater::set_temporary_file(const char *path) {
  if (!store_text(&temporary_file_name, path)) {
    return 0;
  }
  return prepare_temporary_file();
}

// Creates the temporary file's directories and proves that the file can be
// made there: it is created anew and removed again, so that a run that
// downloads nothing leaves nothing in tmp/ (each download creates the file
// when it needs it). Whatever held the name before goes first, and the new
// file never follows a link, so that a link planted under the name neither
// makes the folder look unwritable nor sends anything elsewhere.
int ovu_updater::prepare_temporary_file() const {
  if (!qarn_recursive_mkdir(temporary_file_name, QARN_DIRECTORY_MODE, nullptr)) {
    return 0;
  }
  platform_unlink_file(temporary_file_name);
  FILE *file = platform_create_new_file(temporary_file_name);
  if (file == nullptr) {
    return 0;
  }
  int closed = qarn_fclose(file) == 0;
  platform_unlink_file(temporary_file_name);
  return closed;
}

int ovu_updater::load_manifest(const char *path) {
  store_text(&manifest_file_name, path);
  FILE *file = qarn_fopen(path, "rb");
  if (file == nullptr) {
    return 0;
  }
  if (prefetch_ != nullptr && !prefetch_->start()) {
    delete prefetch_;
    prefetch_ = nullptr;
  }
  int32_t count = manifest.load_open_file(file);
  qarn_fclose(file);
  if (count < 0) {
    return 0;
  }
  qarn_bounded_string message;
  message.append_format("Loaded %d entries from current manifest file '", static_cast<int>(count));
  message.append(path).append("'.");
  say_verbose(message.text());
  if (count > OVU_MANY_ENTRIES) {
    message.clear();
    message.append_format("Checking %d files for updates...", static_cast<int>(count));
    say(message.text());
  }
  stats.local_manifest_initial_entry_count = count;
  int32_t kept = manifest.prune_missing(destination_path);
  if (kept != count) {
    message.clear();
    message.append_format("Some files were deleted.  Only %d entries remain.", static_cast<int>(kept));
    say_verbose(message.text());
  }
  // An earlier launcher may have recorded one file under two spellings;
  // neither record can be trusted.
  int32_t collided = manifest.forget_case_collisions();
  if (collided > 0) {
    kept -= collided;
    message.clear();
    message.append_format("%d entries recorded files under a second spelling.  Only %d entries remain.",
                          static_cast<int>(collided), static_cast<int>(kept));
    say_verbose(message.text());
  }
  stats.local_manifest_pruned_entry_count = kept;
  return 1;
}

int ovu_updater::load_exclude_manifest(const char *path) {
  int32_t count = load_exclude_file(&exclude_list, path);
  if (count < 0) {
    return 0;
  }
  qarn_bounded_string message;
  message.append_format("Loaded %d entries from current exclude manifest file '", static_cast<int>(count));
  message.append(path).append("'.");
  say_verbose(message.text());
  return 1;
}

int ovu_updater::run(const char *host, const char *root_path, const char *manifest_name) {
  if (manifest_file_name == nullptr) {
    say("No manifest filename set.");
    return OVU_UPDATE_NO_MANIFEST_FILE;
  }
  if (temporary_file_name == nullptr) {
    say("No temporary download filename set.");
    return OVU_UPDATE_NO_TEMPORARY_FILE;
  }
  if (destination_path == nullptr) {
    say("No destination path set to store downloaded files.");
    return OVU_UPDATE_NO_DESTINATION;
  }
  http_fetch_remote_manifest_data own_fetcher;
  const http_fetch_remote_manifest_data *fetched = obtain_release(host, root_path, manifest_name, own_fetcher);
  if (fetched == nullptr) {
    return OVU_UPDATE_FETCH_FAILED;
  }
  const http_fetch_remote_manifest_data &fetcher = *fetched;
  int32_t count = fetcher.entry_count();
  stats.remote_manifest_entry_count = count;
  verify_downloads_ = fetcher.declarations().sha256_tokens != 0;
  objects_store_ = fetcher.declarations().objects_store != 0;
  // With a release key, a release gets here only with a matching signature.
  sizes_signed_ = release_key != nullptr && verify_downloads_;
  qarn_bounded_string message;
  message.append_format("Retrieved %d records from remote server.", static_cast<int>(count));
  say_verbose(message.text());

  qarn_growable_array plan;
  plan.init(sizeof(ovu_manifest_entry *));
  int planned = plan_updates(fetcher.entries(), plan);
  stats.expected_download_file_count = planned;
  int result = OVU_UPDATE_DONE;
  if (planned == 0) {
    say_verbose("Everything appears to be up to date already.");
    // No file is fetched: no partial download will be resumed.
    partials_.prepare(temporary_file_name, plan, verify_downloads_);
  } else {
    message.clear();
    if (planned == 1) {
      message.append("One file to update.");
    } else {
      message.append_format("%d files to update.", planned);
    }
    say(message.text());
    result = install_files(host, root_path, plan);
  }
  plan.release();
  delete prefetch_;  // and the entries it fetched
  prefetch_ = nullptr;
  return result;
}

// Appends every remote entry that must be downloaded to |plan|, in manifest
// order. Returns the number planned.
int ovu_updater::plan_updates(const ovu_manifest_entry *remote, qarn_growable_array &plan) {
  ovu_name_screen screen(platform_has_windows_file_names() ? OVU_NAME_RULES_WINDOWS : OVU_NAME_RULES_EVERYWHERE);
  if (!screen.examine(remote)) {
    qarn_diagnostic("Error in ovu_updater::run(), out of memory for the name checks.", QARN_DIAG_RESOURCE,
                    QARN_MODULE_UPDATER);
    return 0;
  }
  qarn_bounded_string message;
  // With a repair: the entries recorded as installed, whose bytes are read.
  qarn_growable_array recorded;
  recorded.init(sizeof(ovu_manifest_entry *));
  const ovu_manifest_entry *first = remote;
  for (; remote != nullptr; remote = remote->next) {
    // A name from the server is joined to the destination directory: one
    // that could reach outside it, name a device or the launcher's own
    // files, or that the local manifest could not keep, is never planned.
    if (screen.refuses(remote, message)) {
      say(message.text());
      continue;
    }
    if (is_excluded(remote)) {
      message.assign("Skipping file '").append(remote->name).append("'.");
      say(message.text());
      stats.exclude_manifest_file_count++;
      continue;
    }
    bool needed = file_needs_update(remote) != 0;
    if (!needed && !repair) {
      continue;
    }
    if (filter_callback != nullptr && !filter_callback(remote->name)) {
      continue;
    }
    if (!(needed ? plan.append(&remote) : recorded.append(&remote))) {
      qarn_diagnostic("Error in ovu_updater::run(), out of memory for the update plan.", QARN_DIAG_RESOURCE,
                      QARN_MODULE_UPDATER);
      break;
    }
  }
  if (repair) {
    plan_damaged_files(first, recorded, plan);
  }
  recorded.release();
  return plan.count;
}

int ovu_updater::file_needs_update(const ovu_manifest_entry *remote) {
  const ovu_manifest_entry *local = manifest.find(remote->name);
  if (local == nullptr) {
    qarn_bounded_string message;
    message.append("File '").append(remote->name).append("' missing, should update.");
    say_verbose(message.text());
    return 1;
  }
  if (local->size == remote->size && local->hash != nullptr && remote->hash != nullptr &&
      std::strcmp(local->hash, remote->hash) == 0) {
    return 0;
  }
  if (verbose) {
    qarn_bounded_string message;
    message.append_format("Expected %8" PRId64 ", ", remote->size).append(remote->hash);
    say(message.text());
    message.clear();
    message.append_format("Previous %8" PRId64 ", ", local->size).append(local->hash);
    message.append(" - file '").append(remote->name).append("'");
    say(message.text());
  }
  return 1;
}

int ovu_updater::is_excluded(const ovu_manifest_entry *remote) const {
  for (const ovu_manifest_entry *excluded = exclude_list; excluded != nullptr; excluded = excluded->next) {
    if (excluded->name != nullptr && remote->name != nullptr && std::strcmp(excluded->name, remote->name) == 0) {
      return 1;
    }
  }
  return 0;
}
