// Connection reuse: one downloader with keep_connection fetches several
// files in a row from a server that plays a script per connection. Each
// case says which connection must carry which request, what every download
// returns and what is reported; a kept connection that the server let go
// must cost neither a failure nor a report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/http_downloader.h"
#include "tests/common/diagnostic_capture.h"
#include "tests/common/file_contents.h"
#include "tests/common/scratch_directory.h"
#include "tests/http/keep_alive_server.h"

namespace {

// The number of downloads per case; each case's results lists one entry for each.
constexpr int kFiles = 3;
constexpr int32_t kTestIdleMs = 5000;

std::string path_of(int file) { return "/file" + std::to_string(file); }
std::string body_of(int file) { return "the bytes of file " + std::to_string(file) + "\n"; }

// What the downloader sends for file |file| when it means to keep the
// connection: no "Connection: close".
std::string kept_request(int file) {
  // Compared byte for byte with what the server records, so header order and spacing must match
  // the downloader's request exactly.
  return "GET " + path_of(file) +
         " HTTP/1.1\r\n"
         "Host: 127.0.0.1\r\n"
         "Content-Length: 0\r\n"
         "Accept-Encoding: identity\r\n"
         "\r\n";
}

// The length comes from body_of. For file 1 the body "the bytes of file 1\n" has 20 bytes, so the
// head says "Content-Length: 20".
std::string with_length(const std::string &version, const std::string &headers, int file) {
  return version + " 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body_of(file).size()) +
         "\r\n\r\n" + body_of(file);
}
std::string ok(int file) { return with_length("HTTP/1.1", "", file); }
std::string ok_http_1_0(int file) { return with_length("HTTP/1.0", "", file); }
std::string ok_closing(int file) { return with_length("HTTP/1.1", "Connection: close\r\n", file); }
std::string ok_chunked(int file) {
  std::string body = body_of(file);
  char size[16];
  // Chunk sizes are hexadecimal: a 20-byte body becomes the size line "14". The zero-size chunk
  // and blank line after the body end the message.
  std::snprintf(size, sizeof(size), "%zx", body.size());
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body +
         "\r\n0\r\n\r\n";
}

// With reads_before left empty, each answer goes out after one more request head is read. The
// default end keeps the connection until the client closes it.
connection_script answering(std::vector<std::string> answers, connection_end end = connection_end::wait_for_close,
                            int pause_ms = 0, std::string unasked = "") {
  connection_script script;
  script.answers = std::move(answers);
  script.end = end;
  script.pause_ms = pause_ms;
  script.unasked = std::move(unasked);
  return script;
}

const char kClosedEarly[] =
    "Error in qarn_http_downloader::download(), connection closed before the response was complete.\n";
const char kIgnoredAfterResponse[] =
    "Warning in qarn_http_downloader::download(), ignoring bytes after the final response.\n";
// A whole response with a 4-byte body that no request asked for. It is appended to the first
// answer in one case and sent after a 50 ms pause in another. In both, the first connection must
// not carry requests 2 and 3.
const char kUnasked[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfake";

// carried lists, for each connection the server accepted, the files whose requests it read. A
// request that was sent again on a new connection therefore appears under both connections.
struct reuse_case {
  const char *name;
  std::vector<connection_script> connections;
  int pause_between_ms;                  // between one download and the next
  std::vector<int> results;              // of the downloads of files 1, 2, 3
  std::vector<std::vector<int>> carried;  // per connection: the files whose requests it brought
  std::string report;                    // everything printed
};

std::vector<reuse_case> reuse_cases() {
  // In the close_on_request case, each of the first two connections reads the next request and
  // closes without answering. Requests 2 and 3 are then sent again on a fresh connection, which
  // gives {{1, 2}, {2, 3}, {3}} with every result 1 and nothing reported. When the connection that
  // closes without an answer is a fresh one, the download fails: file 2 returns 0 and kClosedEarly
  // is reported.
  return {
      {"three answers with a length over one connection",
       {answering({ok(1), ok(2), ok(3)})}, 0, {1, 1, 1}, {{1, 2, 3}}, ""},
      {"three chunked answers over one connection",
       {answering({ok_chunked(1), ok_chunked(2), ok_chunked(3)})}, 0, {1, 1, 1}, {{1, 2, 3}}, ""},
      {"a server that closes after every answer",
       {answering({ok(1)}, connection_end::close), answering({ok(2)}, connection_end::close),
        answering({ok(3)}, connection_end::close)},
       0, {1, 1, 1}, {{1}, {2}, {3}}, ""},
      {"HTTP/1.0 answers on connections the server keeps open",
       {answering({ok_http_1_0(1)}), answering({ok_http_1_0(2)}), answering({ok_http_1_0(3)})},
       0, {1, 1, 1}, {{1}, {2}, {3}}, ""},
      {"answers that say Connection: close on connections the server keeps open",
       {answering({ok_closing(1)}), answering({ok_closing(2)}), answering({ok_closing(3)})},
       0, {1, 1, 1}, {{1}, {2}, {3}}, ""},
      {"a server that closes an idle kept connection",
       {answering({ok(1)}, connection_end::close, 50), answering({ok(2), ok(3)})},
       400, {1, 1, 1}, {{1}, {2, 3}}, ""},
      {"a server that closes a kept connection when the next request comes",
       {answering({ok(1)}, connection_end::close_on_request), answering({ok(2)}, connection_end::close_on_request),
        answering({ok(3)})},
       0, {1, 1, 1}, {{1, 2}, {2, 3}, {3}}, ""},
      {"a server that resets a kept connection when the next request comes",
       {answering({ok(1)}, connection_end::reset_on_request), answering({ok(2), ok(3)})},
       0, {1, 1, 1}, {{1, 2}, {2, 3}}, ""},
      {"a new connection closed without an answer still fails",
       {answering({ok(1)}, connection_end::close_on_request), answering({}, connection_end::close_on_request),
        answering({ok(3)})},
       0, {1, 0, 1}, {{1, 2}, {2}, {3}}, kClosedEarly},
      {"bytes after a whole answer",
       {answering({ok(1) + kUnasked}), answering({ok(2), ok(3)})},
       0, {1, 1, 1}, {{1}, {2, 3}}, kIgnoredAfterResponse},
      // An interim answer before the final one is passed over, and leaves
      // the connection fit for the next request.
      {"interim answers before the final ones",
       {answering({"HTTP/1.1 100 Continue\r\n\r\n" + ok(1), "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n" + ok(2),
                   ok(3)})},
       0, {1, 1, 1}, {{1, 2, 3}}, ""},
      // Two lengths leave the answer's end in doubt: it fails, and the
      // connection goes with it.
      {"two Content-Length headers that differ",
       {answering({ok(1), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + ok(2).substr(std::string("HTTP/1.1 200 OK\r\n").size())}),
        answering({ok(3)})},
       0, {1, 0, 1}, {{1, 2}, {3}},
       "Warning in qarn_http_data_processor_oline::header_line_parse(), got conflicting content lengths, line: "
       "Content-Length: " + std::to_string(body_of(2).size()) + "\n"
       "Error in qarn_http_downloader::download(), http data fetch failed.\n"},
      {"bytes that come unasked while the connection is idle",
       {answering({ok(1)}, connection_end::wait_for_close, 50, kUnasked), answering({ok(2), ok(3)})},
       400, {1, 1, 1}, {{1}, {2, 3}}, ""},
  };
}

// Each case runs twice: once writing to a destination file and once through data_callback.
enum class mode { file, callback };

// Appends each piece to the string given as context and returns 1 so the download goes on.
int collect(void *context, const char *bytes, int32_t length) {
  static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
  return 1;
}

class kept_connection_test : public diagnostic_capture_test {
 protected:
  scratch_directory scratch_;
};

TEST_F(kept_connection_test, each_request_goes_over_a_kept_connection_while_the_server_keeps_it) {
  for (const reuse_case &c : reuse_cases()) {
    for (mode how : {mode::file, mode::callback}) {
      SCOPED_TRACE(std::string(c.name) + (how == mode::file ? ", file mode" : ", data-callback mode"));
      // Each case and mode needs a fresh server, because a server plays each script only once.
      keep_alive_server server(c.connections);
      ASSERT_TRUE(server.is_listening());
      std::vector<int> results;
      std::vector<std::string> bodies;
      // The report covers everything from before the downloader is built until after its scope
      // ends, so output printed during its destruction is compared too.
      start_capture();
      {
        qarn_http_downloader downloader;
        downloader.keep_connection = 1;
        downloader.idle_timeout_ms = kTestIdleMs;
        std::string received;
        // Only callback mode sets data_callback, so file mode writes to destination.
        if (how == mode::callback) {
          downloader.data_callback = collect;
          downloader.callback_context = &received;
        }
        for (int file = 1; file <= kFiles; file++) {
          if (file > 1 && c.pause_between_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_between_ms));
          }
          // Cleared before each download so that bodies gets only this file's bytes in callback
          // mode.
          received.clear();
          EXPECT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1);
          std::string destination = scratch_.file("file" + std::to_string(file));
          // The scratch directory is shared by every case and both modes, so a stale file would
          // otherwise pass as a body.
          std::filesystem::remove(destination);  // left by an earlier case
          results.push_back(how == mode::file
                                ? downloader.download("127.0.0.1", path_of(file).c_str(), destination.c_str())
                                : downloader.download("127.0.0.1", path_of(file).c_str()));
          // A missing destination counts as an empty body, which is what expect_bodies requires
          // for a failed download.
          bodies.push_back(how == mode::file ? (std::filesystem::exists(destination) ? read_file(destination) : "")
                                             : received);
        }
      }
      std::string report = stop_capture();
      // finish blocks until every script has ended. A wait_for_close script ends only when the
      // client closes or after kWaitLimitMs without a byte, so this runs once the downloader's
      // scope is over.
      EXPECT_EQ(server.finish(), requests_carrying(c.carried, kept_request));
      EXPECT_EQ(results, c.results);
      EXPECT_EQ(report, c.report);
      expect_bodies(bodies, c.results, body_of);
    }
  }
}

