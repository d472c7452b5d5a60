// Downloader tests: against a real nginx on loopback for well-formed
// responses, and against a scripted server for every way a response can go
// wrong. Each case runs in file mode and in data-callback mode where both
// apply; every failure must return 0 with its report, leave no output file
// behind and nothing open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/message/http_data_processor.h"
#include "http/http_downloader.h"
#include "http/body/verified_body.h"
#include "support/diagnostics.h"
#include "support/sha256.h"
#include "tests/common/diagnostic_capture.h"
#include "tests/common/file_contents.h"
#include "tests/common/file_size_ceiling.h"
#include "tests/common/scratch_directory.h"
#include "tests/http/nginx_fixture.h"
#include "tests/http/scripted_server.h"

namespace {

// The two ways a download delivers its body: into a named destination file, or piece by piece
// through the data callback with no file at all.
enum class mode { file, callback };

// Text for SCOPED_TRACE, so that a failing loop iteration names the mode it ran in.
const char *mode_name(mode m) { return m == mode::file ? "file mode" : "data-callback mode"; }

// The parameterized loops iterate this array, so each case runs once per mode, file mode first.
constexpr mode kBothModes[] = {mode::file, mode::callback};
constexpr int32_t kTestIdleMs = 5000;  // generous: only the stall cases may run into it
// The idle bound of the stall cases. It must stay equal to the 300 spelled in kIdle300, since
// has_line compares that message whole.
constexpr int32_t kShortIdleMs = 300;
// The other bounds, as generous: only the trickle cases run into them.
constexpr int32_t kTestHeaderMs = 5000;
// One byte per window is a floor that any live response clears, so the low-speed bound stays out
// of the way of the cases that are not about it.
constexpr int32_t kTestLowSpeedBytes = 1;
constexpr int32_t kTestLowSpeedWindowMs = 5000;
// The bound that the trickle cases shorten to. Its 400 appears in kHeaderLate400 and kLowSpeed, so
// changing it means changing those messages as well.
constexpr int32_t kShortBoundMs = 400;
// The most a file may hold in the cases of a disk that refuses bytes: far
// above what a capture of the reports takes.
constexpr int32_t kDiskCeiling = 16 * 1024;

// The time bounds of one test download. An idle time alone converts, so
// that a case names only the bound it is about.
struct time_bounds {
  // The defaults on every parameter make a bare int convert implicitly. A case list can then write
  // kShortIdleMs where a time_bounds is wanted, and the other three bounds stay generous.
  time_bounds(int32_t idle = kTestIdleMs, int32_t header = kTestHeaderMs, int32_t low_speed = kTestLowSpeedBytes,
              int32_t window = kTestLowSpeedWindowMs)
      : idle_ms(idle), header_ms(header), low_speed_bytes(low_speed), low_speed_window_ms(window) {}
  // run_download copies each of these four fields onto the downloader field of the like name
  // before connecting.
  int32_t idle_ms;
  int32_t header_ms;
  int32_t low_speed_bytes;
  int32_t low_speed_window_ms;
};

// The scripted tests keep download_request::path at this default, so every run of run_scripted can
// expect exactly kExpectedRequest on the wire.
const char kPath[] = "/file";
// The request the downloader sends for kPath to 127.0.0.1.
const char kExpectedRequest[] =
    "GET /file HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n"
    "Content-Length: 0\r\n"
    "Accept-Encoding: identity\r\n"
    "Connection: close\r\n"
    "\r\n";

using progress_step = std::pair<int64_t, int64_t>;

// What the callbacks saw.
struct sink {
  // The bytes of every data-callback call, appended in arrival order, so it ends as the whole body
  // the owner was given.
  std::string body;
  // The length of each piece. Tests check that none is empty or longer than
  // QARN_DOWNLOAD_BLOCK_LEN, and that an abort came after exactly one piece.
  std::vector<int32_t> pieces;
  // Each (received, expected) pair that the progress callback got, in order; expect_progress
  // checks its shape.
  std::vector<progress_step> progress;
  int answer = 1;  // what the data callback returns

