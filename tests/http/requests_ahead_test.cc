// Requests sent ahead (pipelining): a downloader that keeps its connection
// and knows the files it downloads next sends their requests before their
// turn. The server of each case reads several requests before it answers
// one, which only a client that sent them ahead passes; the cases
// say which connection carried which request, what every download returns
// and what is reported. A connection that ends with requests still out
// costs neither a failure nor a report: they go out again on the next one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
#include "tests/net/loopback_peer.h"

namespace {

constexpr int kFiles = 6;
constexpr int32_t kTestIdleMs = 5000;
// Short enough that a download no answer comes to ends soon.
constexpr int32_t kShortIdleMs = 300;
// Requests out at once: the current one and those ahead of it.
constexpr size_t kInFlight = 1 + QARN_DOWNLOAD_REQUESTS_AHEAD;

std::string path_of(int file) { return "/file" + std::to_string(file); }
// Bodies of different lengths, so that an answer taken for another's
// shows.
std::string body_of(int file) { return "the bytes of file " + std::string(static_cast<size_t>(file), '+') + "\n"; }

std::string request_for(int file) {
  return "GET " + path_of(file) +
         " HTTP/1.1\r\n"
         "Host: 127.0.0.1\r\n"
         "Content-Length: 0\r\n"
         "Accept-Encoding: identity\r\n"
         "\r\n";
}

std::string answer(int file, const std::string &headers = "", const std::string &version = "HTTP/1.1") {
  return version + " 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body_of(file).size()) +
         "\r\n\r\n" + body_of(file);
}
std::string chunked_answer(int file) {
  std::string body = body_of(file);
  char size[16];
  std::snprintf(size, sizeof(size), "%zx", body.size());
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body +
         "\r\n0\r\n\r\n";
}

// A connection that answers |files| in order, each answer made by |make|
// and sent once |reads_before| (one count per answer) requests are read.
connection_script pipelined(std::vector<int> files, std::vector<size_t> reads_before, connection_end end,
                            std::string (*make)(int) = [](int file) { return answer(file); }) {
  connection_script script;
  for (int file : files) {
    script.answers.push_back(make(file));
  }
  script.reads_before = std::move(reads_before);
  script.end = end;
  return script;
}

const char kClosedEarly[] =
    "Error in qarn_http_downloader::download(), connection closed before the response was complete.\n";

struct ahead_case {
  const char *name;
  std::vector<connection_script> connections;
  std::vector<int> results;               // of the downloads of files 1 to kFiles
  std::vector<std::vector<int>> carried;  // per connection: the requests the server read
  std::string report;
};

std::vector<int> files(int first, int last) {
  std::vector<int> list;
  for (int file = first; file <= last; file++) {
    list.push_back(file);
  }
  return list;
}

// A new connection carries one request until its first answer shows that
// the server keeps it; from the second download on, kInFlight requests are
// out: the second answer needs 1 + kInFlight requests, and every later one
// all of them.
const std::vector<size_t> kReadsOfSix = {1, 1 + kInFlight, kFiles, kFiles, kFiles, kFiles};

std::vector<ahead_case> ahead_cases() {
  std::vector<int> all_ok(kFiles, 1);
  std::vector<int> third_cut = all_ok;
  third_cut[2] = 0;
  // The third answer comes with the second, before its download began.
  connection_script two_at_once = pipelined({2, 4, 5, 6}, {1 + kInFlight, kFiles, kFiles, kFiles},
                                            connection_end::wait_for_close);
  two_at_once.answers[0] += answer(3);
  two_at_once.answers.insert(two_at_once.answers.begin(), answer(1));
  two_at_once.reads_before.insert(two_at_once.reads_before.begin(), 1);
  // After the second answer the server lets the connection go with the
  // requests for files 3 to 5 still out: they go again on a new one.
  connection_script then_new = pipelined(files(3, kFiles), {1, kInFlight, kInFlight, kInFlight},
                                         connection_end::wait_for_close);
  auto second_answer_ends = [](std::string (*make)(int), connection_end end) {
    return pipelined({1, 2}, {1, 1 + kInFlight}, end, make);
  };
  // The third answer breaks off in the middle of its body. The server reads
  // the request sent with the third download before it closes, so that the
  // close is an orderly one, not a reset over unread bytes.
  connection_script cut_in_third = pipelined({1, 2}, {1, 1 + kInFlight}, connection_end::close_on_request);
  cut_in_third.unasked = answer(3).substr(0, answer(3).size() - 5);
  // The answer that says Connection: close comes with the first bytes of
  // the next one: those bytes answer a request on a connection that is
  // gone, and must never begin an answer on the next connection.
  connection_script closing_with_more = second_answer_ends(
      [](int file) { return answer(file, file == 2 ? "Connection: close\r\n" : ""); }, connection_end::close);
  closing_with_more.answers[1] += answer(3).substr(0, answer(3).size() - 5);
  // Each answer of the next connection in a read of its own, so that no
  // bytes read with one of them take the place of what the closed
  // connection left.
  connection_script then_new_one_by_one = then_new;
  then_new_one_by_one.answer_pause_ms = 100;
  return {
      {"every request of a connection out before its answer",
       {pipelined(files(1, kFiles), kReadsOfSix, connection_end::wait_for_close)}, all_ok, {files(1, kFiles)}, ""},
      {"chunked answers", {pipelined(files(1, kFiles), kReadsOfSix, connection_end::wait_for_close, chunked_answer)},
       all_ok, {files(1, kFiles)}, ""},
      {"two answers in one write", {two_at_once}, all_ok, {files(1, kFiles)}, ""},
      {"a server that closes with requests out",
       {second_answer_ends([](int file) { return answer(file); }, connection_end::close), then_new}, all_ok,
       {files(1, 5), files(3, kFiles)}, ""},
      {"an answer that says Connection: close with requests out",
       {second_answer_ends([](int file) { return answer(file, file == 2 ? "Connection: close\r\n" : ""); },
                           connection_end::wait_for_close),
        then_new},
       all_ok, {files(1, 5), files(3, kFiles)}, ""},
      {"an answer that says Connection: close and brings bytes of the next", {closing_with_more, then_new_one_by_one},
       all_ok,
       {files(1, 5), files(3, kFiles)}, ""},
      {"an HTTP/1.0 answer with requests out",
       {second_answer_ends([](int file) { return answer(file, "", file == 2 ? "HTTP/1.0" : "HTTP/1.1"); },
                           connection_end::wait_for_close),
        then_new},
       all_ok, {files(1, 5), files(3, kFiles)}, ""},
      // The third answer had begun: its download fails, as it would have
      // alone; the rest go out again.
      {"a connection that ends inside an answer to a request sent ahead",
       {cut_in_third, pipelined(files(4, kFiles), {1, 3, 3}, connection_end::wait_for_close)}, third_cut,
       {files(1, kFiles), files(4, kFiles)}, kClosedEarly},
  };
}

class requests_ahead_test : public diagnostic_capture_test {
 protected:
  // Downloads files 1 to kFiles in order, announcing each file as soon as
  // it is among the next QARN_DOWNLOAD_REQUESTS_AHEAD, as the updater's
  // helpers do. Returns the results; |bodies| gets what each file holds.
  std::vector<int> download_all(qarn_http_downloader &downloader, int port, std::vector<std::string> &bodies) {
    std::vector<int> results;
    int announced = 1;
    for (int file = 1; file <= kFiles; file++) {
      while (announced < kFiles && announced < file + QARN_DOWNLOAD_REQUESTS_AHEAD) {
        EXPECT_EQ(downloader.announce(path_of(++announced).c_str()), 1);
      }
      results.push_back(download_one(downloader, port, file));
      bodies.push_back(contents_of(file));
    }
    return results;
  }

