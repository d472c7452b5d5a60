// torvane-publish --store: publishes the game files of a release directory
// SRC into the release store OUT (store/store_layout.h), which a static
// server or a CDN origin serves under the update root.
//
// Each file's bytes go once into OUT/objects, named by their SHA-256
// (store/object_batch.h); the name tree is brought in line for launchers
// that fetch by name (store/name_tree.h); then the manifest, which lists
// the files as a publish in place does and declares the objects folder
// ("#torvane-objects objects", which older launchers skip), and its
// signature are written into the release's own folder and served in one
// step (store/release_history.h); last, releases beyond the last N served
// are pruned with the objects that no kept release names.
//
// What a publish refuses, with a line each and nothing published: every
// release that a publish in place refuses, names under the store's own
// folders, OUT inside SRC and SRC inside OUT, a store that another publish
// holds, and a source file that changes while it is published. A publish
// killed at any moment leaves the store serving the release it served
// before, or the new one, each whole; the next publish tidies up after it.
#ifndef TORVANE_TOOLS_RELEASE_STORE_H
#define TORVANE_TOOLS_RELEASE_STORE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/compressed_writer.h"
#include "tools/release_key_file.h"

// Releases kept by default: the one served and the two before it.
constexpr size_t STORE_DEFAULT_KEEP = 3;
// The most releases --keep may ask for.
constexpr size_t STORE_MAX_KEEP = 1000;

struct store_request {
  std::string source;         // SRC, the release directory
  std::string out;            // OUT, the store
  std::string manifest_name;  // the remote manifest's name under OUT
  compression_format format = compression_format::zlib;
  // The release's declaration lines, each with its line feed: the store's
  // own declaration follows them.
  std::string declarations;
  uint64_t serial = 0;
  const release_key_pair *key = nullptr;  // signs the manifest when set (borrowed)
  size_t keep = STORE_DEFAULT_KEEP;       // 1 .. STORE_MAX_KEEP
  bool names = true;                      // keep the name tree (--no-names: none)
};

// publish_store publishes |request|, telling the operator what happened on
// standard output and why it refused on standard error. Returns true when
// the release is served.
bool publish_store(const store_request &request);

#endif