  // The downloader passes back the callback_context set in run_download. That is always the
  // address of an outcome's sink, so the cast holds.
  static sink &of(void *context) { return *static_cast<sink *>(context); }
  // Records the piece, then returns answer. A test sets answer to 0 to make the download stop
  // after the first piece it hands on.
  static int on_data(void *context, const char *bytes, int32_t length) {
    sink &s = of(context);
    s.body.append(bytes, static_cast<size_t>(length));
    s.pieces.push_back(length);
    return s.answer;
  }
  // Stores both numbers unchanged; expected stays -1 or QARN_DOWNLOAD_LENGTH_UNKNOWN when the
  // response gave no length.
  static void on_progress(void *context, int64_t received, int64_t expected) {
    of(context).progress.push_back(progress_step(received, expected));
  }
};

// Everything one call of run_download varies. The defaults describe a file-mode download of kPath
// with progress reports and generous bounds; port is filled in by the caller.
struct download_request {
  int port = 0;
  std::string path = kPath;
  mode how = mode::file;
  std::string destination;  // file mode
  time_bounds bounds;
  // Turned off only in the reset cases. There the failure report differs with and without a
  // progress callback.
  bool with_progress = true;
  int data_answer = 1;
  // When set, another thread may store true to stop the download. The atomic must outlive the call
  // of run_download.
  const std::atomic<bool> *cancel = nullptr;
  // Handed to the downloader unchanged as body_check; null means the body is not checked.
  qarn_body_check *check = nullptr;
};

struct outcome {
  // Stays -1 unless download returns, so an outcome that never ran cannot pass for success (1) or
  // failure (0).
  int result = -1;
  std::string report;  // everything the diagnostics printed
  sink seen;
  std::string body;          // the file's content or what the data callback got
  bool file_exists = false;  // file mode: the destination exists afterwards
  bool nothing_open = false;  // socket closed and no output file open
  // The downloader's own counts, read after download returns. They are 64-bit, so lengths past
  // 2^32 survive.
  int64_t expected_length = 0;
  int64_t received_length = 0;
};

// True only when download left no socket and no file. Both the socket state and its handle are
// checked, so a socket marked unconnected that still holds a handle fails this.
bool nothing_open(const qarn_http_downloader &downloader) {
  return downloader.tcp_socket.state == QARN_SOCKET_STATE_UNCONNECTED &&
         downloader.tcp_socket.net.handle == PLATFORM_INVALID_SOCKET && downloader.output_file == nullptr;
}

outcome run_download(const download_request &request) {
  outcome out;
  qarn_http_downloader downloader;
  downloader.idle_timeout_ms = request.bounds.idle_ms;
  downloader.header_timeout_ms = request.bounds.header_ms;
  downloader.low_speed_limit_bytes = request.bounds.low_speed_bytes;
  downloader.low_speed_window_ms = request.bounds.low_speed_window_ms;
  // The callbacks write into out.seen, the sink inside the outcome that is returned. answer is set
  // on that same sink just below, before download starts.
  downloader.callback_context = &out.seen;
  downloader.cancel = request.cancel;
  downloader.body_check = request.check;
  out.seen.answer = request.data_answer;
  // Without a progress callback no progress steps are recorded. A broken connection is then
  // reported as an unknown file state rather than a byte count.
  if (request.with_progress) {
    downloader.progress_callback = sink::on_progress;
  }
  // Setting data_callback puts the downloader in callback mode. A file-mode call with it set is
  // refused, as MisuseIsReportedAndNothingIsSent shows.
  if (request.how == mode::callback) {
    downloader.data_callback = sink::on_data;
  }
  // The diagnostics print to stdout. Capture starts before set_connection, so a report from either
  // call lands in out.report.
  testing::internal::CaptureStdout();
  // The third argument is the TLS flag. 0 here gives plain TCP; SetConnectionKeepsPortAndTls shows
  // that 1 sets use_tls.
  EXPECT_EQ(downloader.set_connection("127.0.0.1", request.port, 0), 1);
  if (request.how == mode::file) {
    out.result = downloader.download("127.0.0.1", request.path.c_str(), request.destination.c_str());
  } else {
    // The two-argument overload is the data-callback form, with no destination name.
    out.result = downloader.download("127.0.0.1", request.path.c_str());
  }
  out.report = testing::internal::GetCapturedStdout();
  // Read right after download returns, so this reflects what download itself left open and not
  // what the destructor does later.
  out.nothing_open = nothing_open(downloader);
  out.expected_length = downloader.expected_length;
  out.received_length = downloader.received_length;
  if (request.how == mode::file) {
    // exists and is_regular_file are checked apart, because a failed download must leave no path
    // at all. The body is read only from a regular file, so a missing file gives an empty body.
    out.file_exists = std::filesystem::exists(request.destination);
    if (std::filesystem::is_regular_file(request.destination)) {
      out.body = read_file(request.destination);
    }
  } else {
    out.body = out.seen.body;
  }
  return out;
}

// Splits on '\n'. A last line without a newline still counts, and a trailing newline adds no empty
// line at the end.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Matches whole lines only, so the expected text must equal a report line exactly. On failure the
// whole report is printed for diagnosis.
testing::AssertionResult has_line(const std::string &report, const std::string &line) {
  for (const std::string &seen : lines_of(report)) {
    if (seen == line) {
      return testing::AssertionSuccess();
    }
  }
  return testing::AssertionFailure() << "no line \"" << line << "\" in:\n" << report;
}

// The prefix must start the line, and inside may appear anywhere in it. An empty inside matches
// any line with the prefix, which serves messages whose tail varies.
testing::AssertionResult has_line_starting(const std::string &report, const std::string &start,
                                           const std::string &inside) {
  for (const std::string &seen : lines_of(report)) {
    if (seen.compare(0, start.size(), start) == 0 && seen.find(inside) != std::string::npos) {
      return testing::AssertionSuccess();
    }
  }
  return testing::AssertionFailure() << "no line starting \"" << start << "\" with \"" << inside << "\" in:\n"
                                      << report;
}

// The progress reports of a whole body of |size| bytes: (0, expected)
// first, (size, expected) last, growing in between; none for no body.
void expect_progress(const std::vector<progress_step> &progress, size_t size, int64_t expected) {
  // An empty body gives no progress call at all, not even (0, expected).
  if (size == 0) {
    EXPECT_TRUE(progress.empty());
    return;
  }
  // ASSERT ends the function here so front and back below never read a vector that is too short.
  // Example: a 20000-byte body with expected 20000 must show (0, 20000) first and (20000, 20000)
  // last.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), progress_step(0, expected));
  EXPECT_EQ(progress.back(), progress_step(static_cast<int64_t>(size), expected));
  // Starting at 1 compares each step with the one before. A repeated count fails the strict growth
  // check, and every step must carry the same expected value.
  for (size_t i = 1; i < progress.size(); i++) {
    EXPECT_EQ(progress[i].second, expected);
    EXPECT_GT(progress[i].first, progress[i - 1].first);
  }
}

// Each data-callback piece must be non-empty and at most one download block, even for the 20 MiB
// body.
void expect_pieces_within_block(const std::vector<int32_t> &pieces) {
  for (int32_t piece : pieces) {
    EXPECT_GT(piece, 0);
    EXPECT_LE(piece, QARN_DOWNLOAD_BLOCK_LEN);
  }
}

// Each test gets its own scratch directory, so the destination name out.bin used throughout cannot
// collide between tests.
class downloader_test : public diagnostic_capture_test {
 protected:
  scratch_directory scratch_;
};

// ---- Well-formed responses from nginx.

struct served_file {
  const char *name;
  const char *path;      // under the document root
  size_t size;
  bool text;             // letters and digits only (the chunked location parses its bodies)
  int32_t expected;      // the Content-Length nginx sends, -1 for chunked
};

// Large enough that the body spans many blocks and file buffers.
constexpr size_t kLargeSize = 20u * 1024u * 1024u;

// Entry i pairs with contents_[i], which SetUpTestSuite fills in this same order. The chunked
// entry expects QARN_DOWNLOAD_LENGTH_UNKNOWN because that location answers without a
// Content-Length.
const served_file kServedFiles[] = {
    {"empty body", "empty.bin", 0, false, 0},
    {"20000 bytes with Content-Length", "len20000.bin", 20000, false, 20000},
    {"chunked", "chunked/text.html", 50000, true, QARN_DOWNLOAD_LENGTH_UNKNOWN},
    {"20 MiB", "large.bin", kLargeSize, false, static_cast<int32_t>(kLargeSize)},
};

class nginx_download_test : public downloader_test {
 protected:
  // Runs once for the suite. A failed start leaves the port at 0 and the reason in why_, which
  // SetUp turns into a skip or a failure for each test.
  static void SetUpTestSuite() {
    server_ = new nginx_server();
    if (!server_->start(&why_)) {
      return;
    }
    // Each file gets its own seed, so the bodies differ and a body fetched from the wrong file
    // fails the comparison.
    uint32_t seed = 1;
    for (const served_file &file : kServedFiles) {
      contents_.push_back(random_bytes(file.size, seed++, file.text));
      server_->put_file(file.path, contents_.back());
    }
    // A seven-byte body for AnExistingFileIsReplacedWhole.
    server_->put_file("present.bin", "present");
  }
  // Clears the shared state so that nothing from this suite stays reachable after its last test.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    contents_.clear();
  }
  // Port 0 means the suite's server did not start. The test is skipped when nginx is absent, and
  // fails with the reason when it is installed but would not start.
  void SetUp() override {
    downloader_test::SetUp();
    if (server_->port() == 0) {
      if (!nginx_server::installed()) {
        GTEST_SKIP() << why_;
      }
      FAIL() << why_;
    }
  }

  // Builds a file-mode or callback request to the suite's server. The leading slash is added here,
  // so callers pass paths relative to the document root.
  download_request request_for(const std::string &path, mode how) const {
    download_request request;
    request.port = server_->port();
    request.path = "/" + path;
    request.how = how;
    request.destination = scratch_.file("out.bin");
    return request;
  }

  // Static, so every test in the suite shares one running server and the bodies it serves.
  static nginx_server *server_;
  static std::string why_;
  static std::vector<std::string> contents_;
};

nginx_server *nginx_download_test::server_ = nullptr;
std::string nginx_download_test::why_;
std::vector<std::string> nginx_download_test::contents_;

// For each served file and each mode, checks the result, a silent report, byte identity, both
// lengths and the progress shape. Blocks are checked only in callback mode.
TEST_F(nginx_download_test, WholeBodiesArriveInBothModes) {
  for (size_t i = 0; i < std::size(kServedFiles); i++) {
    const served_file &file = kServedFiles[i];
    for (mode how : kBothModes) {
      SCOPED_TRACE(std::string(file.name) + ", " + mode_name(how));
      download_request request = request_for(file.path, how);
      // Removed first, so that a file left by an earlier iteration cannot pass for this one's.
      std::filesystem::remove(request.destination);
      outcome out = run_download(request);
      EXPECT_EQ(out.result, 1);
      EXPECT_EQ(out.report, "");
      EXPECT_TRUE(out.nothing_open);
      EXPECT_EQ(out.body.size(), contents_[i].size());
      // EXPECT_TRUE on == rather than EXPECT_EQ, so that a mismatch does not print two 20 MiB
      // strings.
      EXPECT_TRUE(out.body == contents_[i]) << "the body differs from the served file";
      EXPECT_EQ(out.expected_length, file.expected);
      EXPECT_EQ(out.received_length, static_cast<int32_t>(file.size));
      expect_progress(out.seen.progress, file.size, file.expected);
      if (how == mode::file) {
        EXPECT_TRUE(out.file_exists);  // an empty body still makes an empty file
      } else {
        expect_pieces_within_block(out.seen.pieces);
      }
    }
  }
}

