// qarn_background_digest: a SHA-256 computed on a worker thread of its own,
// so that hashing a body runs beside receiving it instead of after each
// receive. The bytes reach the worker through a bounded queue of buffers
// (QARN_BACKGROUND_DIGEST_BUFFER_COUNT of QARN_BACKGROUND_DIGEST_BUFFER_LEN
// bytes): the caller copies each piece in, or receives straight into a
// buffer of the queue (receive_space), and waits only when the worker is
// that far behind. The worker may also write the bytes to a file, each
// buffer right after hashing it.
//
// Use: start; update with every piece, in order; finish for the digest, or
// abandon (destruction abandons too). The worker is stopped and joined
// before finish, drain, abandon or the destructor returns, whatever state
// the digest was in. All calls come from the one thread that owns the
// object.
#ifndef TORVANE_HTTP_BODY_BACKGROUND_DIGEST_H
#define TORVANE_HTTP_BODY_BACKGROUND_DIGEST_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "http/body/bounded_buffer_queue.h"
#include "support/sha256.h"

// The queue between the caller and the worker: 2 MiB in all. Large
// buffers make the hand-overs rare; a ring of several lets the receiving run
// ahead over a short stall of the worker. A receiver faster than the worker
// sleeps until half the ring is free, so each of its waits lets the worker
// hash 1 MiB undisturbed; with a smaller ring, the waits and wake-ups of a
// 1 GiB file cost about a tenth of its wall time on two cores.
constexpr int32_t QARN_BACKGROUND_DIGEST_BUFFER_COUNT = 8;
constexpr int32_t QARN_BACKGROUND_DIGEST_BUFFER_LEN = 256 * 1024;

class qarn_background_digest {
 public:
  qarn_background_digest();
  ~qarn_background_digest();
  qarn_background_digest(const qarn_background_digest &) = delete;
  qarn_background_digest &operator=(const qarn_background_digest &) = delete;

  // start takes the queue's memory and starts the worker on an empty
  // digest. With |copy_to|, the worker also writes every byte it hashes to
  // that file, in order; the file is the worker's until finish, drain,
  // abandon or the destructor returns. Returns 1, or 0 when the memory or
  // the thread could not be had (then nothing runs, nothing is written, and
  // the caller hashes on its own thread) or start was called before: one
  // object computes one digest.
  int start(std::FILE *copy_to = nullptr);
  // running is true between a successful start and finish, drain or
  // abandon.
  bool running() const { return running_; }

  // update hands |length| bytes to the worker: copied, unless they follow
  // the bytes taken from the receive space in it. Returns 1, or 0 when the
  // digest is not running.
  int update(const char *bytes, int32_t length);

  // receive_space lends the caller the next buffer of the queue to fill, as
  // qarn_body_check::receive_space describes. Returns nullptr (|*length| 0)
  // when the digest is not running.
  char *receive_space(int32_t *length);

  // finish waits until the worker has hashed every byte, stops it and
  // writes the SHA-256 of all bytes updated to |digest|. Returns 1, or 0
  // (digest untouched) when the digest was not running.
  int finish(unsigned char digest[QARN_SHA256_DIGEST_LEN]);

  // drain waits until the worker has hashed, and written, every byte
  // updated, and stops it without a digest. Returns 1, or 0 when the digest
  // was not running.
  int drain();

  // copy_failed is true once the file did not take bytes the worker wrote
  // to it. The worker then stops the queue: later updates fail, and the
  // digest covers only part of the bytes.
  bool copy_failed() const { return copy_failed_.load(); }

  // abandon stops the worker without waiting for the bytes still queued,
  // and joins it. Does nothing when the digest is not running.
  void abandon();

  // live_workers returns how many workers of the whole process have been
  // started and not yet joined: 0 whenever no digest is running.
  static int32_t live_workers();

 private:
  static void hash_queued(qarn_background_digest *self);
  bool copy(const char *bytes, int32_t length);
  void join_worker();

  qarn_bounded_buffer_queue queue_;
  // Written by the worker only while it runs, read by the owner only after
  // joining it.
  qarn_sha256_context hash_;
  // Set before the worker starts; written only by the worker while it runs.
  std::FILE *copy_to_ = nullptr;
  std::atomic<bool> copy_failed_{false};
  std::thread worker_;
  bool started_ = false;
  bool running_ = false;
};

#endif
