// The layout of a release store: the directory OUT that a static server or
// a CDN origin serves under the update root.
//
//   objects/<aa>/<64 hex digits>   the bytes of every file of the kept
//                                  releases, named by their SHA-256
//                                  (object_path.h); never changed once
//                                  there, so caches may keep them for ever
//   <name>                         the name tree: each file of the release
//                                  under its own name, for launchers that
//                                  fetch by name
//   releases/<serial>/<manifest>   each kept release's manifest and
//   releases/<serial>/<manifest>.sig   signature
//   releases/current               a link to the release being served
//   <manifest>, <manifest>.sig     links into releases/current: one rename
//                                  of that link puts a manifest and its
//                                  signature in place together (copies
//                                  instead where no link can be made)
//   .torvane-store/                the publisher's own files: its lock, the
//                                  digests of the last publish, the names it
//                                  put in the tree, the releases it served,
//                                  and its scratch folders
//
// A release that names a file under objects/, releases/ or .torvane-store/
// (in any case) is refused: the name tree would mix with the store's own.
#ifndef TORVANE_TOOLS_STORE_STORE_LAYOUT_H
#define TORVANE_TOOLS_STORE_STORE_LAYOUT_H

#include <filesystem>
#include <string>

constexpr char STORE_RELEASES_FOLDER[] = "releases";
constexpr char STORE_CURRENT_RELEASE[] = "current";
constexpr char STORE_PRIVATE_FOLDER[] = ".torvane-store";

class store_layout {
 public:
  // |out| is the store's directory, |manifest_name| the remote manifest's
  // name under it (UTF-8, "/" between directories).
  store_layout(const std::string &out, const std::string &manifest_name);

  const std::string &out() const { return out_; }
  // Paths of the store's parts, "/" between directories.
  std::string in_out(const std::string &relative) const { return out_ + "/" + relative; }
  std::string objects() const;
  // object returns the path of the object |hash| (64 lower-case hex
  // digits), or an empty text for anything else.
  std::string object(const std::string &hash) const;
  std::string releases() const;
  std::string release(const std::string &directory) const { return releases() + "/" + directory; }
  std::string current_release() const { return releases() + "/" + STORE_CURRENT_RELEASE; }
  // The manifest's and its signature's names within a release's folder.
  const std::string &manifest_base() const { return manifest_base_; }
  std::string signature_base() const;
  // The served manifest and signature, as launchers ask for them.
  std::string served_manifest() const { return in_out(manifest_name_); }
  std::string served_signature() const;
  // What the served manifest's link holds: the path of the manifest in the
  // current release, relative to the link's own folder.
  std::string manifest_link_target(bool signature) const;
  std::string private_folder() const { return in_out(STORE_PRIVATE_FOLDER); }
  std::string lock() const;
  std::string digests() const;
  std::string names() const;
  std::string history() const;
  // Files being written, before they are renamed into place.
  std::string incoming() const;
  std::string scratch() const;

 private:
  std::string out_;
  std::string manifest_name_;
  std::string manifest_base_;
};

// store_path returns the file system's path for the UTF-8 |path|.
inline std::filesystem::path store_path(const std::string &path) { return std::filesystem::u8path(path); }

// store_name_problem returns why the store cannot hold a file of the
// release named |name| in its name tree, or an empty text when it can.
std::string store_name_problem(const std::string &name);

#endif