// A 404 must fail without touching an existing destination or creating a new one, and must reach
// neither callback.
TEST_F(nginx_download_test, NotFoundLeavesTheDestinationAlone) {
  struct case_t {
    const char *name;
    mode how;
    bool existing_file;
    const char *warning;  // nullptr: the file-mode warning with the destination's name
  };
  const case_t cases[] = {
      {"file mode, existing file", mode::file, true, nullptr},
      {"file mode, no file", mode::file, false, nullptr},
      {"data-callback mode", mode::callback, false,
       "Warning in qarn_http_downloader::callback_message_received(), download failed in callback mode."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    download_request request = request_for("missing.bin", c.how);
    std::filesystem::remove(request.destination);
    if (c.existing_file) {
      write_file(request.destination, "old content");
    }
    outcome out = run_download(request);
    EXPECT_EQ(out.result, 0);
    // The file-mode warning embeds the destination path, so it is built for each case rather than
    // kept in the table.
    std::string warning = c.warning != nullptr
                              ? std::string(c.warning)
                              : "Warning in qarn_http_downloader::callback_message_received(), download failed for "
                                "file '" + request.destination + "'.  Aborting download.";
    EXPECT_TRUE(has_line(out.report, warning));
    EXPECT_TRUE(has_line(out.report, "Error in qarn_http_downloader::download(), http data fetch failed."));
    EXPECT_TRUE(out.nothing_open);
    EXPECT_TRUE(out.seen.progress.empty());
    EXPECT_TRUE(out.seen.pieces.empty());
    if (c.how == mode::file) {
      EXPECT_EQ(out.file_exists, c.existing_file);
      EXPECT_EQ(out.body, c.existing_file ? "old content" : "");
    }
  }
}

// The old 1000-byte file is longer than the seven-byte body, so any tail left over would show
// after "present".
TEST_F(nginx_download_test, AnExistingFileIsReplacedWhole) {
  download_request request = request_for("present.bin", mode::file);
  write_file(request.destination, std::string(1000, 'x'));  // longer than the new body
  outcome out = run_download(request);
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.body, "present");
}

// Names with bytes that a server reads as syntax in a path. Sent raw,
// "100%.txt" is a bad escape, "a#b.txt" and "what?.txt" fetch the decoys
// "a" and "what", and "100%25.txt" fetches "100%.txt".
TEST_F(nginx_download_test, NamesWithPercentHashAndQuestionMarkFetchTheirOwnBytes) {
  const char *const names[] = {"100%.txt", "a#b.txt", "what?.txt", "100%25.txt"};
  // Decoys sit at the paths that a raw '#' or '?' would cut the name down to. A wrong fetch then
  // returns "the wrong file" rather than failing in some other way.
  const char *const decoys[] = {"names/a", "names/what"};
  for (const char *decoy : decoys) {
    server_->put_file(decoy, "the wrong file");
  }
  for (const char *name : names) {
    for (mode how : kBothModes) {
      SCOPED_TRACE(std::string(name) + ", " + mode_name(how));
      const std::string bytes = std::string("the bytes of ") + name;
      // Each body names its own file, so fetching a sibling, such as "100%.txt" for "100%25.txt",
      // shows as a mismatch.
      server_->put_file(std::string("names/") + name, bytes);
      download_request request = request_for(std::string("names/") + name, how);
      std::filesystem::remove(request.destination);
      outcome out = run_download(request);
      EXPECT_EQ(out.result, 1);
      EXPECT_EQ(out.report, "");
      EXPECT_EQ(out.body, bytes);
    }
  }
}

// ---- Responses that go wrong, from the scripted server.

