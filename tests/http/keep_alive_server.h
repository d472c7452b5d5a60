// A server for the connection reuse tests: it listens on 127.0.0.1 and, on
// its own thread, accepts one connection after the other, each playing its
// own script: an answer for each request that comes over it, then an end.
// It records every request of every connection, so that a test sees which
// connection carried what.
#ifndef TORVANE_TESTS_HTTP_KEEP_ALIVE_SERVER_H
#define TORVANE_TESTS_HTTP_KEEP_ALIVE_SERVER_H

#include <string>
#include <thread>
#include <vector>

#include "tests/net/loopback_peer.h"

// How a connection ends after its last answer (and its unasked bytes).
enum class connection_end {
  close,             // an orderly close at once
  close_on_request,  // reads one more request, then closes without a byte of answer
  reset_on_request,  // reads one more request, then resets the connection
  reset,             // resets the connection at once, whatever it has not read
  wait_for_close,    // keeps the connection until the client closes it; what it
                     // sends meanwhile is recorded as one more request
};

struct connection_script {
  std::vector<std::string> answers;  // one per request, sent once its head is read
  connection_end end = connection_end::wait_for_close;
  int pause_ms = 0;     // after the last answer, before the unasked bytes and the end
  // Before reading the requests of each answer but the first, and so
  // before sending it: each answer comes in a read of its own, and a
  // client may write all it can meanwhile.
  int answer_pause_ms = 0;
  std::string unasked;  // sent after the pause: bytes no request asked for
  // For each answer, how many requests of the connection are read before
  // it goes out; more than one per answer demands requests sent ahead of
  // their turn (pipelining). Empty: one request, then its answer.
  std::vector<size_t> reads_before;
};

// The requests that each connection must have brought: per connection, the
// files whose requests it carried (|carried|), each made by |request_for|.
std::vector<std::vector<std::string>> requests_carrying(const std::vector<std::vector<int>> &carried,
                                                        std::string (*request_for)(int));

// Checks that file i + 1 holds body_of(i + 1) where its download returned 1
// (|results|), and nothing where it failed.
void expect_bodies(const std::vector<std::string> &bodies, const std::vector<int> &results,
                   std::string (*body_of)(int));

class keep_alive_server {
 public:
  // |receive_buffer_len| as for loopback_listener: above 0, a client
  // soon cannot write more to a connection that is not read.
  explicit keep_alive_server(std::vector<connection_script> connections, int receive_buffer_len = 0);
  // Waits for every script to end.
  ~keep_alive_server();
  keep_alive_server(const keep_alive_server &) = delete;
  keep_alive_server &operator=(const keep_alive_server &) = delete;

  bool is_listening() const { return listener_.is_listening(); }
  int port() const { return listener_.port(); }
  // finish waits for every script to end and returns the requests that
  // each accepted connection brought, in order.
  std::vector<std::vector<std::string>> finish();

 private:
  void run();
  void play(loopback_connection &connection, const connection_script &script, std::vector<std::string> &requests);

  loopback_listener listener_;
  std::vector<connection_script> connections_;
  std::vector<std::vector<std::string>> requests_;
  std::thread thread_;
};

#endif
