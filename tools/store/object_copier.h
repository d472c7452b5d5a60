// object_copier: copies the source files whose objects the store lacks into
// its incoming folder, and hashes the copies on worker threads of its own,
// one per processor, so that copying and hashing run side by side on every
// core. The copy is
// made by the system where it can (platform/file_copy.h); what is hashed is
// the copy, which nothing else writes, so the bytes of an object are always
// the bytes its name was made of, whatever happens to the source meanwhile.
// The copies reach the disk together, when the batch of objects is flushed
// (object_batch.h): starting each on its way early cost more processor time
// than it saved.
//
// Use: start (optional: without it, or when no thread can be had, each
// copy is hashed on the caller's thread); copy each file; finish for the
// copies and their hashes. The destructor stops the worker and removes the
// copies that were not handed over.
#ifndef TORVANE_TOOLS_STORE_OBJECT_COPIER_H
#define TORVANE_TOOLS_STORE_OBJECT_COPIER_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_identity.h"

// Copies made but not yet hashed, at most: the copying waits beyond. The
// copies wait in the system's memory: this many files of a release, however
// large, may take it.
constexpr size_t OBJECT_COPIES_AHEAD = 1024;
// Hashing workers at most, whatever the number of processors.
constexpr int32_t OBJECT_HASH_WORKERS_MAX = 8;
// The worker reads each copy in blocks of this size.
constexpr size_t OBJECT_HASH_BLOCK_LEN = 1024 * 1024;

enum class copy_result {
  copied,   // the source was copied whole and did not change meanwhile
  changed,  // the source changed while it was copied; the copy is dropped
  failed,   // the source could not be read or the copy made; dropped
};

// A finished copy: the file the caller numbered it with, where it lies, and
// the SHA-256 of its bytes (64 lower-case hex digits).
struct copied_object {
  size_t file;
  std::string incoming;
  std::string hash;
};

class object_copier {
 public:
  object_copier() = default;
  ~object_copier();
  object_copier(const object_copier &) = delete;
  object_copier &operator=(const object_copier &) = delete;

  // start starts a hashing worker per processor. Returns true, or false
  // when no thread could be had: the copies are then hashed on the
  // caller's thread.
  bool start();
  // copy copies the file |source|, whose identity was |listed|, into the
  // new file |incoming| (a name nothing holds), as the caller's file number
  // |file|. It counts as
  // changed when the source's identity after the copy is not |listed|, or
  // another number of bytes came. Returns the result, with the reason in
  // |*why| when failed.
  copy_result copy(size_t file, const std::string &source, const platform_file_identity &listed,
                   const std::string &incoming, std::string *why);
  // finish waits for the worker, stops it and hands every copy over to
  // |*copies|. Returns true, or false with the reason in |*why| when a copy
  // could not be read back (every copy is then removed).
  bool finish(std::vector<copied_object> *copies, std::string *why);

 private:
  void work();
  void hash_copy(size_t file, const std::string &incoming, std::vector<char> &block);
  void stop_workers();
  void remove_copies();

  // Shared with the worker, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<copied_object> waiting_;  // copies not hashed yet
  size_t hashing_ = 0;                 // copies being hashed
  bool stopping_ = false;
  std::vector<copied_object> copies_;  // hashed
  std::string failure_;                // why the first copy could not be hashed

  std::vector<char> block_;  // the caller's, when there are no workers
  std::vector<std::thread> workers_;
};

#endif