const char kHead200Length100[] = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
const char kHead200Chunked[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// The downloader's report lines, compared whole by has_line. They carry no trailing newline
// because has_line works on split lines.
const char kIncomplete[] =
    "Error in qarn_http_downloader::download(), connection closed before the response was complete.";
const char kIdle300[] = "Error in qarn_http_downloader::download(), no data received for 300 ms, giving up.";
const char kFetchFailed[] = "Error in qarn_http_downloader::download(), http data fetch failed.";
// Ends in '\n' because a success case compares the whole report with EXPECT_EQ, not line by line.
const char kIgnoredAfterResponse[] =
    "Warning in qarn_http_downloader::download(), ignoring bytes after the final response.\n";

const char kLengthIgnored[] =
    "Warning in qarn_http_data_processor_oline::put_rx_data(), got both transfer coding and content length, the "
    "length is ignored: chunked\n";

// A response that must fail in both modes with a named report, no file left behind and nothing
// open.
struct failure_case {
  const char *name;
  std::vector<script_piece> pieces;
  script_end end;
  time_bounds bounds;
  const char *line;  // the downloader's report
  // A processor report expected before it: start of the line and a text
  // inside it; empty when none.
  const char *processor_start;
  const char *processor_inside;
};

// trickle sends |first|, then |piece| every |pause_ms| for |count| times.
std::vector<script_piece> trickle(const std::string &first, const std::string &piece, int pause_ms, int count) {
  // The first piece is followed by a pause too, so count + 1 pieces go out. For example,
  // trickle("H", "T", 50, 80) sends 81 pieces over about four seconds.
  std::vector<script_piece> pieces{{first, pause_ms}};
  for (int i = 0; i < count; i++) {
    pieces.push_back({piece, pause_ms});
  }
  return pieces;
}

// header_lines makes header lines of |bytes| bytes in all.
std::string header_lines(size_t bytes, const char *name) {
  // Appends numbered lines such as "X-Filler-0=x\r\n" until the total reaches bytes. The last line
  // may carry it past bytes, so the result is at least that long. With "Cookie: c" each line is a
  // Cookie header of its own.
  std::string lines;
  for (int i = 0; lines.size() < bytes; i++) {
    lines += std::string(name) + std::to_string(i) + "=x\r\n";
  }
  return lines;
}

const char kHeaderTooLong[] =
    "Warning in qarn_http_data_processor_oline::put_rx_data(), header section longer than 65536 bytes.";
const char kHeaderLate400[] =
    "Error in qarn_http_downloader::download(), header section not complete within 400 ms, giving up.";
// The 50 and 400 match the low-speed cases: at most 50 bytes in a 400 ms window.
const char kLowSpeed[] = "Error in qarn_http_downloader::download(), less than 50 bytes received in 400 ms, giving up.";

const std::vector<failure_case> &failure_cases() {
  // A trickle runs for a few seconds if nothing stops it; the bounds stop it
  // after kShortBoundMs.
  constexpr int kDripMs = 50;
  // 80 drips at 50 ms each take about four seconds, ten times kShortBoundMs, so only the bound can
  // end such a case early.
  constexpr int kDrips = 80;
  // Built once and kept for the process. An idle-only bound is written as a bare int and converts
  // through time_bounds' defaults.
  static const std::vector<failure_case> cases = {
      // "0x5" read as far as it goes is 0, the last chunk: the body would
      // end there and the cut file pass for whole.
      {"chunk size written 0x5", {{kHead200Chunked}, {"0x5\r\nhello\r\n0\r\n\r\n"}}, script_end::close, kTestIdleMs,
       kFetchFailed, "Warning in qarn_http_data_processor_oline::put_rx_data(), got bad chunk size, line: ", "0x5"},
      {"chunk size followed by a word", {{kHead200Chunked}, {"5 bytes\r\nhello\r\n0\r\n\r\n"}}, script_end::close,
       kTestIdleMs, kFetchFailed, "Warning in qarn_http_data_processor_oline::put_rx_data(), got bad chunk size",
       "5 bytes"},
      {"header section longer than 64 KiB",
       {{"HTTP/1.1 200 OK\r\n" + header_lines(70000, "X-Filler-")}}, script_end::close, kTestIdleMs, kFetchFailed,
       kHeaderTooLong, ""},
      {"more than 64 cookies", {{"HTTP/1.1 200 OK\r\n" + header_lines(3000, "Cookie: c")}}, script_end::close,
       kTestIdleMs, kFetchFailed, "Warning in qarn_http_cookie::parse_cookie_header(), more than 64 cookies", ""},
      {"status line trickled", trickle("H", "T", kDripMs, kDrips), script_end::hold,
       time_bounds(kTestIdleMs, kShortBoundMs), kHeaderLate400, "", ""},
      {"header lines without end", trickle("HTTP/1.1 200 OK\r\n", "X-More: y\r\n", kDripMs, kDrips),
       script_end::hold, time_bounds(kTestIdleMs, kShortBoundMs), kHeaderLate400, "", ""},
      {"body trickled below the low-speed limit",
       trickle("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "b", kDripMs, kDrips), script_end::hold,
       time_bounds(kTestIdleMs, kTestHeaderMs, 50, kShortBoundMs), kLowSpeed, "", ""},
      {"chunked body trickled as chunk extensions",
       trickle(std::string(kHead200Chunked) + "5;", "x", kDripMs, kDrips), script_end::hold,
       time_bounds(kTestIdleMs, kTestHeaderMs, 50, kShortBoundMs), kLowSpeed, "", ""},
      {"body cut short of its Content-Length",
       {{kHead200Length100}, {std::string(40, 'b')}},
       script_end::close, kTestIdleMs, kIncomplete, "", ""},
      {"chunked body without its last chunk",
       {{kHead200Chunked}, {"5\r\nhello\r\n"}},
       script_end::close, kTestIdleMs, kIncomplete, "", ""},
      {"chunked body cut inside a chunk",
       {{kHead200Chunked}, {"a\r\nhel"}},
       script_end::close, kTestIdleMs, kIncomplete, "", ""},
      {"header section cut short", {{"HTTP/1.1 200 OK\r\nContent-Le"}}, script_end::close, kTestIdleMs, kIncomplete,
       "", ""},
      {"header section without its empty line", {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"}}, script_end::close,
       kTestIdleMs, kIncomplete, "", ""},
      {"closed without an answer", {}, script_end::close, kTestIdleMs, kIncomplete, "", ""},
      {"stall after the header section", {{kHead200Length100}}, script_end::hold, kShortIdleMs, kIdle300, "", ""},
      {"stall inside the body", {{kHead200Length100}, {std::string(60, 'b')}}, script_end::hold, kShortIdleMs,
       kIdle300, "", ""},
      {"stall before the answer", {}, script_end::hold, kShortIdleMs, kIdle300, "", ""},
      {"stall after a body piece that came late",
       {{kHead200Length100, 200}, {std::string(10, 'b'), 200}, {std::string(10, 'b')}},
       script_end::hold, kShortIdleMs, kIdle300, "", ""},
      {"garbage status line", {{"HTTP/1.1 abc\r\n\r\n"}}, script_end::close, kTestIdleMs, kFetchFailed,
       "Warning in qarn_http_data_processor_oline::header_line_parse(), failed to parse response line",
       "HTTP/1.1 abc"},
      {"no status line at all", {{"garbage without any status\r\n\r\n"}}, script_end::close, kTestIdleMs,
       kFetchFailed, "", ""},
      {"Content-Length of the largest file + 1", {{"HTTP/1.1 200 OK\r\nContent-Length: 1099511627777\r\n\r\n"}},
       script_end::close, kTestIdleMs, kFetchFailed, "Warning in qarn_http_data_processor_oline::header_line_parse()",
       "Content-Length: 1099511627777"},
      {"Content-Length beyond 64 bits",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551621\r\n\r\n"}}, script_end::close, kTestIdleMs,
       kFetchFailed, "Warning in qarn_http_data_processor_oline::header_line_parse()",
       "Content-Length: 18446744073709551621"},
      {"chunk size of 2^31", {{kHead200Chunked}, {"80000000\r\nabc"}}, script_end::close, kTestIdleMs, kFetchFailed,
       "", ""},
      {"malformed chunk size line", {{kHead200Chunked}, {"zz\r\nhello\r\n0\r\n\r\n"}}, script_end::close,
       kTestIdleMs, kFetchFailed, "", ""},
      // HTTP/1.0 knows no transfer codings: neither framing can be trusted.
      {"HTTP/1.0 response with a transfer coding",
       {{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}},
       script_end::close, kTestIdleMs, kFetchFailed,
       "Warning in qarn_http_data_processor_oline::put_rx_data(), got transfer coding in an HTTP/1.0 message",
       "chunked"},
  };
  return cases;
}

class scripted_download_test : public downloader_test {
 protected:
  // Points the request at a fresh scripted server and runs the download. finish is called only
  // after download returns, so it sees the whole request and whether the client closed; the
  // request must always equal kExpectedRequest.
  outcome run_scripted(std::vector<script_piece> pieces, script_end end, download_request request,
                       bool *client_closed = nullptr) {
    scripted_server server(std::move(pieces), end);
    EXPECT_TRUE(server.is_listening());
    request.port = server.port();
    // request_in already sets a destination, so this only fills requests built another way.
    if (request.destination.empty()) {
      request.destination = scratch_.file("out.bin");
    }
    outcome out = run_download(request);
    std::string sent = server.finish(client_closed);
    EXPECT_EQ(sent, kExpectedRequest);
    return out;
  }

  // The default time_bounds() keeps every bound generous, so only the bound a case names can fire.
  download_request request_in(mode how, time_bounds bounds = time_bounds()) const {
    download_request request;
    request.how = how;
    request.bounds = bounds;
    request.destination = scratch_.file("out.bin");
    return request;
  }
};

// Every failure case runs in both modes. Beyond the report line, each must leave nothing open and
// no file behind, even a partial one.
TEST_F(scripted_download_test, ResponsesThatGoWrongFailWithoutAFile) {
  for (const failure_case &c : failure_cases()) {
    for (mode how : kBothModes) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode_name(how));
      bool client_closed = false;
      outcome out = run_scripted(c.pieces, c.end, request_in(how, c.bounds), &client_closed);
      EXPECT_EQ(out.result, 0);
      EXPECT_TRUE(has_line(out.report, c.line));
      // An empty processor_start means the case expects no processor report before the
      // downloader's own.
      if (c.processor_start[0] != '\0') {
        EXPECT_TRUE(has_line_starting(out.report, c.processor_start, c.processor_inside));
      }
      EXPECT_TRUE(out.nothing_open);
      EXPECT_FALSE(out.file_exists) << "a partial file was left behind";
      // With hold the server never closes. The only way the client ends is by closing the stalled
      // connection itself, which client_closed proves.
      if (c.end == script_end::hold) {
        EXPECT_TRUE(client_closed) << "the client did not close the stalled connection";
      }
    }
  }
}

// Each bound fires when its time is up: not before, and not much later.
TEST_F(scripted_download_test, TheTimeBoundsFireOnTime) {
  // The 400 matches kHeaderLate400, kLowSpeed and the idle message spelled below, all compared
  // whole.
  constexpr int32_t kBoundMs = 400;
  struct case_t {
    const char *name;
    std::vector<script_piece> pieces;
    time_bounds bounds;
    const char *line;
  };
  // Each trickle sends 201 pieces 20 ms apart, about four seconds, so a bound that did not fire
  // would push the elapsed time far past 400 ms. The idle case promises 100 bytes and sends none.
  const case_t cases[] = {
      {"idle", {{kHead200Length100}}, time_bounds(kBoundMs),
       "Error in qarn_http_downloader::download(), no data received for 400 ms, giving up."},
      {"header", trickle("HTTP/1.1 200 OK\r\n", "X: y\r\n", 20, 200), time_bounds(kTestIdleMs, kBoundMs),
       kHeaderLate400},
      {"low speed", trickle(kHead200Length100, "b", 20, 200), time_bounds(kTestIdleMs, kTestHeaderMs, 50, kBoundMs),
       kLowSpeed},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::chrono::steady_clock::now();
    // The server holds the connection open, so the download can end early only through the bound
    // under test.
    outcome out = run_scripted(c.pieces, script_end::hold, request_in(mode::file, c.bounds));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(has_line(out.report, c.line));
    EXPECT_TRUE(out.nothing_open);
    // The lower limit catches a bound that fires early. The upper limit allows three seconds of
    // scheduling slack yet stays under the trickles' four seconds.
    EXPECT_GE(elapsed, std::chrono::milliseconds(kBoundMs));
    EXPECT_LT(elapsed, std::chrono::milliseconds(kBoundMs + 3000));
  }
}

// A download that its owner cancels from another thread ends at once,
// failed, though the server would have kept it waiting for the whole idle
// time; in the middle of a body as before any answer.
constexpr int kCancelAfterMs = 300;

TEST_F(scripted_download_test, ACancelledDownloadEndsWithinItsPoll) {
  // The silent script sends nothing; half_body sends a head promising 100 bytes, then 40.
  const std::vector<script_piece> silent = {};
  const std::vector<script_piece> half_body = {{kHead200Length100}, {std::string(40, 'h')}};
  for (const std::vector<script_piece> *pieces : {&silent, &half_body}) {
    for (mode how : kBothModes) {
      SCOPED_TRACE(std::string(pieces == &silent ? "no answer, " : "half a body, ") + mode_name(how));
      std::atomic<bool> cancel{false};
      // The idle and header bounds are both 5000 ms, so before about five seconds only the cancel
      // can end the download.
      download_request request = request_in(how, time_bounds(kTestIdleMs, kTestHeaderMs));
      request.cancel = &cancel;
      // The owner thread raises the flag after 300 ms, while the download is blocked waiting for
      // bytes that will not come.
      std::thread owner([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCancelAfterMs));
        cancel.store(true);
      });
      auto start = std::chrono::steady_clock::now();
      outcome out = run_scripted(*pieces, script_end::hold, request);
      auto elapsed = std::chrono::steady_clock::now() - start;
      // Joined only after download returns. The atomic then outlives every read of it, and the
      // thread never outlives the iteration.
      owner.join();
      EXPECT_EQ(out.result, 0);
      EXPECT_TRUE(has_line(out.report, "Error in qarn_http_downloader::download(), cancelled."));
      EXPECT_TRUE(out.nothing_open);
      EXPECT_FALSE(out.file_exists);
      EXPECT_GE(elapsed, std::chrono::milliseconds(kCancelAfterMs));
      EXPECT_LT(elapsed, std::chrono::milliseconds(kCancelAfterMs + 1500)) << "the idle time is 5 s";
    }
  }
}

