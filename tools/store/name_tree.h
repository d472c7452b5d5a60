// The name tree of a store: every file of the release under its own name
// (OUT/<name>), for launchers that fetch files by name, so that a server
// that moves to a store keeps serving them.
//
// Each name is a hard link to its object where the file system allows,
// else a copy, made in the private scratch folder and put in place by
// rename; a name that already is its object, or a copy of its bytes, is
// left alone. A name that the release no longer has is removed, with the
// folders it leaves empty. Only names the publisher put there are ever
// removed: it lists them in the private folder, and lists the names of both
// releases before it changes the tree, so that a publish killed half way
// leaves none of its names unlisted.
#ifndef TORVANE_TOOLS_STORE_NAME_TREE_H
#define TORVANE_TOOLS_STORE_NAME_TREE_H

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "tools/store/store_layout.h"

// A file of the release and its object's hash.
struct named_object {
  std::string name;
  std::string hash;
};

struct name_tree_counts {
  size_t placed = 0;   // names put in place
  size_t removed = 0;  // names removed
  bool copies = false; // no hard link could be made: names are copies
};

class name_tree {
 public:
  explicit name_tree(const store_layout &layout) : layout_(layout) {}

  // update brings the tree in line with |files|, whose objects are in
  // place. Returns true, or false with the reason in |*why| (the tree is
  // then part old, part new). The tree's renames reach the disk with the
  // flush that serves the release: the tree serves launchers that check
  // nothing against the store, and a name that a power loss set back is
  // a name fetched again, never an object lost.
  bool update(const std::vector<named_object> &files, name_tree_counts *counts, std::string *why);
  // clear removes every name the publisher put in the tree. Returns true,
  // or false with the reason in |*why|.
  bool clear(name_tree_counts *counts, std::string *why);

 private:
  bool remove_dropped(const std::vector<std::string> &listed, const std::vector<std::string> &kept,
                      name_tree_counts *counts, std::string *why);
  bool place(const named_object &file, name_tree_counts *counts, std::string *why);
  bool make_copy(const std::string &object, const std::string &scratch, std::string *why);

  const store_layout &layout_;
  bool copies_ = false;  // a hard link failed: copy from then on
  std::unordered_set<std::string> folders_;  // folders of names known to exist
};

#endif