  int download_one(qarn_http_downloader &downloader, int port, int file) {
    EXPECT_EQ(downloader.set_connection("127.0.0.1", port, 0), 1);
    std::filesystem::remove(destination(file));
    return downloader.download("127.0.0.1", path_of(file).c_str(), destination(file).c_str());
  }

  std::string destination(int file) { return scratch_.file("file" + std::to_string(file)); }
  std::string contents_of(int file) {
    return std::filesystem::exists(destination(file)) ? read_file(destination(file)) : "";
  }

  scratch_directory scratch_;
};

TEST_F(requests_ahead_test, announced_requests_go_out_before_their_turn_and_survive_the_connection) {
  for (const ahead_case &c : ahead_cases()) {
    SCOPED_TRACE(c.name);
    keep_alive_server server(c.connections);
    ASSERT_TRUE(server.is_listening());
    std::vector<int> results;
    std::vector<std::string> bodies;
    start_capture();
    {
      qarn_http_downloader downloader;
      downloader.keep_connection = 1;
      downloader.idle_timeout_ms = kTestIdleMs;
      results = download_all(downloader, server.port(), bodies);
    }
    std::string report = stop_capture();
    EXPECT_EQ(server.finish(), requests_carrying(c.carried, request_for));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(report, c.report);
    expect_bodies(bodies, c.results, body_of);
  }
}

// A download that is not the announced next one must not take the answer
// to another request for its own: the connection goes, with the requests
// on it, and the download goes out on a new one.
// The path it skipped is never asked for again on the next connection:
// nothing that was announced before follows in that order any more.
TEST_F(requests_ahead_test, a_download_out_of_the_announced_order_gets_its_own_answer) {
  keep_alive_server server({pipelined({1, 2}, {1, 3}, connection_end::wait_for_close),
                            pipelined({4, 5}, {1, 2}, connection_end::wait_for_close)});
  ASSERT_TRUE(server.is_listening());
  start_capture();
  {
    qarn_http_downloader downloader;
    downloader.keep_connection = 1;
    downloader.idle_timeout_ms = kTestIdleMs;
    ASSERT_EQ(downloader.announce(path_of(2).c_str()), 1);
    ASSERT_EQ(downloader.announce(path_of(3).c_str()), 1);
    EXPECT_EQ(download_one(downloader, server.port(), 1), 1);
    EXPECT_EQ(download_one(downloader, server.port(), 2), 1);  // the request for 3 goes with it
    EXPECT_EQ(download_one(downloader, server.port(), 4), 1);
    EXPECT_EQ(download_one(downloader, server.port(), 5), 1);  // on a kept connection, with nothing ahead
  }
  EXPECT_EQ(stop_capture(), "");
  EXPECT_EQ(server.finish(), requests_carrying({{1, 2, 3}, {4, 5}}, request_for));
  EXPECT_EQ(contents_of(1), body_of(1));
  EXPECT_EQ(contents_of(2), body_of(2));
  EXPECT_EQ(contents_of(4), body_of(4));
  EXPECT_EQ(contents_of(5), body_of(5));
}

// However many paths are announced, a server that reads every request and
// answers none sees the current request and QARN_DOWNLOAD_REQUESTS_AHEAD
// more, never another.
TEST_F(requests_ahead_test, a_silent_server_sees_at_most_the_requests_ahead_and_the_current_one) {
  connection_script answers_one = pipelined({1}, {1}, connection_end::wait_for_close);
  keep_alive_server server({answers_one});
  ASSERT_TRUE(server.is_listening());
  start_capture();
  {
    qarn_http_downloader downloader;
    downloader.keep_connection = 1;
    downloader.idle_timeout_ms = kShortIdleMs;
    EXPECT_EQ(download_one(downloader, server.port(), 1), 1);
    // The download of file 2 was never announced: it may come first, and
    // every announced path waits to go out after it.
    int announced = 0;
    for (int file = 3; file <= kFiles; file++) {
      announced += downloader.announce(path_of(file).c_str());
    }
    EXPECT_EQ(announced, QARN_DOWNLOAD_ANNOUNCED_MAX);
    EXPECT_EQ(download_one(downloader, server.port(), 2), 0);
  }
  stop_capture();
  std::string sent_after_first;
  for (int file = 2; file <= 2 + QARN_DOWNLOAD_REQUESTS_AHEAD; file++) {
    sent_after_first += request_for(file);
  }
  EXPECT_EQ(server.finish(), (std::vector<std::vector<std::string>>{{request_for(1), sent_after_first}}));
}

// A download that asks for the rest of a file, or goes to another Host:,
// never takes the answer to the request that went ahead for its path: that
// answer is to another question. It goes out anew, as its own.
TEST_F(requests_ahead_test, a_ranged_or_other_host_download_never_takes_an_answer_asked_ahead) {
  const std::string kept_bytes = body_of(3).substr(0, 7);
  const std::string rest = body_of(3).substr(7);
  const std::string whole_length = std::to_string(body_of(3).size());
  // The answer to the request sent ahead for file 3: other bytes of the
  // same length, which only a download that took it would hold.
  const std::string wrong_3 = "HTTP/1.1 200 OK\r\nContent-Length: " + whole_length + "\r\n\r\n" +
                              std::string(body_of(3).size(), 'W');
  struct other_question {
    const char *name;
    bool ranged;
    const char *host;
    std::string answer;   // to the download's own request
    std::string request;  // the download's own request
  };
  const other_question cases[] = {
      {"a resumed download", true, "127.0.0.1",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 7-" + std::to_string(body_of(3).size() - 1) + "/" +
           whole_length + "\r\nContent-Length: " + std::to_string(rest.size()) + "\r\n\r\n" + rest,
       "GET /file3 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=7-\r\nContent-Length: 0\r\n"
       "Accept-Encoding: identity\r\n\r\n"},
      {"a download for another host", false, "other.example", answer(3),
       "GET /file3 HTTP/1.1\r\nHost: other.example\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
  };
  for (const other_question &c : cases) {
    SCOPED_TRACE(c.name);
    connection_script first = pipelined({1, 2}, {1, 3}, connection_end::wait_for_close);
    first.answers.push_back(wrong_3);
    first.reads_before.push_back(3);
    connection_script second;
    second.answers = {c.answer};
    keep_alive_server server({first, second});
    ASSERT_TRUE(server.is_listening());
    std::filesystem::remove(destination(3));
    if (c.ranged) {
      write_file(destination(3), kept_bytes);
    }
    start_capture();
    {
      qarn_http_downloader downloader;
      downloader.keep_connection = 1;
      downloader.idle_timeout_ms = kTestIdleMs;
      EXPECT_EQ(download_one(downloader, server.port(), 1), 1);
      ASSERT_EQ(downloader.announce(path_of(2).c_str()), 1);
      ASSERT_EQ(downloader.announce(path_of(3).c_str()), 1);
      EXPECT_EQ(download_one(downloader, server.port(), 2), 1);  // the request for 3 goes with it
      if (c.ranged) {
        downloader.resume_offset = static_cast<int64_t>(kept_bytes.size());
        downloader.resource_length = static_cast<int64_t>(body_of(3).size());
      }
      EXPECT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1);
      EXPECT_EQ(downloader.download(c.host, path_of(3).c_str(), destination(3).c_str()), 1);
    }
    stop_capture();
    std::vector<std::vector<std::string>> carried = server.finish();
    ASSERT_EQ(carried.size(), 2u);
    EXPECT_EQ(carried[0], (std::vector<std::string>{request_for(1), request_for(2), request_for(3)}));
    EXPECT_EQ(carried[1], std::vector<std::string>{c.request});
    EXPECT_EQ(contents_of(3), body_of(3));
  }
}

// A request sent ahead that went out only in part (the server stopped
// reading, and the wait for room ran out) leaves half a request on the
// connection: the answer being read is still whole, but the connection
// carries no further request, and the next download goes out on a new one.
TEST_F(requests_ahead_test, a_request_sent_ahead_in_part_ends_the_connection) {
  // Request heads about as long as they may be, so that a few of them fill
  // what a server that reads little lets a client write.
  constexpr size_t kLongPath = 5800;
  constexpr int kReceiveBuffer = 2048;
  constexpr int kSendBuffer = 4096;
  constexpr int kServerPauseMs = 1500;
  auto long_path = [](int file) { return path_of(file) + "/" + std::string(kLongPath, 'p'); };
  connection_script first = pipelined({1, 2}, {1, 2}, connection_end::wait_for_close);
  first.answer_pause_ms = kServerPauseMs;
  keep_alive_server server({first, pipelined({3}, {1}, connection_end::wait_for_close)}, kReceiveBuffer);
  ASSERT_TRUE(server.is_listening());
  // A cancellation that never comes: each wait for room in the socket
  // lasts QARN_DOWNLOAD_CANCEL_POLL_MS instead of the write time-out.
  const std::atomic<bool> never{false};
  std::vector<int> results;
  start_capture();
  {
    qarn_http_downloader downloader;
    downloader.keep_connection = 1;
    downloader.idle_timeout_ms = kTestIdleMs;
    downloader.cancel = &never;
    for (int file = 1; file <= 3; file++) {
      if (file == 2) {
        limit_send_buffer(downloader.tcp_socket.net.handle, kSendBuffer);
        for (int ahead = 3; ahead <= 2 + QARN_DOWNLOAD_REQUESTS_AHEAD; ahead++) {
          EXPECT_EQ(downloader.announce(long_path(ahead).c_str()), 1);
        }
      }
      EXPECT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1);
      std::filesystem::remove(destination(file));
      results.push_back(downloader.download("127.0.0.1", long_path(file).c_str(), destination(file).c_str()));
    }
  }
  stop_capture();
  EXPECT_EQ(results, (std::vector<int>{1, 1, 1}));
  std::vector<std::vector<std::string>> carried = server.finish();
  ASSERT_EQ(carried.size(), 2u);
  ASSERT_EQ(carried[1].size(), 1u);
  EXPECT_EQ(carried[1][0].rfind("GET " + long_path(3) + " HTTP/1.1\r\n", 0), 0u);
  for (int file = 1; file <= 3; file++) {
    EXPECT_EQ(contents_of(file), body_of(file)) << "file " << file;
  }
}