// A whole response that must succeed in both modes.
struct success_case {
  const char *name;
  std::vector<script_piece> pieces;
  time_bounds bounds;
  std::string body;
  int32_t expected;
  std::string report = "";  // diagnostics a whole response may still cause
};

TEST_F(scripted_download_test, WholeResponsesSucceed) {
  // Fifty bytes, sent below in five pieces of ten, 150 ms apart.
  const std::string slow_body(50, 's');
  const std::vector<success_case> cases = {
      {"HTTP/1.0 body delimited by the close",
       {{"HTTP/1.0 200 OK\r\n\r\n"}, {"first part, ", 50}, {"second part"}},
       kTestIdleMs, "first part, second part", QARN_DOWNLOAD_LENGTH_UNKNOWN},
      {"HTTP/1.1 body delimited by the close",
       {{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it"}},
       kTestIdleMs, "all of it", QARN_DOWNLOAD_LENGTH_UNKNOWN},
      {"chunked with an extension and a trailer",
       {{std::string(kHead200Chunked) + "5;ext=1\r\nhel", 30}, {"lo\r\n6\r\n world\r\n0\r\nX-Trailer: y\r\n\r\n"}},
       kTestIdleMs, "hello world", QARN_DOWNLOAD_LENGTH_UNKNOWN},
      {"Content-Length: 0", {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}, kTestIdleMs, "", 0},
      {"HTTP/1.0 with Content-Length", {{"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"}}, kTestIdleMs, "hello",
       5},
      {"chunk sizes with the lower-case digit f",
       {{std::string(kHead200Chunked) + "1f\r\n" + std::string(31, 'q') + "\r\n0\r\n\r\n"}}, kTestIdleMs,
       std::string(31, 'q'), QARN_DOWNLOAD_LENGTH_UNKNOWN},
      // The request asked for the close: whatever the server sends after the
      // whole response must not undo it.
      {"the start of a second status line after the response",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\n"}}, kTestIdleMs, "hello", 5,
       kIgnoredAfterResponse},
      {"a second response after a chunked one",
       {{std::string(kHead200Chunked) + "5\r\nhello\r\n0\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}},
       kTestIdleMs, "hello", QARN_DOWNLOAD_LENGTH_UNKNOWN, kIgnoredAfterResponse},
      // The coding frames the body: a length that ends at a chunk boundary
      // neither ends the body nor becomes the expected total.
      {"chunked with a Content-Length that ends at a chunk boundary",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 50},
        {"6\r\n world\r\n0\r\n\r\n"}},
       kTestIdleMs, "hello world", QARN_DOWNLOAD_LENGTH_UNKNOWN, kLengthIgnored},
      {"chunked with a Content-Length beyond the body",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 100\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}},
       kTestIdleMs, "hello", QARN_DOWNLOAD_LENGTH_UNKNOWN, kLengthIgnored},
      // Interim answers come before the final one and are passed over,
      // whole or in pieces, with a body check or without.
      {"100 Continue before the answer",
       {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}}, kTestIdleMs, "hello",
       5},
      {"103 Early Hints with headers of their own, in pieces",
       {{"HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\nContent-Length: 7\r\n", 30},
        {"\r\nHTTP/1.1 102 Processing\r\n\r\n", 30},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}},
       kTestIdleMs, "hello", 5},
      // Every gap is shorter than the low-speed window and each window sees
      // enough: a slow body is not a trickle.
      {"slow body above the low-speed limit",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n", 150},
        {std::string(100, 'm'), 150},
        {std::string(100, 'm'), 150},
        {std::string(100, 'm'), 150},
        {std::string(100, 'm')}},
       time_bounds(kTestIdleMs, kShortBoundMs, 50, kShortBoundMs), std::string(400, 'm'), 400},
      // Every pause is shorter than the bound, all of them together longer:
      // the bound is on silence, not on the whole download.
      {"slow body within the idle bound",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n", 150},
        {slow_body.substr(0, 10), 150},
        {slow_body.substr(10, 10), 150},
        {slow_body.substr(20, 10), 150},
        {slow_body.substr(30, 10), 150},
        {slow_body.substr(40, 10)}},
       400, slow_body, 50},
  };
  // Every case ends with close, which is what ends the bodies delimited by the close.
  for (const success_case &c : cases) {
    for (mode how : kBothModes) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode_name(how));
      outcome out = run_scripted(c.pieces, script_end::close, request_in(how, c.bounds));
      EXPECT_EQ(out.result, 1);
      // Compared whole, so a case that gives no report must print nothing at all.
      EXPECT_EQ(out.report, c.report);
      EXPECT_EQ(out.body, c.body);
      EXPECT_TRUE(out.nothing_open);  // the file is closed when download returns
      EXPECT_EQ(out.expected_length, c.expected);
      // For a chunked or close-delimited body the expected length is QARN_DOWNLOAD_LENGTH_UNKNOWN,
      // and every progress step must carry it.
      expect_progress(out.seen.progress, c.body.size(), c.expected);
      if (how == mode::file) {
        EXPECT_TRUE(out.file_exists);
      }
    }
  }
}