// A connection kept to one port never carries a request for another port
// of the same host: the next download goes to the server it names.
TEST_F(kept_connection_test, a_connection_kept_to_one_port_is_never_used_for_another) {
  // The first server has two scripts because downloads 1 and 3 must each arrive on a connection of
  // their own; download 2 goes to the other port in between.
  keep_alive_server first({answering({ok(1)}), answering({ok(3)})});
  keep_alive_server second({answering({ok(2)})});
  ASSERT_TRUE(first.is_listening());
  ASSERT_TRUE(second.is_listening());
  // With equal ports the two servers could not be told apart and the test would prove nothing.
  ASSERT_NE(first.port(), second.port());
  start_capture();
  std::vector<int> results;
  std::vector<std::string> bodies;
  {
    qarn_http_downloader downloader;
    downloader.keep_connection = 1;
    downloader.idle_timeout_ms = kTestIdleMs;
    std::string received;
    downloader.data_callback = collect;
    downloader.callback_context = &received;
    // Downloads 1, 2 and 3 go to the first, second and first port in that order.
    const int ports[] = {first.port(), second.port(), first.port()};
    for (int file = 1; file <= kFiles; file++) {
      received.clear();
      EXPECT_EQ(downloader.set_connection("127.0.0.1", ports[file - 1], 0), 1);
      results.push_back(downloader.download("127.0.0.1", path_of(file).c_str()));
      bodies.push_back(received);
    }
  }
  EXPECT_EQ(stop_capture(), "");
  EXPECT_EQ(results, (std::vector<int>{1, 1, 1}));
  // Files 1 and 3 on separate connections show that the first connection was not reused after
  // download 2 went elsewhere.
  EXPECT_EQ(first.finish(), requests_carrying({{1}, {3}}, kept_request));
  EXPECT_EQ(second.finish(), requests_carrying({{2}}, kept_request));
  expect_bodies(bodies, results, body_of);
}