// An answer to a request sent ahead that arrived whole before the server
// reset the connection (as a server does at its limit of requests, with
// more requests unread) is the answer: it is not asked for again.
TEST_F(requests_ahead_test, a_whole_answer_read_before_the_connection_ended_is_used) {
  constexpr int kResetAfterMs = 100;
  constexpr int kPauseBeforeThirdMs = 400;
  connection_script first = pipelined({1, 2}, {1, 1 + kInFlight}, connection_end::reset);
  first.answers[1] += answer(3, "Connection: close\r\n");
  first.pause_ms = kResetAfterMs;
  keep_alive_server server({first, pipelined({4, 5, 6}, {1, 3, 3}, connection_end::wait_for_close)});
  ASSERT_TRUE(server.is_listening());
  std::vector<int> results;
  start_capture();
  {
    qarn_http_downloader downloader;
    downloader.keep_connection = 1;
    downloader.idle_timeout_ms = kTestIdleMs;
    int announced = 1;
    for (int file = 1; file <= kFiles; file++) {
      while (announced < kFiles && announced < file + QARN_DOWNLOAD_REQUESTS_AHEAD) {
        EXPECT_EQ(downloader.announce(path_of(++announced).c_str()), 1);
      }
      if (file == 3) {
        // The reset has come by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseBeforeThirdMs));
      }
      results.push_back(download_one(downloader, server.port(), file));
    }
  }
  stop_capture();
  EXPECT_EQ(results, std::vector<int>(kFiles, 1));
  std::vector<std::vector<std::string>> carried = server.finish();
  ASSERT_EQ(carried.size(), 2u);
  EXPECT_EQ(carried[1], (std::vector<std::string>{request_for(4), request_for(5), request_for(6)}));
  for (int file = 1; file <= kFiles; file++) {
    EXPECT_EQ(contents_of(file), body_of(file)) << "file " << file;
  }
}

// Without keep_connection nothing is announced, and every request waits
// for its turn.
TEST_F(requests_ahead_test, a_downloader_that_closes_its_connections_sends_nothing_ahead) {
  qarn_http_downloader downloader;
  EXPECT_EQ(downloader.announce(path_of(2).c_str()), 0);
}

}  // namespace
