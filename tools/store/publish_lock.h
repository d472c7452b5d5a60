// One publish into a store at a time: two publishers interleaving their
// objects, names and manifests could serve a release that neither wrote.
// The lock is the store's own file, held until the publisher ends, and
// the system frees it however the publisher ends, so a killed publish never
// keeps the next one out.
#ifndef TORVANE_TOOLS_STORE_PUBLISH_LOCK_H
#define TORVANE_TOOLS_STORE_PUBLISH_LOCK_H

#include <string>

#include "platform/file_lock.h"

enum class publish_lock_result {
  taken,  // this publisher holds the store now
  busy,   // another publisher holds it
  failed, // the lock file could not be made or opened
};

class publish_lock {
 public:
  publish_lock() = default;
  // Gives the lock up if it is held.
  ~publish_lock();
  publish_lock(const publish_lock &) = delete;
  publish_lock &operator=(const publish_lock &) = delete;

  // take takes the lock file |path| without waiting. Returns taken, busy,
  // or failed with the reason in |*why|.
  publish_lock_result take(const std::string &path, std::string *why);

 private:
  platform_file_lock_handle handle_ = 0;
  bool held_ = false;
};

#endif