// A 100, 102 or 103 is passed over in WholeResponsesSucceed, but here a 101 fails the download
// even though a 200 follows it.
TEST_F(scripted_download_test, StatusesOtherThan200Fail) {
  const char *const heads[] = {
      "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
      "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n\r\nhello",
      "HTTP/1.1 301 Moved Permanently\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "HTTP/1.1 500 Internal Server Error\r\n\r\n",
  };
  for (const char *head : heads) {
    for (mode how : kBothModes) {
      SCOPED_TRACE(std::string(head).substr(0, 20) + ", " + mode_name(how));
      download_request request = request_in(how);
      // The old file is written in both modes. In callback mode nothing should open it either.
      write_file(request.destination, "old content");
      outcome out = run_scripted({{head}}, script_end::close, request);
      EXPECT_EQ(out.result, 0);
      std::string warning =
          how == mode::file
              ? "Warning in qarn_http_downloader::callback_message_received(), download failed for file '" +
                    request.destination + "'.  Aborting download."
              : "Warning in qarn_http_downloader::callback_message_received(), download failed in callback mode.";
      EXPECT_TRUE(has_line(out.report, warning));
      EXPECT_TRUE(has_line(out.report, kFetchFailed));
      EXPECT_TRUE(out.nothing_open);
      // The old content must survive a failed status byte for byte, in both modes.
      EXPECT_EQ(read_file(request.destination), "old content");
      // No body bytes reach the data callback for a failed status, not even the 404's "not found".
      EXPECT_TRUE(out.seen.pieces.empty());
    }
  }
}

TEST_F(scripted_download_test, ABrokenConnectionFailsWithTheByteCountReport) {
#ifdef _WIN32
  // Under Wine the zero-linger close of the scripted server reaches the
  // client as an orderly end, which the cut-short cases already cover.
  GTEST_SKIP() << "needs a connection reset";
#endif
  // Thirty of a hundred bytes, then the reset.
  const std::vector<script_piece> cut = {{kHead200Length100}, {std::string(30, 'r'), 300}};
  // A chunked body whose count matches the Content-Length beside it, cut
  // before its last chunk: the length is ignored, so the count proves
  // nothing and the file goes.
  const std::vector<script_piece> count_of_ignored_length = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 30\r\n\r\n1e\r\n" +
           std::string(30, 'r') + "\r\n",
       300}};
  struct case_t {
    const char *name;
    // Refers to one of the two piece lists above, both of which outlive the loop.
    const std::vector<script_piece> &pieces;
    mode how;
    bool with_progress;
    const char *line;
  };
  // With a progress callback the report counts missing bytes; without one it reports an unknown
  // file state. The file must be gone either way.
  const case_t cases[] = {
      {"file mode with progress", cut, mode::file, true,
       "Error in qarn_http_downloader::download(), blocking read failed, not all bytes read."},
      {"file mode without progress", cut, mode::file, false,
       "Error in qarn_http_downloader::download(), blocking read failed, unknown file state.  Deleting file."},
      {"data-callback mode without progress", cut, mode::callback, false,
       "Error in qarn_http_downloader::download(), blocking read failed, unknown file state.  Deleting file."},
      {"count of an ignored length, file mode with progress", count_of_ignored_length, mode::file, true,
       "Error in qarn_http_downloader::download(), blocking read failed, not all bytes read."},
      {"count of an ignored length, file mode without progress", count_of_ignored_length, mode::file, false,
       "Error in qarn_http_downloader::download(), blocking read failed, unknown file state.  Deleting file."},
      {"count of an ignored length, data-callback mode without progress", count_of_ignored_length, mode::callback,
       false, "Error in qarn_http_downloader::download(), blocking read failed, unknown file state.  Deleting file."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    download_request request = request_in(c.how);
    request.with_progress = c.with_progress;
    // The reset makes the client's read fail, rather than showing it an orderly end of the stream.
    outcome out = run_scripted(c.pieces, script_end::reset, request);
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(has_line(out.report, c.line));
    EXPECT_TRUE(out.nothing_open);
    // Thirty bytes arrive before the reset in both scripts: the 30 'r' of the cut body, or the
    // single chunk of size 1e, which is 30 in hex.
    EXPECT_EQ(out.received_length, 30);
    EXPECT_FALSE(out.file_exists);
    if (c.how == mode::callback) {
      // In callback mode the bytes already handed to the owner stay handed; only a file is
      // removed.
      EXPECT_EQ(out.body, std::string(30, 'r'));
    }
  }
}

// A server's Content-Length beyond 2^32 reaches the owner whole: as the
// expected length and in every progress report. The body then breaks off.
TEST_F(scripted_download_test, ALengthBeyond32BitsReachesTheProgressReports) {
  // 2^32 + 5, the same value the header below writes in decimal.
  constexpr int64_t kLength = (int64_t{1} << 32) + 5;
  for (mode how : kBothModes) {
    SCOPED_TRACE(mode_name(how));
    // Five body bytes and then the close, far short of the length, so the download fails as
    // incomplete after one piece.
    outcome out = run_scripted({{"HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\n"}, {"hello"}},
                               script_end::close, request_in(how));
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(has_line(out.report, kIncomplete));
    EXPECT_EQ(out.expected_length, kLength);
    EXPECT_EQ(out.received_length, 5);
    // Exactly two reports, each carrying the whole 64-bit expected length.
    EXPECT_EQ(out.seen.progress, (std::vector<progress_step>{{0, kLength}, {5, kLength}}));
    EXPECT_FALSE(out.file_exists);
  }
}

// A request head may use all of its 5999 characters; only one that does
// not fit is refused, before anything is sent.
TEST_F(scripted_download_test, RequestHeadsUpTo5999CharactersAreSent) {
  const std::string head_start = "GET /";
  const std::string head_end =
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
  const char *const kUnableToStart = "Error in qarn_http_downloader::download(), unable to start HTTP GET?";
  for (size_t head_length : {size_t{5999}, size_t{6000}}) {
    for (mode how : kBothModes) {
      SCOPED_TRACE(std::to_string(head_length) + ", " + mode_name(how));
      // The path's length is chosen so that the whole head comes to exactly head_length
      // characters. The branch below follows QARN_BOUNDED_STRING_CAPACITY, not these two numbers.
      const std::string name(head_length - head_start.size() - head_end.size(), 'p');
      const std::string head = head_start + name + head_end;
      ASSERT_EQ(head.size(), head_length);
      // The server is driven directly here, because run_scripted would compare the sent bytes with
      // kExpectedRequest.
      scripted_server server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}, script_end::close);
      download_request request = request_in(how);
      request.port = server.port();
      request.path = "/" + name;
      std::filesystem::remove(request.destination);
      outcome out = run_download(request);
      // An empty sent shows that the refused head put nothing on the wire.
      std::string sent = server.finish();
      EXPECT_TRUE(out.nothing_open);
      if (head_length <= static_cast<size_t>(QARN_BOUNDED_STRING_CAPACITY)) {
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.report, "");
        EXPECT_EQ(sent, head);
        EXPECT_EQ(out.body, "ok");
      } else {
        EXPECT_EQ(out.result, 0);
        EXPECT_TRUE(has_line(out.report, kUnableToStart));
        // Matched as a prefix only: the report echoes just the start of the head.
        EXPECT_TRUE(has_line_starting(out.report, "String Buffer overflow, first few chars were ->GET /ppp", ""));
        EXPECT_EQ(sent, "");
        EXPECT_FALSE(out.file_exists);
      }
    }
  }
}

