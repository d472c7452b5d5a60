/*
 * Copies each source file into a new incoming file and checks, after the copy, that the source
 * kept its listed identity and size. The copy is then hashed either on the caller's thread or by
 * worker threads that take it from a bounded queue. waiting_, hashing_, copies_, failure_ and
 * stopping_ are shared under mutex_. changed_ is signalled both when a copy is queued and when a
 * hash finishes, so workers and the caller blocked on the queue limit both wake. finish stops the
 * workers, which first drain the queue, then hands copies_ over; the destructor removes any copy
 * still held.
 */
#include "tools/store/object_copier.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/processors.h"
#include "support/file_system.h"
#include "support/sha256.h"
#include "tools/file_digest.h"

object_copier::~object_copier() {
  // Workers are stopped first, so none is still reading a copy, or adding to copies_, while the
  // copies are removed.
  stop_workers();
  remove_copies();
}

void object_copier::remove_copies() {
  for (const copied_object &copy : copies_) {
    // After finish's swap, copies_ no longer holds the handed-over copies, so those files are
    // kept.
    qarn_remove(copy.incoming.c_str());
  }
  for (const copied_object &copy : waiting_) {
    qarn_remove(copy.incoming.c_str());
  }
  copies_.clear();
  waiting_.clear();
}

bool object_copier::start() {
  // With a count of zero or less the loop makes no worker and start returns false.
  int32_t count = platform_processor_count();
  if (count > OBJECT_HASH_WORKERS_MAX) {
    count = OBJECT_HASH_WORKERS_MAX;
  }
  for (int32_t i = 0; i < count; i++) {
    try {
      workers_.emplace_back(&object_copier::work, this);
    } catch (const std::system_error &) {
      break;
    }
  }
  return !workers_.empty();
}

void object_copier::stop_workers() {
  if (workers_.empty()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread &worker : workers_) {
    worker.join();
  }
  workers_.clear();
}

void object_copier::work() {
  std::vector<char> block(OBJECT_HASH_BLOCK_LEN);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // With stopping_ set, a worker still returns only once waiting_ is empty, so every queued copy
    // gets hashed before finish reads copies_.
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) {
      return;  // stopping, and every copy hashed
    }
    copied_object next = waiting_.front();
    waiting_.pop_front();
    // hashing_ rises before the lock is released, so copy's queue limit counts this copy while it
    // is being hashed.
    hashing_++;
    lock.unlock();
    hash_copy(next.file, next.incoming, block);
    lock.lock();
    hashing_--;
    // Wakes the caller waiting on the queue limit as well as idle workers.
    changed_.notify_all();
  }
}

// Hashes the copy |incoming| in |block|.
void object_copier::hash_copy(size_t file, const std::string &incoming, std::vector<char> &block) {
  FILE *in = platform_fopen(incoming.c_str(), "rb");
  qarn_sha256_context context;
  qarn_sha256_init(&context);
  size_t n = 0;
  // A failed open leaves in null, so the loop is skipped and read below is false.
  while (in != nullptr && (n = std::fread(block.data(), 1, block.size(), in)) > 0) {
    qarn_sha256_update(&context, block.data(), n);
  }
  bool read = in != nullptr && std::ferror(in) == 0;
  // errno is taken before fclose can change it.
  int read_error = errno;
  if (in != nullptr) {
    qarn_fclose(in);
  }
  unsigned char digest[QARN_SHA256_DIGEST_LEN];
  qarn_sha256_final(&context, digest);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read) {
    if (failure_.empty()) {
      failure_ = "cannot read " + incoming + " back: " + std::strerror(read_error);
    }
    // An unreadable copy is removed and never reaches copies_, and only the first failure's reason
    // is kept, so finish fails for the whole batch.
    qarn_remove(incoming.c_str());
    return;
  }
  copies_.push_back({file, incoming, hex_of(digest, sizeof(digest))});
}

copy_result object_copier::copy(size_t file, const std::string &source, const platform_file_identity &listed,
                                const std::string &incoming, std::string *why) {
  int64_t copied = platform_copy_to_new_file(source.c_str(), incoming.c_str());
  if (copied < 0) {
    *why = std::string("cannot be copied: ") + std::strerror(errno);
    return copy_result::failed;
  }
  platform_file_identity after{};
  // For example, if 1000 bytes were listed and 999 were copied, or the identity cannot be read
  // afterwards, the result is changed and the copy is dropped.
  if (copied != listed.size || !platform_identify_file(source.c_str(), &after) ||
      !platform_same_identity(after, listed)) {
    qarn_remove(incoming.c_str());
    return copy_result::changed;
  }
  if (workers_.empty()) {
    // block_ is sized on first use, only when there are no workers.
    block_.resize(OBJECT_HASH_BLOCK_LEN);
    hash_copy(file, incoming, block_);
    return copy_result::copied;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Back-pressure: with 1023 copies queued and 1 being hashed, the caller waits until a worker
    // finishes one.
    changed_.wait(lock, [this] { return waiting_.size() + hashing_ < OBJECT_COPIES_AHEAD; });
    // The hash stays empty until a worker fills it into the entry it adds to copies_.
    waiting_.push_back({file, incoming, ""});
  }
  changed_.notify_all();
  return copy_result::copied;
}

bool object_copier::finish(std::vector<copied_object> *copies, std::string *why) {
  stop_workers();
  if (!failure_.empty()) {
    *why = failure_;
    remove_copies();
    return false;
  }
  // swap then clear: copies_ ends empty, so the destructor cannot remove copies handed to the
  // caller.
  copies->swap(copies_);
  copies_.clear();
  return true;
}
