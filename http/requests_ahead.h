// qarn_requests_ahead: the requests a downloader sends on its kept
// connection before their turn (HTTP/1.1 pipelining), so that the answer to
// the next file is already on its way while the current one arrives. Over a
// long round trip one request at a time costs a round trip per file; with
// QARN_DOWNLOAD_REQUESTS_AHEAD more in flight a connection carries that many
// more files per round trip.
//
// The owner announces the paths it will download next, in order. Each
// exchange sends the announced requests that are not out yet after its own.
// A download whose path is the first announced one and was sent finds its
// answer on the way; any other download drops the connection together with
// every request sent on it, since their answers would come first.
//
// Bytes read past the end of an answer begin the answer to the next request
// sent: they wait here (at most one read's worth) for the next exchange. A
// connection that ends takes the sent requests with it; they count as
// announced again and go out on the next connection.
#ifndef TORVANE_HTTP_REQUESTS_AHEAD_H
#define TORVANE_HTTP_REQUESTS_AHEAD_H

#include <cstdint>

#include "support/bounded_string.h"

class qarn_tcp_socket;

// Requests that may be sent beyond the one whose answer is being read.
constexpr int32_t QARN_DOWNLOAD_REQUESTS_AHEAD = 3;
// Paths announced at once: those requests, and the next download's own,
// announced before it began.
constexpr int32_t QARN_DOWNLOAD_ANNOUNCED_MAX = QARN_DOWNLOAD_REQUESTS_AHEAD + 1;

// What take found for a download.
enum qarn_ahead_take : int32_t {
  QARN_AHEAD_NOT_SENT = 0,         // send the request as usual
  QARN_AHEAD_SENT = 1,             // its request is out on the kept connection
  QARN_AHEAD_DROP_CONNECTION = 2,  // answers to other requests come first
};

class qarn_requests_ahead {
 public:
  qarn_requests_ahead() = default;
  ~qarn_requests_ahead();
  qarn_requests_ahead(const qarn_requests_ahead &) = delete;
  qarn_requests_ahead &operator=(const qarn_requests_ahead &) = delete;

  // announce adds |path| to the paths downloaded after the current one.
  // Returns 1, or 0 when QARN_DOWNLOAD_ANNOUNCED_MAX are announced already
  // or the path does not fit (it is then simply not sent ahead).
  int announce(const char *path);

  // take is called as the download of |path| from |host| begins; a
  // download that asks for part of a resource (|ranged|) was never sent
  // ahead. The first announced path, when it is |path|, leaves the list.
  // Another download may come first while no request is out; once some
  // are, it drops them and every announced path.
  qarn_ahead_take take(const char *host, const char *path, int ranged);

  // send_unsent writes the announced requests that are not out yet to
  // |socket|, each composed as its download will compose it (through
  // |block|, QARN_DOWNLOAD_BLOCK_LEN bytes), waiting at most |wait_ms| for
  // room for each write. It stops at the first that cannot go out whole.
  // Returns 1 when one went out in part: the connection cannot carry
  // another exchange. Else 0.
  int send_unsent(qarn_tcp_socket &socket, const char *host, char *block, int wait_ms);
  // outstanding returns how many requests beyond the current are out.
  int32_t outstanding() const { return sent_; }

  // keep_unread stores |length| bytes read past the current answer. Returns
  // 1, or 0 when there is no memory for them (the connection must go).
  int keep_unread(const char *bytes, int32_t length);
  // take_unread hands the stored bytes over: |*bytes| points to them until
  // the next keep_unread, which may store a tail of them. Returns their
  // count; the store is empty afterwards.
  int32_t take_unread(const char **bytes);

  // connection_lost forgets what was sent and read ahead on the connection
  // that ended; the announced paths stay, to be sent again.
  void connection_lost();

 private:
  void pop_first();
  const char *next_unsent() const;

  qarn_bounded_string paths_[QARN_DOWNLOAD_ANNOUNCED_MAX];
  int32_t count_ = 0;  // announced paths, the first count_ of paths_
  int32_t sent_ = 0;   // the first sent_ of them are out on the connection
  qarn_bounded_string host_;  // the "Host:" of the requests out
  char *unread_ = nullptr;    // QARN_DOWNLOAD_READ_LEN bytes once needed
  int32_t unread_length_ = 0;
};

#endif