TEST_F(scripted_download_test, ADataCallbackCanAbortAfterItsProgressReport) {
  download_request request = request_in(mode::callback);
  // The data callback answers 0 to its first piece.
  request.data_answer = 0;
  outcome out = run_scripted({{"HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'd')}},
                             script_end::close, request);
  EXPECT_EQ(out.result, 0);
  EXPECT_TRUE(has_line(out.report, kFetchFailed));
  // Exactly one piece shows that the abort took effect at once. The second progress step equals
  // that piece's length, so it was reported before the abort.
  ASSERT_EQ(out.seen.pieces.size(), 1u);
  ASSERT_EQ(out.seen.progress.size(), 2u);
  EXPECT_EQ(out.seen.progress[0], progress_step(0, 20000));
  EXPECT_EQ(out.seen.progress[1], progress_step(out.seen.pieces[0], 20000));
  EXPECT_TRUE(out.nothing_open);
}

TEST_F(scripted_download_test, AnOutputFileThatCannotBeOpenedFails) {
  download_request request = request_in(mode::file);
  // The parent directories do not exist and nothing creates them, so the file cannot be opened.
  request.destination = scratch_.file("no/such/directory/out.bin");
  outcome out = run_scripted({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}}, script_end::close, request);
  EXPECT_EQ(out.result, 0);
  EXPECT_TRUE(has_line(out.report, "Warning in qarn_http_downloader::callback_message_received(), unable to open "
                                   "output file '" + request.destination + "'.  Aborting download."));
  EXPECT_TRUE(has_line(out.report, kFetchFailed));
  EXPECT_TRUE(out.nothing_open);
}

TEST_F(scripted_download_test, BytesThatDoNotReachTheDiskFail) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a limit on the size of a file";
#else
  struct case_t {
    const char *name;
    size_t size;
    int64_t ceiling;      // the most the file may hold
    bool checked_beside;  // a verified body whose worker writes the file
    bool stops_early;     // the download ends before the whole body came
    const char *line;
  };
  const char *const write_failed =
      "Warning in qarn_http_downloader::callback_content_data_received(), unable to write all data to disk.  "
      "Bailing.";
  // A body larger than the file buffer fails in a write; a small one stays
  // in the buffer and fails only when the file is closed. A write that
  // fails on the check's worker is the disk's failure, not the body's,
  // also when the body fits one of its buffers and only its last byte is
  // refused, after every byte was hashed: that body is never taken for a
  // match.
  constexpr size_t kUnbufferedSmallBody = 100 * 1024;
  // These asserts keep the last case meaningful: bigger than the file buffer, so it is written
  // straight, yet inside one worker buffer.
  static_assert(kUnbufferedSmallBody > QARN_DOWNLOAD_FILE_BUFFER_LEN, "written straight, not buffered");
  static_assert(kUnbufferedSmallBody < QARN_BACKGROUND_DIGEST_BUFFER_LEN, "smaller than one worker buffer");
  // For example, "close fails" sends 2 × 16 KiB = 32 KiB. That stays in the file buffer, per the
  // assert below, and overruns the 16 KiB ceiling only when the file is closed. The last case's
  // ceiling is one byte short of its body.
  const case_t cases[] = {
      {"write fails", 3 * static_cast<size_t>(QARN_DOWNLOAD_FILE_BUFFER_LEN), kDiskCeiling, false, true,
       write_failed},
      {"close fails", 2 * static_cast<size_t>(kDiskCeiling), kDiskCeiling, false, false,
       "Warning in qarn_http_downloader::callback_message_complete(), unable to close output file '"},
      {"the check's worker fails to write",
       3 * static_cast<size_t>(QARN_BACKGROUND_DIGEST_BUFFER_COUNT) * QARN_BACKGROUND_DIGEST_BUFFER_LEN, kDiskCeiling,
       true, true, write_failed},
      {"the check's worker cannot write the last byte of a body smaller than its buffer", kUnbufferedSmallBody,
       static_cast<int64_t>(kUnbufferedSmallBody) - 1, true, false, write_failed},
  };
  static_assert(2 * kDiskCeiling < QARN_DOWNLOAD_FILE_BUFFER_LEN, "the close case stays in the file buffer");
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body(c.size, 'f');
    // The digest covers the whole body, so a check that saw every byte would match. A non-matching
    // verdict below must therefore come from the failed write.
    unsigned char digest[QARN_SHA256_DIGEST_LEN];
    qarn_sha256_context context;
    qarn_sha256_init(&context);
    qarn_sha256_update(&context, body.data(), body.size());
    qarn_sha256_final(&context, digest);
    // With QARN_DIGEST_BESIDE the check's worker writes the file, as checked_beside notes. It is
    // passed only in the cases that set that flag.
    qarn_verified_body check(static_cast<int64_t>(body.size()), digest, QARN_DIGEST_BESIDE);
    download_request request = request_in(mode::file);
    request.check = c.checked_beside ? &check : nullptr;
    std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.size) + "\r\n\r\n" + body;
    outcome out;
    {
      // Scoped to the download alone, so the ceiling ends before the next iteration builds its
      // body.
      file_size_ceiling ceiling(c.ceiling);
      // Stops the test if the limit cannot be set, since every case would otherwise write its
      // whole body.
      ASSERT_TRUE(ceiling.holds());
      out = run_scripted({{response}}, script_end::close, request);
    }
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(has_line_starting(out.report, c.line, "")) << out.report;
    EXPECT_TRUE(has_line(out.report, kFetchFailed));
    EXPECT_TRUE(out.nothing_open);
    EXPECT_FALSE(out.file_exists) << "a file cut short stays behind";
    if (c.checked_beside) {
      EXPECT_TRUE(check.writes_file());
      EXPECT_TRUE(check.write_through_failed());
      EXPECT_NE(check.verdict(), QARN_BODY_MATCHES);
      // A write failure must not be reported as the body failing its check.
      EXPECT_EQ(out.report.find("refused by its check"), std::string::npos) << out.report;
      if (c.stops_early) {
        // The download stopped within a ring or so of the failure.
        EXPECT_LT(check.received(), static_cast<int64_t>(c.size));
      }
    }
    // No digest worker may outlive the download, in checked and unchecked cases alike.
    EXPECT_EQ(qarn_background_digest::live_workers(), 0);
  }
#endif
}

// ---- Calls that are refused before anything is sent.

