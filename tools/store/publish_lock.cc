/*
 * Takes the store's lock file through the platform lock without waiting, and unlocks it in the
 * destructor.
 */
#include "tools/store/publish_lock.h"

#include <cerrno>
#include <cstring>

publish_lock::~publish_lock() {
  if (held_) {
    platform_unlock_file(handle_);
  }
}

publish_lock_result publish_lock::take(const std::string &path, std::string *why) {
  switch (platform_lock_file(path.c_str(), &handle_)) {
    case PLATFORM_FILE_LOCK_TAKEN:
      // held_ is set only here, so the destructor unlocks only a lock that was taken.
      held_ = true;
      return publish_lock_result::taken;
    case PLATFORM_FILE_LOCK_BUSY:
      return publish_lock_result::busy;
    case PLATFORM_FILE_LOCK_FAILED:
      break;
  }
  *why = "cannot lock " + path + ": " + std::strerror(errno);
  return publish_lock_result::failed;
}
