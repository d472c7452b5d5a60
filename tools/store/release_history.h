// The releases of a store: each one's manifest and signature in a folder of
// its own under releases/, named by its serial ("<serial>", or
// "<serial>.<n>" for another release of a serial already there), the one
// being served, and the order in which they were served, which the
// publisher lists in its private folder.
//
// Serving a release is one step where the system has symbolic links:
// releases/current is a link to the release's folder, and the served
// manifest and signature are fixed links into releases/current, so one
// rename of releases/current puts both in place at once, and a publish
// killed at any moment leaves a manifest beside its own signature. Where
// no link can be made (Windows without the right to make them), the
// manifest and then its signature are each put in place by rename, as a
// publish in place does.
//
// Pruning keeps the last N releases served, and every object that one of
// them names: a player who read an older manifest, or a cache that still
// serves one, still finds each object it names.
#ifndef TORVANE_TOOLS_STORE_RELEASE_HISTORY_H
#define TORVANE_TOOLS_STORE_RELEASE_HISTORY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/store/store_layout.h"

struct prune_counts {
  size_t releases_removed = 0;
  size_t objects_removed = 0;
  // A kept release's manifest could not be read: no object was removed.
  std::string objects_kept_because;
};

class release_history {
 public:
  explicit release_history(const store_layout &layout) : layout_(layout) {}

  // reconcile reads the list of served releases. A release folder that it
  // does not name was never served, and is removed, unless the served
  // manifest is that folder's (a publish killed right after serving it):
  // that one joins the list. Returns true, or false with the reason in
  // |*why|.
  bool reconcile(std::string *why);
  // new_folder returns the name of a folder for a new release of |serial|
  // that no release has yet.
  std::string new_folder(uint64_t serial) const;
  // serve makes the release in |folder| (its manifest written, and its
  // signature when |has_signature|) the served one, durably, and lists it
  // last. |*linked| tells whether it was served by one link. Returns true,
  // or false with the reason in |*why|.
  bool serve(const std::string &folder, bool has_signature, bool *linked, std::string *why);
  // prune keeps the last |keep| releases served and the objects they name,
  // and removes the others. Returns true, or false with the reason in
  // |*why|.
  bool prune(size_t keep, prune_counts *counts, std::string *why);

 private:
  bool serve_by_link(const std::string &folder, std::string *why);
  bool serve_by_copies(const std::string &folder, bool has_signature, std::string *why);
  bool put_link(const std::string &target, const std::string &path, bool folder, std::string *why);
  bool kept_hashes(const std::vector<std::string> &kept, std::vector<std::string> *hashes,
                   std::string *why) const;
  size_t remove_unnamed_objects(const std::vector<std::string> &hashes) const;

  const store_layout &layout_;
  std::vector<std::string> served_;  // release folders, in the order served
};

#endif
