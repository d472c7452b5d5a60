/*
 * Puts the copies of a publish in place as store objects. lookup reports whether a hash is already
 * queued in this batch or lies on disk at the right size, and add queues an incoming copy under
 * its hash. commit then flushes every queued copy and the incoming folder before any rename,
 * renames each copy to its object path, and flushes the objects folder. created_ keeps only the
 * paths that commit renamed where no object lay, so withdraw removes those and never an object
 * that existed before.
 */
#include "tools/store/object_batch.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"
#include "support/disk_flush.h"
#include "support/file_system.h"
#include "updater/release/object_path.h"

namespace {

std::string reason(const char *what, const std::string &path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

object_state object_batch::lookup(const std::string &hash, int64_t size) const {
  // A hash queued earlier in this batch is not on disk yet, so the disk is not consulted for it;
  // this keeps a duplicate file from being added twice.
  if (pending_hashes_.count(hash) != 0) {
    return object_state::waiting;
  }
  platform_file_status status{};
  if (!platform_stat(layout_.object(hash).c_str(), &status)) {
    return object_state::missing;
  }
  // Anything under the object's path that is not a regular file also counts as wrong_size. So does
  // a regular file of another length, for example 999 bytes where 1000 are expected.
  return status.is_regular_file && status.size == size ? object_state::in_place : object_state::wrong_size;
}

void object_batch::add(const std::string &incoming, const std::string &hash, int64_t size, bool replaces) {
  pending_.push_back({incoming, hash, replaces});
  pending_hashes_.insert(hash);
  // The counters count each add, replacements included.
  written_count_++;
  written_bytes_ += static_cast<uint64_t>(size);
}

bool object_batch::commit(std::string *why) {
  if (pending_.empty()) {
    return true;
  }
  for (const pending_object &object : pending_) {
    // Every copy's bytes, then the incoming folder's entries, reach the disk before any rename, so
    // an object name that survives a power loss always has its whole contents behind it.
    if (qarn_flush_new_file(object.incoming.c_str()) != 0) {
      *why = reason("cannot flush", object.incoming);
      return false;
    }
  }
  if (qarn_flush_new_files(layout_.incoming().c_str()) != 0) {
    *why = reason("cannot flush the new objects in", layout_.incoming());
    return false;
  }
  for (const pending_object &object : pending_) {
    std::string path = layout_.object(object.hash);
    // The folder is the hash's first OVU_OBJECT_FOLDER_NAME_LEN characters; folders_ is keyed by
    // it, so create_directories runs at most once per folder per batch.
    const std::string folder = object.hash.substr(0, OVU_OBJECT_FOLDER_NAME_LEN);
    if (folders_.count(folder) == 0) {
      std::error_code error;
      std::filesystem::create_directories(store_path(path).parent_path(), error);
      if (error) {
        *why = "cannot make the folder of " + path + ": " + error.message();
        return false;
      }
      folders_.insert(folder);
    }
    // Windows renames onto no existing file: an object of the wrong size
    // goes first. Nothing else is ever in its place.
    if (object.replaces) {
      // The result is not checked; a removal that fails shows up only if the rename then fails.
      platform_remove(path.c_str());
    }
    if (platform_rename(object.incoming.c_str(), path.c_str()) != 0) {
      *why = reason("cannot put in place", path);
      return false;
    }
    // Replaced objects stay out of created_, so withdraw cannot remove an object that an earlier
    // release names.
    if (!object.replaces) {
      created_.push_back(path);
    }
  }
  pending_.clear();
  // This flush makes the renames durable before commit returns.
  if (qarn_flush_new_files(layout_.objects().c_str()) != 0) {
    *why = reason("cannot flush the objects in", layout_.objects());
    return false;
  }
  return true;
}

void object_batch::withdraw() {
  for (const std::string &path : created_) {
    qarn_remove(path.c_str());
  }
  created_.clear();
}