TEST_F(downloader_test, MisuseIsReportedAndNothingIsSent) {
  struct case_t {
    const char *name;
    // A plain function pointer; each lambda below captures nothing, so it converts.
    int (*call)(qarn_http_downloader &downloader);
    const char *line;
  };
  const case_t cases[] = {
      {"set_connection without a host", [](qarn_http_downloader &d) { return d.set_connection(nullptr, 80, 0); },
       "Error in qarn_http_downloader::set_connection(), NULL host name."},
      {"no host", [](qarn_http_downloader &d) { return d.download(nullptr, "/", "out.bin"); },
       "Error in qarn_http_downloader::download(), NULL host."},
      {"no path", [](qarn_http_downloader &d) { return d.download("127.0.0.1", nullptr, "out.bin"); },
       "Error in qarn_http_downloader::download(), NULL path."},
      {"no destination", [](qarn_http_downloader &d) { return d.download("127.0.0.1", "/", nullptr); },
       "Error in qarn_http_downloader::download(), NULL destination file name."},
      {"file mode after a data callback",
       [](qarn_http_downloader &d) {
         // Set before the call, so the file-mode download finds a data callback already present.
         d.data_callback = sink::on_data;
         return d.download("127.0.0.1", "/", "out.bin");
       },
       "Error in qarn_http_downloader::download(), attempt to do file based download after setting data callback."},
      {"empty destination", [](qarn_http_downloader &d) { return d.download("127.0.0.1", "/", ""); },
       "Error in qarn_http_downloader::download(), NULL destination file name and NULL download data callback."},
      {"data-callback mode without a callback",
       [](qarn_http_downloader &d) { return d.download("127.0.0.1", "/"); },
       "Error in qarn_http_downloader::download(), NULL destination file name and NULL download data callback."},
      {"destination name too long",
       [](qarn_http_downloader &d) { return d.download("127.0.0.1", "/", std::string(6000, 'n').c_str()); },
       "Error in qarn_http_downloader::download(), destination file name too long."},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(c.name);
    qarn_http_downloader downloader;
    // Uses the fixture's capture rather than gtest's CaptureStdout as run_download does, because
    // no download runs here.
    start_capture();
    int result = c.call(downloader);
    std::string report = stop_capture();
    EXPECT_EQ(result, 0);
    // The report must be exactly this one line and nothing more.
    EXPECT_EQ(report, std::string(c.line) + "\n");
    // A refused call opens neither socket nor file.
    EXPECT_TRUE(nothing_open(downloader));
  }
}

TEST_F(downloader_test, ANewDownloaderHasTheInitialValues) {
  qarn_http_downloader downloader;
  EXPECT_EQ(downloader.use_tls, 0);
  EXPECT_EQ(downloader.server_port, 0);
  EXPECT_EQ(downloader.server_address.address, 0u);
  EXPECT_EQ(downloader.destination_file_name.length(), 0);
  // -1 until a response states a length.
  EXPECT_EQ(downloader.expected_length, -1);
  EXPECT_EQ(downloader.received_length, 0);
  // The default idle bound of 30000 ms, which run_download always overrides.
  EXPECT_EQ(downloader.idle_timeout_ms, 30000);
  EXPECT_TRUE(nothing_open(downloader));
}

TEST_F(downloader_test, SetConnectionKeepsPortAndTls) {
  qarn_http_downloader downloader;
  EXPECT_EQ(downloader.set_connection("127.0.0.1", 8080, 1), 1);
  EXPECT_EQ(downloader.server_port, 8080);
  EXPECT_EQ(downloader.use_tls, 1);
  EXPECT_EQ(downloader.server_address.family, PLATFORM_AF_INET);
  // The address is stored in the form platform_inet_addr returns, with the IPv4 family.
  EXPECT_EQ(downloader.server_address.address, platform_inet_addr("127.0.0.1"));
}

TEST_F(downloader_test, ConnectFailureIsReported) {
  qarn_http_downloader downloader;
  // A loopback port with nothing listening, so the connect is refused.
  downloader.set_connection("127.0.0.1", unused_loopback_port(), 0);
  start_capture();
  int result = downloader.download("127.0.0.1", "/", scratch_.file("out.bin").c_str());
  std::string report = stop_capture();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(has_line(report, "Error in qarn_http_downloader::download(), connect failed."));
  EXPECT_TRUE(nothing_open(downloader));
  // No destination file exists after a connect failure.
  EXPECT_FALSE(std::filesystem::exists(scratch_.file("out.bin")));
}

// The GET sends no body. If the request-body callback is ever called, it reports and returns -1.
// It is called directly here with a null first argument.
TEST_F(downloader_test, TheBodyCallbackOfTheRequestIsNeverWanted) {
  qarn_http_downloader downloader;
  char buffer[16];
  start_capture();
  int result = qarn_http_downloader::callback_content_body_get_tx_data(nullptr, &downloader, buffer, sizeof(buffer));
  std::string report = stop_capture();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(report,
            "Error in qarn_http_downloader::callback_content_body_get_tx_data(), this callback should never be "
            "invoked.\n");
}

// Bodies count in 64 bits past 2^31 and 2^32 bytes, and the progress
// reports carry the whole count; only a body beyond the largest file is
// refused, before its piece is handed on.
TEST_F(downloader_test, BodiesCountIn64BitsUpToTheLargestFile) {
  constexpr int64_t kTwo31 = int64_t{1} << 31;
  constexpr int64_t kTwo32 = int64_t{1} << 32;
  const char kTooLong[] =
      "Warning in qarn_http_downloader::callback_content_data_received(), body longer than 1099511627776 bytes.  "
      "Bailing.\n";
  struct case_t {
    int64_t received_before;
    int64_t expected;
    const char *piece;
    int result;
    int64_t received_after;
    const char *report;
  };
  // Each case presets the counts and feeds one piece. The first gives 2^31 − 2 + 5 = 2^31 + 3,
  // past int32. The fourth ends exactly at QARN_DOWNLOAD_LARGEST_BODY and passes. The fifth would
  // end one past it and is refused with the count unchanged, and the sixth is refused even for one
  // byte.
  const case_t cases[] = {
      {kTwo31 - 2, kTwo31 + 3, "12345", 1, kTwo31 + 3, ""},
      {kTwo32 - 1, kTwo32 + 4, "12345", 1, kTwo32 + 4, ""},
      {kTwo32 - 1, QARN_DOWNLOAD_LENGTH_UNKNOWN, "12345", 1, kTwo32 + 4, ""},
      {QARN_DOWNLOAD_LARGEST_BODY - 4, QARN_DOWNLOAD_LARGEST_BODY, "1234", 1, QARN_DOWNLOAD_LARGEST_BODY, ""},
      {QARN_DOWNLOAD_LARGEST_BODY - 4, QARN_DOWNLOAD_LENGTH_UNKNOWN, "12345", 0, QARN_DOWNLOAD_LARGEST_BODY - 4,
       kTooLong},
      {QARN_DOWNLOAD_LARGEST_BODY, QARN_DOWNLOAD_LENGTH_UNKNOWN, "1", 0, QARN_DOWNLOAD_LARGEST_BODY, kTooLong},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(std::to_string(c.received_before) + " + " + c.piece);
    qarn_http_downloader downloader;
    sink seen;
    downloader.data_callback = sink::on_data;
    downloader.progress_callback = sink::on_progress;
    downloader.callback_context = &seen;
    // Preset directly so the counts sit near the limits without any bytes being sent.
    downloader.received_length = c.received_before;
    downloader.expected_length = c.expected;
    const int32_t length = static_cast<int32_t>(std::strlen(c.piece));
    start_capture();
    // Called directly with a null first argument and the downloader as context.
    int result = qarn_http_downloader::callback_content_data_received(nullptr, &downloader, c.piece, length);
    EXPECT_EQ(stop_capture(), c.report);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(downloader.received_length, c.received_after);
    if (c.result == 1) {
      EXPECT_EQ(seen.body, c.piece);
      // Exactly one progress report for the accepted piece, carrying the new count and the
      // unchanged expected length.
      EXPECT_EQ(seen.progress, std::vector<progress_step>{progress_step(c.received_after, c.expected)});
    } else {
      // A refused piece reaches neither callback.
      EXPECT_EQ(seen.body, "");
      EXPECT_TRUE(seen.progress.empty());
    }
  }
}

}  // namespace
