/*
 * Keeps the announced paths in order in paths_, the first sent_ of which are already written to
 * the kept connection. take removes the front path as each download begins, send_unsent writes the
 * following ones until QARN_DOWNLOAD_REQUESTS_AHEAD are out, and connection_lost resets sent_ so
 * the same paths go out again on the next connection. Bytes read ahead sit in one buffer allocated
 * on first use and freed by the destructor.
 */
#include "http/requests_ahead.h"

#include <cstdlib>
#include <cstring>

#include "http/message/http_data_processor.h"
#include "http/http_downloader.h"
#include "net/tcp_socket.h"

namespace {

// Only texts shorter than the bounded string's capacity are stored or compared, so a stored path
// or host stands for the whole text.
bool fits(const char *text) { return std::strlen(text) < static_cast<size_t>(QARN_BOUNDED_STRING_CAPACITY); }

}  // namespace

qarn_requests_ahead::~qarn_requests_ahead() { std::free(unread_); }

int qarn_requests_ahead::announce(const char *path) {
  if (count_ == QARN_DOWNLOAD_ANNOUNCED_MAX || !fits(path)) {
    return 0;
  }
  paths_[count_++].assign(path);
  return 1;
}

qarn_ahead_take qarn_requests_ahead::take(const char *host, const char *path, int ranged) {
  bool first = count_ > 0 && fits(path) && std::strcmp(paths_[0].text(), path) == 0;
  // For paths [a, b] with one request sent to host h, take(h, a, 0) removes a and leaves sent_ at
  // 0.
  if (first && sent_ > 0 && !ranged && fits(host) && std::strcmp(host_.text(), host) == 0) {
    pop_first();
    sent_--;
    return QARN_AHEAD_SENT;
  }
  if (sent_ > 0) {
    // Whatever was announced after it no longer follows in that order.
    count_ = 0;
    connection_lost();
    return QARN_AHEAD_DROP_CONNECTION;
  }
  // A download that was not announced may come before the announced ones,
  // as the first of a run does.
  if (first) {
    pop_first();
  }
  return QARN_AHEAD_NOT_SENT;
}

const char *qarn_requests_ahead::next_unsent() const {
  // Index sent_ is the first announced path not out yet.
  return sent_ < count_ && sent_ < QARN_DOWNLOAD_REQUESTS_AHEAD ? paths_[sent_].text() : nullptr;
}

int qarn_requests_ahead::send_unsent(qarn_tcp_socket &socket, const char *host, char *block, int wait_ms) {
  for (const char *path = next_unsent(); path != nullptr; path = next_unsent()) {
    qarn_http_data_processor_oline request;
    // A request head fits one block; one that does not goes in its turn.
    int32_t length = request.start_http_GET(host, path) ? request.get_tx_data(block, QARN_DOWNLOAD_BLOCK_LEN) : 0;
    if (length <= 0 || length == QARN_DOWNLOAD_BLOCK_LEN) {
      return 0;
    }
    int32_t written = 0;
    while (written < length) {
      int n = socket.nonblocking_write(block + written, length - written, wait_ms);
      if (n <= 0) {
        return written > 0 ? 1 : 0;
      }
      written += n;
    }
    if (sent_ == 0) {
      // host_ is recorded with the first request out and holds for every later one on that
      // connection.
      host_.assign(fits(host) ? host : "");
    }
    sent_++;
  }
  return 0;
}

int qarn_requests_ahead::keep_unread(const char *bytes, int32_t length) {
  if (length > QARN_DOWNLOAD_READ_LEN) {
    return 0;
  }
  if (unread_ == nullptr) {
    unread_ = static_cast<char *>(std::malloc(QARN_DOWNLOAD_READ_LEN));
    if (unread_ == nullptr) {
      return 0;
    }
  }
  // memmove, because |bytes| may be a tail of unread_ itself, as take_unread hands it out.
  std::memmove(unread_, bytes, static_cast<size_t>(length));
  unread_length_ = length;
  return 1;
}

int32_t qarn_requests_ahead::take_unread(const char **bytes) {
  int32_t length = unread_length_;
  *bytes = unread_;
  unread_length_ = 0;
  return length;
}

void qarn_requests_ahead::connection_lost() {
  sent_ = 0;
  unread_length_ = 0;
}

void qarn_requests_ahead::pop_first() {
  for (int32_t i = 1; i < count_; i++) {
    paths_[i - 1].assign(paths_[i].text());
  }
  count_--;
}
