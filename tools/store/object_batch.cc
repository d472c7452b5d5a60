#include "tools/store/object_batch.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"
#include "support/disk_flush.h"
#include "support/file_system.h"

namespace {

std::string reason(const char *what, const std::string &path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool object_in_place(const std::string &path, int64_t size) {
  platform_file_status status{};
  return platform_stat(path.c_str(), &status) && status.is_regular_file && status.size == size;
}

}  // namespace

bool object_batch::present(const std::string &hash, int64_t size) const {
  return pending_hashes_.count(hash) != 0 || object_in_place(layout_.object(hash), size);
}

void object_batch::add(const std::string &incoming, const std::string &hash, int64_t size) {
  pending_.push_back({incoming, hash});
  pending_hashes_.insert(hash);
  written_count_++;
  written_bytes_ += static_cast<uint64_t>(size);
}

bool object_batch::commit(std::string *why) {
  if (pending_.empty()) {
    return true;
  }
  for (const pending_object &object : pending_) {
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
    std::error_code error;
    std::filesystem::create_directories(store_path(path).parent_path(), error);
    if (error) {
      *why = "cannot make the folder of " + path + ": " + error.message();
      return false;
    }
    // Windows renames onto no existing file: an object of the wrong size
    // goes first. Nothing else is ever in its place.
    bool existed = platform_remove(path.c_str()) == 0 || errno != ENOENT;
    if (platform_rename(object.incoming.c_str(), path.c_str()) != 0) {
      *why = reason("cannot put in place", path);
      return false;
    }
    if (!existed) {
      created_.push_back(path);
    }
  }
  pending_.clear();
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
