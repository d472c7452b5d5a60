// The digests of the last publish: for each file of the release that it
// published, the file's identity when it was hashed (platform/
// file_identity.h) and the SHA-256 of its bytes. A file whose identity is
// still the recorded one was not written since, and its bytes need not be
// read again: a release of thousands of files, a few of them changed,
// reads only those few.
//
// File systems record times in steps (FAT in steps of two seconds): a file
// written again within the step of its recorded times would keep its
// identity. A record whose file changed within DIGEST_RACY_WINDOW_NS of
// the start of the publish that made it is therefore not trusted, and that
// file is read again.
//
// The file, kept in the store's private folder:
//
//   # torvane-publish digests 1
//   started <nanoseconds since 1970-01-01 00:00 UTC>
//   <64 hex> <size> <device> <file> <modified ns> <changed ns> <name>
//   ...
#ifndef TORVANE_TOOLS_STORE_DIGEST_CACHE_H
#define TORVANE_TOOLS_STORE_DIGEST_CACHE_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_identity.h"

// Three seconds: FAT's step of two and one for the clocks' disagreement.
constexpr int64_t DIGEST_RACY_WINDOW_NS = int64_t{3} * 1000000000;

// One file of a published release.
struct digest_record {
  std::string name;
  platform_file_identity identity;  // when it was hashed
  std::string hash;                 // 64 lower-case hex digits
};

class digest_cache {
 public:
  // load reads the file |path|. A missing file, or one that is not whole
  // and well formed or passes a bound, leaves the cache empty: every file
  // is then read.
  void load(const std::string &path);
  // trusted_hash returns the hash recorded for |name| when |identity| is
  // the one recorded and older than the racy window; else an empty text.
  std::string trusted_hash(const std::string &name, const platform_file_identity &identity) const;
  size_t size() const { return records_.size(); }

 private:
  struct entry {
    platform_file_identity identity;
    std::string hash;
  };
  std::unordered_map<std::string, entry> records_;
  int64_t started_ns_ = 0;
};

// save_digests writes |records| of a publish that started at |started_ns|
// to |path| in one step. Returns true, or false with the reason in |*why|.
bool save_digests(const std::string &path, int64_t started_ns, const std::vector<digest_record> &records,
                  std::string *why);

#endif
