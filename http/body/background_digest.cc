#include "http/body/background_digest.h"

#include <atomic>
#include <system_error>

namespace {

std::atomic<int32_t> live_worker_count{0};

}  // namespace

qarn_background_digest::qarn_background_digest()
    : queue_(QARN_BACKGROUND_DIGEST_BUFFER_COUNT, QARN_BACKGROUND_DIGEST_BUFFER_LEN) {
  qarn_sha256_init(&hash_);
}

qarn_background_digest::~qarn_background_digest() { abandon(); }

int qarn_background_digest::start(std::FILE *copy_to) {
  // The queue is closed or stopped at the end of a digest; one object
  // serves one digest.
  if (started_ || !queue_.allocate()) {
    return 0;
  }
  started_ = true;
  copy_to_ = copy_to;
  live_worker_count++;
  // The standard library reports a thread it could not create only by
  // throwing; the caller is told by the result instead.
  try {
    worker_ = std::thread(hash_queued, this);
  } catch (const std::system_error &) {
    live_worker_count--;
    return 0;
  }
  running_ = true;
  return 1;
}

int qarn_background_digest::update(const char *bytes, int32_t length) {
  if (!running_) {
    return 0;
  }
  return queue_.write(bytes, length);
}

char *qarn_background_digest::receive_space(int32_t *length) {
  if (!running_) {
    *length = 0;
    return nullptr;
  }
  return queue_.lend(length);
}

int qarn_background_digest::finish(unsigned char digest[QARN_SHA256_DIGEST_LEN]) {
  if (!drain()) {
    return 0;
  }
  qarn_sha256_final(&hash_, digest);
  return 1;
}

int qarn_background_digest::drain() {
  if (!running_) {
    return 0;
  }
  queue_.close();
  join_worker();
  return 1;
}

void qarn_background_digest::abandon() {
  if (!running_) {
    return;
  }
  queue_.stop();
  join_worker();
}

int32_t qarn_background_digest::live_workers() { return live_worker_count.load(); }

// hash_queued is the worker: it hashes buffer after buffer until the queue
// is closed and empty, or stopped. The copy to the file comes right after
// the hashing, while the buffer is still in this processor's cache: the
// receiving thread, writing the same bytes before handing them on, took
// more than twice as long for the same copy, and it is the busier thread.
void qarn_background_digest::hash_queued(qarn_background_digest *self) {
  const char *bytes = nullptr;
  int32_t length = 0;
  while (self->queue_.take(&bytes, &length)) {
    qarn_sha256_update(&self->hash_, bytes, static_cast<uint64_t>(length));
    if (!self->copy(bytes, length)) {
      // The receiving would only fill a file that is already wrong.
      self->queue_.stop();
      return;
    }
    self->queue_.give_back();
  }
}

// copy writes the bytes to copy_to_, when there is one. Returns false when
// the file did not take them all.
bool qarn_background_digest::copy(const char *bytes, int32_t length) {
  if (copy_to_ == nullptr || length == 0) {
    return true;
  }
  if (std::fwrite(bytes, 1, static_cast<size_t>(length), copy_to_) == static_cast<size_t>(length)) {
    return true;
  }
  copy_failed_ = true;
  return false;
}

void qarn_background_digest::join_worker() {
  worker_.join();
  running_ = false;
  live_worker_count--;
}
