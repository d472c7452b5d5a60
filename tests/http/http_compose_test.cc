#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "http/message/http_cookie.h"
#include "http/message/http_data_processor.h"
#include "http_test_support.h"
#include "tests/common/diagnostic_capture.h"

namespace {

using http_test::drain_tx;
using processor_setup = std::function<void(qarn_http_data_processor_oline &)>;

void no_setup(qarn_http_data_processor_oline &) {}

struct get_case {
  const char *name;
  processor_setup setup;
  const char *host;
  const char *path;
  std::string expected;
};

class compose_test : public diagnostic_capture_test {};

TEST_F(compose_test, get_requests_byte_for_byte) {
  const get_case cases[] = {
      {"downloader settings",
       [](qarn_http_data_processor_oline &p) { p.close_requested = 1; },
       "updates.example", "/torvane/manifest.lst.z",
       "GET /torvane/manifest.lst.z HTTP/1.1\r\nHost: updates.example\r\nContent-Length: 0\r\n"
       "Accept-Encoding: identity\r\nConnection: close\r\n\r\n"},
      {"empty path is the root", no_setup, "h", "",
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
      {"missing path is the root", no_setup, "h", nullptr,
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
      {"no slash is added and a space is encoded", no_setup, "h", "a b",
       "GET a%20b HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
      {"printable bytes travel unchanged", no_setup, "h", "/x=1&z;f+~!$'()*,:@[]\\^`{|}",
       "GET /x=1&z;f+~!$'()*,:@[]\\^`{|} HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: "
       "identity\r\n\r\n"},
      {"control and high bytes are encoded in lower case", no_setup, "h", "/\x01\x7f\xe9\xff\t",
       "GET /%01%7f%e9%ff%09 HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
      {"missing host", no_setup, nullptr, "/",
       "GET / HTTP/1.1\r\nHost: (null)\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
      {"host with a port is written as given", no_setup, "127.0.0.1:8080", "/",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
      {"HTTP/1.0 forces the close", [](qarn_http_data_processor_oline &p) { p.force_http_1_0 = 1; }, "h", "/",
       "GET / HTTP/1.0\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n"},
      {"an old peer forces the close", [](qarn_http_data_processor_oline &p) { p.peer_version = 10; }, "h", "/",
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n"},
      {"user with empty password",
       [](qarn_http_data_processor_oline &p) { std::strcpy(p.auth_user, "user"); }, "h", "/",
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAuthorization: Basic dXNlcjo=\r\n"
       "Accept-Encoding: identity\r\n\r\n"},
      {"password without user",
       [](qarn_http_data_processor_oline &p) { std::strcpy(p.auth_password, "pw"); }, "h", "/",
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAuthorization: Basic OnB3\r\n"
       "Accept-Encoding: identity\r\n\r\n"},
      {"user and password",
       [](qarn_http_data_processor_oline &p) {
         std::strcpy(p.auth_user, "Aladdin");
         std::strcpy(p.auth_password, "open sesame");
       },
       "h", "/",
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
       "Accept-Encoding: identity\r\n\r\n"},
      {"expect continue and close",
       [](qarn_http_data_processor_oline &p) {
         p.send_expect_100 = 1;
         p.close_requested = 1;
       },
       "h", "/",
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\nExpect: 100-continue\r\n"
       "Connection: close\r\n\r\n"},
      {"a resume asks for the rest from its offset",
       [](qarn_http_data_processor_oline &p) { p.tx_range_from = 1048576; }, "h", "/",
       "GET / HTTP/1.1\r\nHost: h\r\nRange: bytes=1048576-\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
      {"offsets beyond 32 bits are written whole",
       [](qarn_http_data_processor_oline &p) { p.tx_range_from = 5000000000LL; }, "h", "/",
       "GET / HTTP/1.1\r\nHost: h\r\nRange: bytes=5000000000-\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
      {"an offset of 0 is still a range",
       [](qarn_http_data_processor_oline &p) { p.tx_range_from = 0; }, "h", "/",
       "GET / HTTP/1.1\r\nHost: h\r\nRange: bytes=0-\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
      {"chunking allowed changes nothing without a body",
       [](qarn_http_data_processor_oline &p) { p.allow_chunked_tx = 1; }, "h", "/",
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
      {"outgoing cookies follow the common headers",
       [](qarn_http_data_processor_oline &p) {
         std::strcpy(p.cookie_prefix, "s_");
         qarn_http_cookie::add_cookie(&p.tx_cookies, "lang", "en", "", 300, 1);
         qarn_http_cookie::add_cookie(&p.tx_cookies, "id", "7", "example.org", 60, 0);
       },
       "h", "/",
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n"
       "Set-Cookie: s_id=7; Domain=example.org; Path=/; Max-Age=60; HttpOnly\r\n"
       "Set-Cookie: s_lang=en; Domain=; Path=/; Max-Age=300; HttpOnly; Secure\r\n\r\n"},
  };
  for (const get_case &c : cases) {
    SCOPED_TRACE(c.name);
    qarn_http_data_processor_oline processor;
    c.setup(processor);
    ASSERT_EQ(processor.start_http_GET(c.host, c.path), 1);
    EXPECT_EQ(processor.awaiting_response(), 1);
    EXPECT_STREQ(processor.sent_method(), "GET");
    int32_t last = 1;
    EXPECT_EQ(drain_tx(processor, &last), c.expected);
    EXPECT_EQ(last, 0);
    const bool closes = c.expected.find("Connection: close") != std::string::npos;
    EXPECT_EQ(processor.close_after_rx(), closes ? 1 : 0);
  }
}

// The request line of a file name: every byte of the name is the name's,
// none starts an escape, a query or a fragment.
TEST_F(compose_test, paths_are_percent_encoded_to_name_one_resource) {
  const std::pair<const char *, const char *> cases[] = {
      {"/torvane/100%.txt", "/torvane/100%25.txt"},
      {"/torvane/a#b.txt", "/torvane/a%23b.txt"},
      {"/torvane/what?.txt", "/torvane/what%3f.txt"},
      {"/torvane/music/theme#2.ogg", "/torvane/music/theme%232.ogg"},
      {"/%41?x=1#top", "/%2541%3fx=1%23top"},
      {"/%%##??", "/%25%25%23%23%3f%3f"},
      {"/a b%20c", "/a%20b%2520c"},
      {"/plain-name_1.2~", "/plain-name_1.2~"},
      {"/\x7f\x80\xe9%", "/%7f%80%e9%25"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    qarn_http_data_processor_oline processor;
    ASSERT_EQ(processor.start_http_GET("h", c.first), 1);
    const std::string request = drain_tx(processor, nullptr);
    const std::string first_line = request.substr(0, request.find("\r\n"));
    EXPECT_EQ(first_line, std::string("GET ") + c.second + " HTTP/1.1");
  }
}

TEST_F(compose_test, request_is_handed_out_in_small_blocks_in_order) {
  qarn_http_data_processor_oline processor;
  processor.close_requested = 1;
  ASSERT_EQ(processor.start_http_GET("h", "/p"), 1);
  EXPECT_EQ(drain_tx(processor, nullptr, 3),
            "GET /p HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n");
}

TEST_F(compose_test, close_requested_blocks_a_second_request_until_notify_close) {
  qarn_http_data_processor_oline processor;
  http_test::recorder events;
  events.install(processor);
  processor.close_requested = 1;
  ASSERT_EQ(processor.start_http_GET("h", "/a"), 1);
  drain_tx(processor, nullptr);
  start_capture();
  EXPECT_EQ(processor.start_http_GET("h", "/b"), 0);
  EXPECT_EQ(stop_capture(), "");
  EXPECT_EQ(drain_tx(processor, nullptr), "");

  processor.notify_close();
  EXPECT_EQ(events.events, "close\n");
  EXPECT_EQ(processor.close_after_rx(), 0);
  EXPECT_EQ(processor.close_requested, 0);
  ASSERT_EQ(processor.start_http_GET("h", "/b"), 1);
  EXPECT_EQ(drain_tx(processor, nullptr),
            "GET /b HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n");
}

TEST_F(compose_test, unfinished_outgoing_body_refuses_new_messages_with_a_report) {
  struct refusal {
    const char *operation;
    std::function<int(qarn_http_data_processor_oline &)> start;
  };
  const refusal refusals[] = {
      {"start_http_GET", [](qarn_http_data_processor_oline &p) { return p.start_http_GET("h", "/"); }},
      {"send_response_100", [](qarn_http_data_processor_oline &p) { return p.send_response_100(); }},
      {"send_response_400", [](qarn_http_data_processor_oline &p) { return p.send_response_400("x"); }},
  };
  for (const refusal &r : refusals) {
    SCOPED_TRACE(r.operation);
    qarn_http_data_processor_oline processor;
    processor.tx_body_remaining = 5;
    start_capture();
    EXPECT_EQ(r.start(processor), 0);
    EXPECT_EQ(stop_capture(), std::string("Error in qarn_http_data_processor_oline, attempt to '") + r.operation +
                                  "' without completing previous message.\n");
    processor.tx_body_remaining = 0;
    EXPECT_EQ(drain_tx(processor, nullptr), "");
  }
}

// A head is refused only when it does not fit: one that uses the last
// character of its 5999 goes out whole and without a report.
TEST_F(compose_test, heads_up_to_5999_characters_are_sent_longer_ones_refused) {
  const std::string head_start = "GET /";
  const std::string head_end = " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n";
  struct length_case {
    size_t head_length;
    bool sent;
  };
  const length_case cases[] = {{5998, true}, {5999, true}, {6000, false}, {6001, false}};
  for (const length_case &c : cases) {
    SCOPED_TRACE(c.head_length);
    const std::string path = "/" + std::string(c.head_length - head_start.size() - head_end.size(), 'p');
    const std::string head = head_start + path.substr(1) + head_end;
    ASSERT_EQ(head.size(), c.head_length);
    qarn_http_data_processor_oline processor;
    start_capture();
    int started = processor.start_http_GET("h", path.c_str());
    std::string printed = stop_capture();
    int32_t last = 1;
    std::string sent = drain_tx(processor, &last);
    EXPECT_EQ(last, 0);
    if (c.sent) {
      EXPECT_EQ(started, 1);
      EXPECT_EQ(printed, "");
      EXPECT_EQ(sent, head);
      EXPECT_EQ(processor.awaiting_response(), 1);
    } else {
      EXPECT_EQ(started, 0);
      EXPECT_EQ(printed.rfind("String Buffer overflow, first few chars were ->GET /ppp", 0), 0u) << printed;
      EXPECT_EQ(sent, "");
      EXPECT_EQ(processor.awaiting_response(), 0);
    }
  }
}

TEST_F(compose_test, head_too_long_for_its_string_is_refused) {
  qarn_http_data_processor_oline processor;
  std::string path = "/" + std::string(6000, 'a');
  start_capture();
  EXPECT_EQ(processor.start_http_GET("h", path.c_str()), 0);
  std::string printed = stop_capture();
  EXPECT_EQ(printed.rfind("String Buffer overflow, first few chars were ->GET /aaa", 0), 0u) << printed;
  EXPECT_EQ(processor.awaiting_response(), 0);
  EXPECT_EQ(processor.close_after_rx(), 0);
  int32_t last = 1;
  EXPECT_EQ(drain_tx(processor, &last), "");
  EXPECT_EQ(last, 0);
}

struct answer_case {
  const char *name;
  processor_setup setup;
  std::function<int(qarn_http_data_processor_oline &)> send;
  std::string expected;
  int close_after_tx;
};

TEST_F(compose_test, server_answers_byte_for_byte) {
  const answer_case cases[] = {
      {"100 continue", no_setup, [](qarn_http_data_processor_oline &p) { return p.send_response_100(); },
       "HTTP/1.1 100 continue\r\nContent-Length: 0\r\n\r\n", 0},
      {"100 continue over HTTP/1.0", [](qarn_http_data_processor_oline &p) { p.force_http_1_0 = 1; },
       [](qarn_http_data_processor_oline &p) { return p.send_response_100(); },
       "HTTP/1.0 100 continue\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 1},
      {"400 as the parser sends it", no_setup,
       [](qarn_http_data_processor_oline &p) { return p.send_response_400("Bad Request"); },
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 1},
      {"400 without a reason", no_setup, [](qarn_http_data_processor_oline &p) { return p.send_response_400(nullptr); },
       "HTTP/1.1 400 Bad request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 1},
      {"400 with an empty reason", [](qarn_http_data_processor_oline &p) { p.force_http_1_0 = 1; },
       [](qarn_http_data_processor_oline &p) { return p.send_response_400(""); },
       "HTTP/1.0 400 Bad request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 1},
  };
  for (const answer_case &c : cases) {
    SCOPED_TRACE(c.name);
    qarn_http_data_processor_oline processor;
    c.setup(processor);
    ASSERT_EQ(c.send(processor), 1);
    EXPECT_EQ(processor.close_after_tx(), c.close_after_tx);
    http_test::recorder events;
    events.install(processor);
    int32_t last = 1;
    EXPECT_EQ(drain_tx(processor, &last), c.expected);
    EXPECT_EQ(last, 0);
    // A drained queue with a close pending signals the close once.
    EXPECT_EQ(events.events, c.close_after_tx ? "close\n" : "");
    EXPECT_EQ(processor.close_after_tx(), 0);
  }
}

struct headers_case {
  const char *name;
  processor_setup setup;
  int is_request;
  int32_t body_length;
  std::string expected;
  int tx_chunked;
  int close_after_rx;
  int close_after_tx;
};

TEST_F(compose_test, common_headers_pick_framing_and_close) {
  auto chunking_peer = [](int32_t version) {
    return [version](qarn_http_data_processor_oline &p) {
      p.allow_chunked_tx = 1;
      p.peer_version = version;
    };
  };
  const headers_case cases[] = {
      {"no body", chunking_peer(11), 0, 0, "Content-Length: 0\r\n", 0, 0, 0},
      {"chunked to an HTTP/1.1 peer", chunking_peer(11), 0, 100, "Transfer-Encoding: chunked\r\n", 1, 0, 0},
      {"chunked before the peer is known", chunking_peer(20), 1, 100,
       "Transfer-Encoding: chunked\r\nAccept-Encoding: identity\r\n", 1, 0, 0},
      {"length to an HTTP/1.0 peer", chunking_peer(10), 0, 100, "Content-Length: 100\r\nConnection: close\r\n", 0,
       0, 1},
      {"length when chunking is not allowed", no_setup, 1, 2147483647,
       "Content-Length: 2147483647\r\nAccept-Encoding: identity\r\n", 0, 0, 0},
      {"undeclared response length closes", no_setup, 0, -1, "Connection: close\r\n", 0, 0, 1},
      {"undeclared response length closes even when chunked", chunking_peer(11), 0, -1,
       "Transfer-Encoding: chunked\r\nConnection: close\r\n", 1, 0, 1},
      {"undeclared request length", no_setup, 1, -1, "Accept-Encoding: identity\r\n", 0, 0, 0},
      {"HTTP/1.0 forbids chunking",
       [](qarn_http_data_processor_oline &p) {
         p.allow_chunked_tx = 1;
         p.force_http_1_0 = 1;
       },
       1, 100, "Content-Length: 100\r\nAccept-Encoding: identity\r\nConnection: close\r\n", 0, 1, 0},
  };
  for (const headers_case &c : cases) {
    SCOPED_TRACE(c.name);
    qarn_http_data_processor_oline processor;
    c.setup(processor);
    qarn_bounded_string text;
    processor.append_common_headers(text, c.is_request, c.body_length);
    EXPECT_EQ(std::string(text.text()), c.expected);
    EXPECT_EQ(processor.tx_chunked(), c.tx_chunked);
    EXPECT_EQ(processor.close_after_rx(), c.close_after_rx);
    EXPECT_EQ(processor.close_after_tx(), c.close_after_tx);
  }
}

// Plays back a script of callback results; bytes come from a fill pattern.
struct tx_body_script {
  std::vector<int> results;
  size_t next = 0;
  std::vector<int32_t> asked;

  static int produce(qarn_http_data_processor_oline *, void *context, char *buffer, int32_t max_len) {
    tx_body_script &s = *static_cast<tx_body_script *>(context);
    s.asked.push_back(max_len);
    int n = s.next < s.results.size() ? s.results[s.next++] : 0;
    for (int i = 0; i < n && i < max_len; i++) {
      buffer[i] = static_cast<char>('a' + i % 26);
    }
    return n;
  }
};

std::string letters(int n) {
  std::string text;
  for (int i = 0; i < n; i++) {
    text += static_cast<char>('a' + i % 26);
  }
  return text;
}

struct body_case {
  const char *name;
  bool chunked;
  int32_t remaining;
  std::vector<int> results;
  int32_t expected_result;  // of the first get_tx_data
  std::string expected;
  std::vector<int32_t> expected_asks;
};

TEST_F(compose_test, outgoing_body_framing) {
  const body_case cases[] = {
      {"declared body ends early", false, 5, {-1}, -1, "", {5}},
      {"chunked body ends at once", true, 5, {-1}, 5, "0\r\n\r\n", {5}},
      {"ten bytes in one chunk", true, 10, {10}, 20, "a\r\n" + letters(10) + "\r\n0\r\n\r\n", {10}},
      {"declared body in two pieces", false, 10, {4, 6}, 10, letters(4) + letters(6), {10, 6}},
      {"undeclared chunked body", true, -1, {3, 0}, 8, "3\r\nabc\r\n", {8192, 8192}},
      {"undeclared chunked body ends", true, -1, {3, -1}, 13, "3\r\nabc\r\n0\r\n\r\n", {8192, 8192}},
      {"large body is asked for in 8192-byte pieces", false, 10000, {0}, 0, "", {8192}},
      {"nothing available yet", false, 5, {0}, 0, "", {5}},
      {"callback failure", false, 5, {-2}, -1, "", {5}},
      {"callback returns more than asked", false, 5, {6}, -1, "", {5}},
  };
  for (const body_case &c : cases) {
    SCOPED_TRACE(c.name);
    qarn_http_data_processor_oline processor;
    if (c.chunked) {
      processor.allow_chunked_tx = 1;
      qarn_bounded_string scratch;
      processor.append_common_headers(scratch, 0, -1);
      ASSERT_EQ(processor.tx_chunked(), 1);
    }
    tx_body_script script;
    script.results = c.results;
    processor.callback_context = &script;
    processor.content_body_get_tx_data = tx_body_script::produce;
    processor.tx_body_remaining = c.remaining;
    char block[64];
    int32_t result = processor.get_tx_data(block, sizeof(block));
    EXPECT_EQ(result, c.expected_result);
    if (result > 0) {
      EXPECT_EQ(std::string(block, static_cast<size_t>(result)), c.expected);
    }
    EXPECT_EQ(script.asked, c.expected_asks);
  }
}

TEST_F(compose_test, outgoing_body_without_callback_is_reported) {
  qarn_http_data_processor_oline processor;
  processor.tx_body_remaining = 5;
  char block[16];
  start_capture();
  EXPECT_EQ(processor.get_tx_data(block, sizeof(block)), -1);
  EXPECT_EQ(stop_capture(),
            "Error in qarn_http_data_processor_oline::fill_content_body(), tx callback function was NULL.\n");
}

TEST_F(compose_test, get_tx_data_edges) {
  qarn_http_data_processor_oline processor;
  char block[16];
  EXPECT_EQ(processor.get_tx_data(block, 0), -1);
  EXPECT_EQ(processor.get_tx_data(block, -1), -1);
  EXPECT_EQ(processor.get_tx_data(block, sizeof(block)), 0);
  EXPECT_EQ(processor.fill_content_body(), 1);
}

}  // namespace
