/*
 * Keeps releases/ in step with the history of served folders. reconcile loads that history into
 * served_, adopts the folder whose manifest is being served and removes every other unlisted one;
 * new_folder, serve and prune then rely on served_ as loaded. serve points the served files at a
 * folder through links or renamed copies, and lists the folder only after that is on disk. prune
 * unlists the oldest folders before removing them, then removes objects that no kept manifest
 * names. Served files are built under fixed scratch names in the private folder and renamed into
 * place, so each changes in one step.
 */
#include "tools/store/release_history.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"
#include "support/disk_flush.h"
#include "support/file_system.h"
#include "tools/store/name_list_file.h"
#include "updater/release/object_path.h"
#include "updater/release/remote_manifest_parser.h"

namespace fs = std::filesystem;

namespace {

constexpr char HISTORY_HEADER[] = "# torvane-publish releases 1";
constexpr char SCRATCH_LINK[] = "link";
constexpr char SCRATCH_COPY[] = "copy";
constexpr size_t READ_BLOCK_LEN = 64 * 1024;
// The first release of a serial has the serial's name; the next ones
// "<serial>.2", "<serial>.3", ...
constexpr unsigned FIRST_REPEAT = 2;

// Every byte of the file |path|, or false when it cannot be read.
bool read_whole(const std::string &path, std::string *bytes) {
  FILE *file = platform_fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  // bytes is cleared only after a successful open, so a missing file leaves it untouched.
  bytes->clear();
  char block[READ_BLOCK_LEN];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof(block), file)) > 0) {
    bytes->append(block, n);
  }
  // A read error gives false, even though part of the bytes may already have been appended.
  bool read = std::ferror(file) == 0;
  qarn_fclose(file);
  return read;
}

// The names of the folders under |directory|, links to folders left out.
std::vector<std::string> folders_in(const std::string &directory) {
  std::vector<std::string> folders;
  std::error_code error;
  // Iteration stops at the first error; a releases folder that cannot be listed yields no folders.
  for (fs::directory_iterator it(store_path(directory), error), end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    // is_directory follows links, so the link check keeps releases/current from being taken for a
    // release and removed.
    if (it->is_directory(status_error) && !it->is_symlink(status_error)) {
      folders.push_back(it->path().filename().u8string());
    }
  }
  return folders;
}

}  // namespace

bool release_history::reconcile(std::string *why) {
  read_name_list(layout_.history(), HISTORY_HEADER, &served_);
  std::string served_manifest;
  // With no served manifest readable, no unlisted folder can be adopted; all of them are removed.
  bool serving = read_whole(layout_.served_manifest(), &served_manifest);
  bool changed = false;
  for (const std::string &folder : folders_in(layout_.releases())) {
    if (std::find(served_.begin(), served_.end(), folder) != served_.end()) {
      continue;
    }
    std::string manifest;
    // A folder is adopted only when its manifest matches the served one byte for byte, which is
    // the case when serve renamed the files but the history was not yet written.
    if (serving && read_whole(layout_.release(folder) + "/" + layout_.manifest_base(), &manifest) &&
        manifest == served_manifest) {
      served_.push_back(folder);
      changed = true;
      continue;
    }
    std::error_code error;
    fs::remove_all(store_path(layout_.release(folder)), error);
    if (error) {
      *why = "cannot remove the unserved release " + layout_.release(folder) + ": " + error.message();
      return false;
    }
  }
  // The history is rewritten only when a folder was adopted.
  return !changed || write_name_list(layout_.history(), HISTORY_HEADER, served_, why);
}

std::string release_history::new_folder(uint64_t serial) const {
  const std::string base = std::to_string(serial);
  std::string folder = base;
  std::error_code error;
  // For example, serial 42 with "42" present and "42.2" listed gives "42.3". symlink_status also
  // counts a dangling link as taken.
  for (unsigned repeat = FIRST_REPEAT; fs::exists(fs::symlink_status(store_path(layout_.release(folder)), error)) ||
                                       std::find(served_.begin(), served_.end(), folder) != served_.end();
       repeat++) {
    folder = base + "." + std::to_string(repeat);
  }
  return folder;
}

