/*
 * Keeps a tree of release names under OUT for launchers that fetch by name, each a hard link to
 * its object or, where hard links fail, a copy. The name list in the private folder records every
 * name the tree may hold. update first writes the union of the old and new names, so a killed
 * publish still knows every name it might have placed; it then removes the dropped names, places
 * each new one, and last writes only the new names. Each name is built at one scratch name and
 * renamed over its target, so it changes in one step. copies_ remembers a failed link for the rest
 * of the run, and folders_ remembers the folders already made.
 */
#include "tools/store/name_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "support/disk_flush.h"
#include "support/file_system.h"
#include "tools/store/name_list_file.h"

namespace fs = std::filesystem;

namespace {

constexpr char NAMES_HEADER[] = "# torvane-publish names 1";
constexpr char SCRATCH_NAME[] = "name";
constexpr size_t COMPARE_BLOCK_LEN = 256 * 1024;

// Whether the files |a| and |b| hold the same bytes.
bool same_bytes(const std::string &a, const std::string &b) {
  std::error_code error;
  // The sizes are compared first, and any error from either size check makes the answer false
  // before any byte is read.
  if (!fs::is_regular_file(store_path(a), error) ||
      fs::file_size(store_path(a), error) != fs::file_size(store_path(b), error) || error) {
    return false;
  }
  FILE *first = platform_fopen(a.c_str(), "rb");
  FILE *second = platform_fopen(b.c_str(), "rb");
  bool same = first != nullptr && second != nullptr;
  std::vector<char> one(COMPARE_BLOCK_LEN);
  std::vector<char> other(COMPARE_BLOCK_LEN);
  while (same) {
    size_t n = std::fread(one.data(), 1, one.size(), first);
    size_t m = std::fread(other.data(), 1, other.size(), second);
    same = n == m && std::memcmp(one.data(), other.data(), n) == 0 && std::ferror(first) == 0 &&
           std::ferror(second) == 0;
    // A block shorter than the buffer is still compared; the loop ends once both files return no
    // bytes.
    if (n == 0) {
      break;
    }
  }
  if (first != nullptr) {
    qarn_fclose(first);
  }
  if (second != nullptr) {
    qarn_fclose(second);
  }
  return same;
}

// Whether |a| and |b| are one file: a name that already is its object.
bool same_file(const std::string &a, const std::string &b) {
  platform_file_identity first{};
  platform_file_identity second{};
  // The same device and file number means the name is already a hard link to its object.
  return platform_identify_file(a.c_str(), &first) && platform_identify_file(b.c_str(), &second) &&
         first.device == second.device && first.file == second.file;
}

// Removes the folders of |name| that it leaves empty, deepest first; the
// store's own folder stays.
void remove_empty_folders(const std::string &out, std::string name) {
  // For a/b/c.pak this tries OUT/a/b, then OUT/a, stopping at the first folder that is not
  // removed.
  for (size_t slash = name.rfind('/'); slash != std::string::npos; slash = name.rfind('/')) {
    name.resize(slash);
    std::error_code error;
    if (!fs::remove(store_path(out + "/" + name), error)) {
      return;  // not empty, or gone
    }
  }
}

std::vector<std::string> sorted_union(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

}  // namespace

bool name_tree::update(const std::vector<named_object> &files, name_tree_counts *counts, std::string *why) {
  std::vector<std::string> listed;
  // A missing or bad list reads as empty, so no name is removed; its return value is not needed.
  read_name_list(layout_.names(), NAMES_HEADER, &listed);
  std::vector<std::string> names;
  for (const named_object &file : files) {
    names.push_back(file.name);
  }
  // Sorted so that remove_dropped can search it with binary_search.
  std::sort(names.begin(), names.end());
  // The union is written before anything is removed or placed, so a name placed by a publish that
  // is then killed is still listed for the next one.
  if (!write_name_list(layout_.names(), NAMES_HEADER, sorted_union(listed, names), why) ||
      !remove_dropped(listed, names, counts, why)) {
    return false;
  }
  for (const named_object &file : files) {
    if (!place(file, counts, why)) {
      return false;
    }
  }
  counts->copies = copies_;
  // Only now, with every name in place, does the list shrink to the new names.
  return write_name_list(layout_.names(), NAMES_HEADER, names, why);
}

bool name_tree::clear(name_tree_counts *counts, std::string *why) {
  std::vector<std::string> listed;
  read_name_list(layout_.names(), NAMES_HEADER, &listed);
  return remove_dropped(listed, {}, counts, why) && write_name_list(layout_.names(), NAMES_HEADER, {}, why);
}

// Removes the names of |listed| that |kept| (sorted) lacks: files and
// links only, never a folder that took a name's place.
bool name_tree::remove_dropped(const std::vector<std::string> &listed, const std::vector<std::string> &kept,
                               name_tree_counts *counts, std::string *why) {
  for (const std::string &name : listed) {
    if (std::binary_search(kept.begin(), kept.end(), name)) {
      continue;
    }
    const std::string path = layout_.in_out(name);
    std::error_code error;
    fs::file_status status = fs::symlink_status(store_path(path), error);
    // A folder standing where a name was, or a name already gone, is left alone.
    if (fs::is_directory(status) || !fs::exists(status)) {
      continue;
    }
    // remove returns false without an error when the path is already gone; only a real error stops
    // the update.
    if (!fs::remove(store_path(path), error) && error) {
      *why = "cannot remove " + path + ": " + error.message();
      return false;
    }
    counts->removed++;
    remove_empty_folders(layout_.out(), name);
  }
  return true;
}

bool name_tree::place(const named_object &file, name_tree_counts *counts, std::string *why) {
  const std::string target = layout_.in_out(file.name);
  const std::string object = layout_.object(file.hash);
  std::error_code error;
  if (same_file(target, object)) {
    return true;
  }
  // The scratch name is free: the folder is cleared before a publish, and
  // each rename takes the name away.
  const std::string scratch = layout_.scratch() + "/" + SCRATCH_NAME;
  bool linked = false;
  // After the first failed hard link, copies are made for every remaining name in this run.
  if (!copies_) {
    fs::create_hard_link(store_path(object), store_path(scratch), error);
    linked = !error;
    copies_ = !linked;
  }
  if (!linked) {
    // With copies, a target that already holds the object's bytes is left untouched.
    if (same_bytes(target, object)) {
      return true;
    }
    if (!make_copy(object, scratch, why)) {
      return false;
    }
  }
  const size_t slash = file.name.rfind('/');
  // A top-level name has the empty folder, whose parent directories are made once, like any other
  // folder.
  const std::string folder = slash == std::string::npos ? "" : file.name.substr(0, slash);
  if (folders_.count(folder) == 0) {
    fs::create_directories(store_path(target).parent_path(), error);
    if (error) {
      *why = "cannot make the folder of " + target + ": " + error.message();
      return false;
    }
    folders_.insert(folder);
  }
  // The rename replaces any file already at the target in one step, so a launcher sees the old
  // bytes or the new ones, never a partial file.
  fs::rename(store_path(scratch), store_path(target), error);
  if (error) {
    *why = "cannot put " + target + " in place: " + error.message();
    return false;
  }
  counts->placed++;
  return true;
}

// A copy's bytes go to the disk before its rename where the system flushes
// file by file (support/disk_flush.h).
bool name_tree::make_copy(const std::string &object, const std::string &scratch, std::string *why) {
  std::error_code error;
  fs::copy_file(store_path(object), store_path(scratch), fs::copy_options::overwrite_existing, error);
  if (error) {
    *why = "cannot copy " + object + ": " + error.message();
    return false;
  }
  // The bytes are flushed before the rename, so the name never points at a copy that is still
  // unwritten on the disk.
  if (qarn_flush_new_file(scratch.c_str()) != 0) {
    *why = "cannot flush " + scratch + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
