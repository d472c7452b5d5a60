/*
 * Runs the scripted peer for the connection reuse tests on a thread started by the constructor.
 * That thread accepts one connection per script, in script order, and plays each one: it reads as
 * many request heads as the script demands before each answer, then sends any unasked bytes and
 * ends the connection the way the script says. Each connection's requests go into their own entry
 * of requests_. Only that thread writes requests_, and finish reads it only after joining the
 * thread.
 */
#include "tests/http/keep_alive_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "tests/http/scripted_server.h"

namespace {

constexpr int kBacklog = 4;
constexpr int kAcceptTimeoutMs = 10000;
// A connection waiting for its client's close is given up after this long
// without a byte.
constexpr int kWaitLimitMs = 20000;

}  // namespace

// Turns file numbers into the request heads the server should have recorded. For example, carried
// {{1, 2}, {3}} gives two connections: the first holds request_for(1) and request_for(2), the
// second request_for(3).
std::vector<std::vector<std::string>> requests_carrying(const std::vector<std::vector<int>> &carried,
                                                        std::string (*request_for)(int)) {
  std::vector<std::vector<std::string>> requests;
  for (const std::vector<int> &files : carried) {
    requests.emplace_back();
    for (int file : files) {
      requests.back().push_back(request_for(file));
    }
  }
  return requests;
}

// Bodies are indexed from file 1, so bodies[0] belongs to file 1. A result other than 1 expects an
// empty body, meaning no file was written and nothing reached the callback.
void expect_bodies(const std::vector<std::string> &bodies, const std::vector<int> &results,
                   std::string (*body_of)(int)) {
  ASSERT_EQ(bodies.size(), results.size());
  for (size_t i = 0; i < bodies.size(); i++) {
    int file = static_cast<int>(i) + 1;
    EXPECT_EQ(bodies[i], results[i] == 1 ? body_of(file) : "") << "file " << file;
  }
}

// The thread starts only if the listener is up; otherwise finish has nothing to join and returns
// no connections.
keep_alive_server::keep_alive_server(std::vector<connection_script> connections, int receive_buffer_len)
    : listener_(kBacklog, receive_buffer_len), connections_(std::move(connections)) {
  if (listener_.is_listening()) {
    thread_ = std::thread([this] { run(); });
  }
}

keep_alive_server::~keep_alive_server() { finish(); }

// Joining first means requests_ is read only after the server thread has stopped writing it. A
// second call (the destructor's) finds the thread unjoinable and returns at once.
std::vector<std::vector<std::string>> keep_alive_server::finish() {
  if (thread_.joinable()) {
    thread_.join();
  }
  return requests_;
}

void keep_alive_server::run() {
  for (const connection_script &script : connections_) {
    // If an accept times out, run ends, so later scripts are never played and requests_ has fewer
    // entries than there are scripts.
    loopback_connection connection = listener_.accept(kAcceptTimeoutMs);
    if (!connection.is_open()) {
      return;
    }
    requests_.emplace_back();
    play(connection, script, requests_.back());
  }
}

void keep_alive_server::play(loopback_connection &connection, const connection_script &script,
                             std::vector<std::string> &requests) {
  for (size_t i = 0; i < script.answers.size(); i++) {
    if (i > 0 && script.answer_pause_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(script.answer_pause_ms));
    }
    // needed counts all requests of this connection so far, not just those for this answer.
    // reads_before {1, 3} reads one head before the first answer and two more before the second.
    // The default i + 1 reads one per answer.
    size_t needed = i < script.reads_before.size() ? script.reads_before[i] : i + 1;
    while (requests.size() < needed) {
      std::string request = read_request_head(connection);
      if (request.empty()) {
        return;  // the client went away
      }
      requests.push_back(request);
    }
    if (!connection.send_all(script.answers[i])) {
      return;
    }
  }
  if (script.pause_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(script.pause_ms));
  }
  if (!script.unasked.empty() && !connection.send_all(script.unasked)) {
    return;
  }
  switch (script.end) {
    case connection_end::close:
      break;
    case connection_end::reset:
      connection.reset();
      break;
    // The extra request is recorded even though no answer follows, so a test can see that the
    // client used the connection before the server let it go.
    case connection_end::close_on_request:
    case connection_end::reset_on_request: {
      std::string request = read_request_head(connection);
      if (!request.empty()) {
        requests.push_back(request);
      }
      if (script.end == connection_end::reset_on_request) {
        connection.reset();
      }
      break;
    }
    case connection_end::wait_for_close: {
      // Everything the client sends until it closes, or until kWaitLimitMs passes without a byte,
      // is stored as a single entry.
      std::string more = connection.receive_until_closed(kWaitLimitMs);
      if (!more.empty()) {
        requests.push_back(more);
      }
      break;
    }
  }
  // Reached after every end, including the reset cases and after the extra request of
  // close_on_request.
  connection.close();
}