bool release_history::serve(const std::string &folder, bool has_signature, bool *linked, std::string *why) {
  *linked = serve_by_link(folder, why);
  if (!*linked && !serve_by_copies(folder, has_signature, why)) {
    return false;
  }
  // The renames reach the disk before the folder is listed.
  if (qarn_flush_new_files(layout_.out().c_str()) != 0) {
    *why = "cannot flush " + layout_.out() + ": " + std::strerror(errno);
    return false;
  }
  // A publish killed between the flush and this write leaves an unlisted folder whose manifest is
  // served, which reconcile adopts.
  served_.push_back(folder);
  return write_name_list(layout_.history(), HISTORY_HEADER, served_, why);
}

// Makes the link |path| lead to |target|, a |folder| or a file, by a
// rename, unless it already does.
bool release_history::put_link(const std::string &target, const std::string &path, bool folder, std::string *why) {
  std::error_code error;
  // A link that already leads to target needs no rename; any error reading it just yields a path
  // that differs.
  if (fs::read_symlink(store_path(path), error) == store_path(target)) {
    return true;
  }
  const std::string scratch = layout_.scratch() + "/" + SCRATCH_LINK;
  // Clears a scratch link left behind by a killed publish.
  fs::remove(store_path(scratch), error);
  if (folder) {
    fs::create_directory_symlink(store_path(target), store_path(scratch), error);
  } else {
    fs::create_symlink(store_path(target), store_path(scratch), error);
  }
  if (!error) {
    fs::create_directories(store_path(path).parent_path(), error);
  }
  if (!error) {
    // The rename replaces the previous link in one step.
    fs::rename(store_path(scratch), store_path(path), error);
  }
  if (error) {
    *why = "cannot link " + path + ": " + error.message();
    return false;
  }
  return true;
}

// Serves |folder| through releases/current. Returns false where the system
// makes no links; nothing served has changed then.
bool release_history::serve_by_link(const std::string &folder, std::string *why) {
  // releases/current changes first. The fixed manifest and signature links lead into it, so after
  // the first serve they already match and put_link returns at once.
  return put_link(folder, layout_.current_release(), true, why) &&
         put_link(layout_.manifest_link_target(false), layout_.served_manifest(), false, why) &&
         put_link(layout_.manifest_link_target(true), layout_.served_signature(), false, why);
}

// Serves |folder| by copies (hard links where possible) of its manifest and
// then its signature, each put in place by rename.
bool release_history::serve_by_copies(const std::string &folder, bool has_signature, std::string *why) {
  std::error_code error;
  fs::remove(store_path(layout_.current_release()), error);
  const std::string scratch = layout_.scratch() + "/" + SCRATCH_COPY;
  const std::string from = layout_.release(folder) + "/";
  // One pass for the manifest, and a second for the signature when there is one, so the manifest
  // is always replaced first.
  for (int signature = 0; signature <= (has_signature ? 1 : 0); signature++) {
    const std::string source = from + (signature ? layout_.signature_base() : layout_.manifest_base());
    const std::string served = signature ? layout_.served_signature() : layout_.served_manifest();
    fs::remove(store_path(scratch), error);
    fs::create_hard_link(store_path(source), store_path(scratch), error);
    if (error) {
      fs::copy_file(store_path(source), store_path(scratch), error);
      // Only a copy is flushed; a hard link adds no new bytes.
      if (!error && qarn_flush_new_file(scratch.c_str()) != 0) {
        error = std::error_code(errno, std::generic_category());
      }
    }
    if (!error) {
      fs::create_directories(store_path(served).parent_path(), error);
    }
    if (!error) {
      fs::rename(store_path(scratch), store_path(served), error);
    }
    if (error) {
      *why = "cannot put " + served + " in place: " + error.message();
      return false;
    }
  }
  return true;
}

