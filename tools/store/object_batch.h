// The objects of a publish: each file's bytes in the store under their
// SHA-256 (store_layout.h), from the copies in the store's incoming folder
// (object_copier.h).
//
// Nothing may name an object before it lies in place whole, also after a
// power loss: the copies of a publish go to the disk together, only then
// are they renamed into objects/, and the renames go to the disk before
// commit returns, so before the name tree or a manifest names them. An
// object already in place with the right size is never written again; one
// of another size is replaced.
#ifndef TORVANE_TOOLS_STORE_OBJECT_BATCH_H
#define TORVANE_TOOLS_STORE_OBJECT_BATCH_H

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "tools/store/store_layout.h"

enum class object_state {
  in_place,    // in the store with the right size
  waiting,     // added to this batch
  missing,     // nowhere
  wrong_size,  // in the store with another size: to be replaced
};

class object_batch {
 public:
  explicit object_batch(const store_layout &layout) : layout_(layout) {}

  // lookup tells where the object |hash| of |size| bytes is.
  object_state lookup(const std::string &hash, int64_t size) const;
  // add makes the copy |incoming| of |size| bytes the object |hash| at the
  // next commit; |replaces| an object of the wrong size that lies there.
  void add(const std::string &incoming, const std::string &hash, int64_t size, bool replaces);
  // commit puts every added object in place, durably. Returns true, or
  // false with the reason in |*why|; objects already put in place stay.
  bool commit(std::string *why);
  // withdraw removes the objects that commit put where there were none:
  // nothing names them when the release is refused after all.
  void withdraw();

  size_t written_count() const { return written_count_; }
  uint64_t written_bytes() const { return written_bytes_; }

 private:
  struct pending_object {
    std::string incoming;
    std::string hash;
    bool replaces;
  };
  const store_layout &layout_;
  std::vector<pending_object> pending_;
  std::unordered_set<std::string> pending_hashes_;
  std::vector<std::string> created_;  // objects put where there were none
  std::unordered_set<std::string> folders_;  // folders of objects known to exist
  size_t written_count_ = 0;
  uint64_t written_bytes_ = 0;
};

#endif