// Without keep_connection every download has a connection of its own, which
// it asks the server to close.
TEST_F(kept_connection_test, without_the_setting_every_download_closes_its_connection) {
  // Two scripts because each download should bring its own connection; both stay open until the
  // client closes.
  keep_alive_server server({answering({ok(1)}), answering({ok(2)})});
  ASSERT_TRUE(server.is_listening());
  start_capture();
  {
    qarn_http_downloader downloader;
    std::string received;
    downloader.data_callback = collect;
    downloader.callback_context = &received;
    for (int file = 1; file <= 2; file++) {
      EXPECT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1);
      EXPECT_EQ(downloader.download("127.0.0.1", path_of(file).c_str()), 1);
      // The socket is unconnected right after each download, so no connection outlives it.
      EXPECT_EQ(downloader.tcp_socket.state, QARN_SOCKET_STATE_UNCONNECTED);
    }
  }
  EXPECT_EQ(stop_capture(), "");
  std::vector<std::vector<std::string>> requests = server.finish();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t i = 0; i < requests.size(); i++) {
    ASSERT_EQ(requests[i].size(), 1u);
    std::string expected = kept_request(static_cast<int>(i) + 1);
    // expected.size() - 2 is the position of the blank line's "\r\n", so "Connection: close" is
    // inserted as the last header, after "Accept-Encoding: identity".
    expected.insert(expected.size() - 2, "Connection: close\r\n");
    EXPECT_EQ(requests[i][0], expected);
  }
}

}  // namespace