bool release_history::prune(size_t keep, prune_counts *counts, std::string *why) {
  if (served_.size() > keep) {
    // The oldest come first: with 5 served and keep 2, the first 3 are dropped and the last 2
    // kept.
    std::vector<std::string> dropped(served_.begin(), served_.end() - static_cast<std::ptrdiff_t>(keep));
    served_.erase(served_.begin(), served_.end() - static_cast<std::ptrdiff_t>(keep));
    // The list first: a folder it no longer names is never served again,
    // and one left behind by a killed publish goes at the next.
    if (!write_name_list(layout_.history(), HISTORY_HEADER, served_, why)) {
      return false;
    }
    // Folders that are not fully removed are already unlisted, so a later reconcile removes them.
    for (const std::string &folder : dropped) {
      std::error_code error;
      fs::remove_all(store_path(layout_.release(folder)), error);
      counts->releases_removed++;
    }
  }
  std::vector<std::string> hashes;
  // If any kept manifest cannot be read, its reason goes into the counts, no object is removed,
  // and prune still succeeds. With keep 0, no manifest is read and every object is removed.
  if (!kept_hashes(served_, &hashes, &counts->objects_kept_because)) {
    return true;
  }
  counts->objects_removed = remove_unnamed_objects(hashes);
  return true;
}

// The hashes that the manifests of the releases in |kept| name, sorted.
// Returns false with the reason in |*why| when a manifest cannot be read.
bool release_history::kept_hashes(const std::vector<std::string> &kept, std::vector<std::string> *hashes,
                                  std::string *why) const {
  for (const std::string &folder : kept) {
    const std::string path = layout_.release(folder) + "/" + layout_.manifest_base();
    std::string bytes;
    ovu_remote_manifest_parser parser;
    // The parser is fed in 64 KiB slices.
    bool parsed = read_whole(path, &bytes) && parser.begin();
    for (size_t at = 0; parsed && at < bytes.size(); at += READ_BLOCK_LEN) {
      size_t length = std::min(READ_BLOCK_LEN, bytes.size() - at);
      parsed = parser.take(bytes.data() + at, static_cast<int32_t>(length)) != 0;
    }
    // An empty manifest also counts as unreadable, so it can never leave every object unnamed.
    if (!parsed || !parser.finish() || bytes.empty()) {
      *why = "the manifest " + path + " cannot be read";
      return false;
    }
    for (const ovu_manifest_entry *entry = parser.entries(); entry != nullptr; entry = entry->next) {
      hashes->push_back(entry->hash);
    }
  }
  // Sorting and dropping duplicates allow the binary_search in remove_unnamed_objects.
  std::sort(hashes->begin(), hashes->end());
  hashes->erase(std::unique(hashes->begin(), hashes->end()), hashes->end());
  return true;
}

// Removes the objects whose hash |hashes| (sorted) lacks. Returns how many.
size_t release_history::remove_unnamed_objects(const std::vector<std::string> &hashes) const {
  size_t removed = 0;
  std::error_code error;
  // Walks objects/<folder>/<name>, two levels, skipping a folder that cannot be listed.
  for (fs::directory_iterator folder(store_path(layout_.objects()), error), end; !error && folder != end;
       folder.increment(error)) {
    std::error_code inner_error;
    for (fs::directory_iterator it(folder->path(), inner_error); !inner_error && it != end;
         it.increment(inner_error)) {
      std::string name = it->path().filename().u8string();
      // Files whose names are not object names are left alone.
      if (!ovu_is_object_name(name.c_str()) || std::binary_search(hashes.begin(), hashes.end(), name)) {
        continue;
      }
      std::error_code remove_error;
      // Only removals that succeed are counted; the others are passed over.
      if (fs::remove(it->path(), remove_error)) {
        removed++;
      }
    }
  }
  return removed;
}
