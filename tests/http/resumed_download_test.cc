// Resumed downloads against a scripted server: the request for the rest,
// and every answer to it, with the file's kept bytes judged by the body
// check before the new ones. Also which broken downloads keep their file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "http/http_downloader.h"
#include "http/body/verified_body.h"
#include "support/sha256.h"
#include "tests/common/diagnostic_capture.h"
#include "tests/common/file_contents.h"
#include "tests/common/scratch_directory.h"
#include "tests/http/scripted_server.h"

namespace {

// The body check in run is built from the SHA-256 of these bytes, so a file that ends up holding
// anything else gets another digest.
const char kWhole[] = "HELLO WORLD!";  // the resource, 12 bytes
// Must equal the length of kWhole; it is both the resource length the downloader is told and the
// size the body check expects.
constexpr int64_t kWholeLength = 12;
// Six bytes, so run sets resume_offset to 6 and the request asks for "bytes=6-".
const char kKept[] = "HELLO ";  // its first 6 bytes, kept from a broken try

// |range_line| is empty or a whole header line ending in CRLF; the order of the other headers must
// match what the downloader sends, since the recorded request is compared as one string.
std::string request_for(const char *range_line) {
  return std::string("GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n") + range_line +
         "Content-Length: 0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
}

// Content-Length always follows the body, so a 206 can frame more bytes than its Content-Range
// covers: "WORLD!!" is sent whole, 7 bytes, against a range of 6.
std::string answer(const char *status, const std::string &headers, const std::string &body) {
  return std::string("HTTP/1.1 ") + status + "\r\n" + headers + "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct resume_case {
  const char *name;
  std::string kept;                  // the destination file's bytes before the download
  std::vector<script_piece> pieces;  // the server's answer
  // What download returns: 1 when the file is complete, 0 otherwise.
  int result;
  std::string file;  // the file afterwards, MISSING_FILE_CONTENT when gone
  // 1 where the answer cannot continue the kept bytes (wrong start, other whole length, early end,
  // no range, 416); 0 where a fitting 206 brings bad body bytes.
  int resume_refused;
  qarn_body_verdict verdict;
};

std::vector<resume_case> resume_cases() {
  // With 6 bytes kept, only "bytes 6-11/12" fits: 6 + 6 = 12. "5-11" starts a byte early, "6-10"
  // stops a byte short, and "6-12/13" names another whole length. The broken rest declares 6 bytes
  // but sends "WOR", leaving "HELLO WOR", 9 bytes.
  return {
      {"206 with the exact rest appends", kKept,
       {{answer("206 Partial Content", "Content-Range: bytes 6-11/12\r\n", "WORLD!")}}, 1, kWhole, 0,
       QARN_BODY_MATCHES},
      {"200 writes the whole file again", kKept, {{answer("200 OK", "", kWhole)}}, 1, kWhole, 0, QARN_BODY_MATCHES},
      {"206 from another offset", kKept,
       {{answer("206 Partial Content", "Content-Range: bytes 5-11/12\r\n", " WORLD!")}}, 0, MISSING_FILE_CONTENT, 1,
       QARN_BODY_UNDECIDED},
      {"206 of another whole length", kKept,
       {{answer("206 Partial Content", "Content-Range: bytes 6-12/13\r\n", "WORLD!!")}}, 0, MISSING_FILE_CONTENT, 1,
       QARN_BODY_UNDECIDED},
      {"206 that ends early", kKept,
       {{answer("206 Partial Content", "Content-Range: bytes 6-10/12\r\n", "WORLD")}}, 0, MISSING_FILE_CONTENT, 1,
       QARN_BODY_UNDECIDED},
      {"206 without a range", kKept, {{answer("206 Partial Content", "", "WORLD!")}}, 0, MISSING_FILE_CONTENT, 1,
       QARN_BODY_UNDECIDED},
      {"416", kKept, {{answer("416 Range Not Satisfiable", "Content-Range: bytes */12\r\n", "")}}, 0,
       MISSING_FILE_CONTENT, 1, QARN_BODY_UNDECIDED},
      {"a body longer than the rest", kKept,
       {{answer("206 Partial Content", "Content-Range: bytes 6-11/12\r\n", "WORLD!!")}}, 0, MISSING_FILE_CONTENT, 0,
       QARN_BODY_TOO_LONG},
      {"kept bytes that are wrong", "HELLX ",
       {{answer("206 Partial Content", "Content-Range: bytes 6-11/12\r\n", "WORLD!")}}, 0, MISSING_FILE_CONTENT, 0,
       QARN_BODY_OTHER_DIGEST},
      {"a broken rest keeps what arrived", kKept,
       {{"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-11/12\r\nContent-Length: 6\r\n\r\nWOR"}}, 0,
       "HELLO WOR", 0, QARN_BODY_UNDECIDED},
      {"a broken whole body keeps what arrived", kKept, {{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nHEL"}}, 0,
       "HEL", 0, QARN_BODY_UNDECIDED},
      {"another status leaves the kept bytes alone", kKept, {{answer("404 Not Found", "", "")}}, 0, kKept, 0,
       QARN_BODY_UNDECIDED},
  };
}

// The -1 defaults show a field that run never filled.
struct result {
  int downloaded = -1;
  std::string request;
  std::string file;
  int resume_refused = -1;
  int64_t partial_length = -1;
  qarn_body_verdict verdict = QARN_BODY_UNDECIDED;
  std::string report;
};

class resumed_download_test : public diagnostic_capture_test {
 protected:
  // Downloads kWhole with |kept| in the destination (none when empty),
  // resuming after it, against |pieces|.
  result run(const std::string &kept, std::vector<script_piece> pieces, bool with_check = true,
             int keep_partial = 1) {
    std::string destination = scratch_.file("partial.bin");
    // Cleared first, so an empty |kept| means no file at all and a resume offset of 0.
    std::filesystem::remove(destination);
    if (!kept.empty()) {
      write_file(destination, kept);
    }
    // The digest is rebuilt on each run from kWhole, so every case is judged against the same 12
    // bytes.
    unsigned char digest[QARN_SHA256_DIGEST_LEN];
    qarn_sha256_context context;
    qarn_sha256_init(&context);
    qarn_sha256_update(&context, kWhole, kWholeLength);
    qarn_sha256_final(&context, digest);
    // Hashed inline, so the verdict is settled once download returns.
    qarn_verified_body check(kWholeLength, digest, QARN_DIGEST_INLINE);
    scripted_server server(std::move(pieces), script_end::close);
    EXPECT_TRUE(server.is_listening());
    qarn_http_downloader downloader;
    // Without a check, only the downloader's own resource length limits the body.
    downloader.body_check = with_check ? &check : nullptr;
    downloader.resume_offset = static_cast<int64_t>(kept.size());
    downloader.resource_length = kWholeLength;
    downloader.keep_partial_file = keep_partial;
    result out;
    start_capture();
    // Capture starts before set_connection so any report it writes lands in out.report too.
    EXPECT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1);
    out.downloaded = downloader.download("127.0.0.1", "/file", destination.c_str());
    out.report = stop_capture();
    // finish hands back the request the server read, compared with request_for.
    out.request = server.finish();
    out.file = read_file(destination);
    out.resume_refused = downloader.resume_refused();
    out.partial_length = downloader.partial_length();
    out.verdict = check.verdict();
    // The downloader must hold no open file afterwards, whether it succeeded or failed.
    EXPECT_EQ(downloader.output_file, nullptr);
    return out;
  }

  scratch_directory scratch_;
};

TEST_F(resumed_download_test, EachAnswerToAResumeEndsAsItShould) {
  for (const resume_case &c : resume_cases()) {
    SCOPED_TRACE(c.name);
    result out = run(c.kept, c.pieces);
    EXPECT_EQ(out.downloaded, c.result) << out.report;
    // Every case keeps 6 bytes, the wrong "HELLX " too, so all send the same request.
    EXPECT_EQ(out.request, request_for("Range: bytes=6-\r\n"));
    EXPECT_EQ(out.file, c.file);
    EXPECT_EQ(out.resume_refused, c.resume_refused);
    EXPECT_EQ(out.verdict, c.verdict);
    // A partial file counts only when the download failed yet left bytes other than those it
    // started with; the 404 case leaves kKept as it was, so its partial length is 0.
    const bool kept_partial = c.result == 0 && c.file != MISSING_FILE_CONTENT && c.file != c.kept;
    EXPECT_EQ(out.partial_length, kept_partial ? static_cast<int64_t>(c.file.size()) : 0);
  }
}

// With one byte left, the request asks for that byte and the 206 that
// brings it appends it.
TEST_F(resumed_download_test, ALastByteAloneIsAppended) {
  // Takes the first 11 bytes of kWhole, so the offset is 11 and the range "bytes=11-".
  const std::string kept(kWhole, static_cast<size_t>(kWholeLength - 1));
  result out = run(kept, {{answer("206 Partial Content", "Content-Range: bytes 11-11/12\r\n", "!")}});
  EXPECT_EQ(out.downloaded, 1) << out.report;
  EXPECT_EQ(out.request, request_for("Range: bytes=11-\r\n"));
  EXPECT_EQ(out.file, kWhole);
  EXPECT_EQ(out.verdict, QARN_BODY_MATCHES);
}

// An interim answer before the 206 is passed over.
TEST_F(resumed_download_test, AnInterimAnswerBeforeTheRestIsPassedOver) {
  // The interim 100 and the 206 arrive in one piece, one after the other.
  result out = run(kKept, {{"HTTP/1.1 100 Continue\r\n\r\n" +
                            answer("206 Partial Content", "Content-Range: bytes 6-11/12\r\n", "WORLD!")}});
  EXPECT_EQ(out.downloaded, 1) << out.report;
  EXPECT_EQ(out.file, kWhole);
  EXPECT_EQ(out.verdict, QARN_BODY_MATCHES);
}

// A kept file that is a link to a file elsewhere, or another name of one,
// is never written through: the resume is refused, the name goes, and the
// file elsewhere keeps its bytes.
TEST_F(resumed_download_test, AKeptFileThatLeadsElsewhereIsNeverWritten) {
  enum class planted { link, second_name };
  const std::pair<const char *, planted> cases[] = {{"a link", planted::link}, {"a second name", planted::second_name}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    const std::string victim = scratch_.write_file("victim", kKept);
    const std::string destination = scratch_.file("partial.bin");
    std::filesystem::remove(destination);
    std::error_code error;
    if (c.second == planted::link) {
      std::filesystem::create_symlink(victim, destination, error);
    } else {
      std::filesystem::create_hard_link(victim, destination, error);
    }
    // Where the file system will not make the link, the case is skipped with a note rather than
    // failed.
    if (error) {
      std::printf("cannot plant %s here (%s): skipped\n", c.first, error.message().c_str());
      continue;
    }
    scripted_server server({{answer("206 Partial Content", "Content-Range: bytes 6-11/12\r\n", "WORLD!")}},
                           script_end::close);
    ASSERT_TRUE(server.is_listening());
    qarn_http_downloader downloader;
    // Offset 6 is the victim's length, so writing through the link would append "WORLD!" to it.
    downloader.resume_offset = static_cast<int64_t>(std::strlen(kKept));
    downloader.resource_length = kWholeLength;
    downloader.keep_partial_file = 1;
    start_capture();
    EXPECT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1);
    EXPECT_EQ(downloader.download("127.0.0.1", "/file", destination.c_str()), 0);
    std::string report = stop_capture();
    server.finish();
    EXPECT_EQ(downloader.resume_refused(), 1);
    EXPECT_NE(report.find("the kept file cannot be opened"), std::string::npos) << report;
    EXPECT_EQ(read_file(victim), kKept);
    // symlink_status sees a link even where its target is gone, so this checks that the name
    // itself was removed.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(destination)));
    // Removed so the next case plants a fresh victim.
    std::filesystem::remove(victim);
  }
}

TEST_F(resumed_download_test, TheDownloaderItselfRefusesBytesPastTheResource) {
  // No check: the 7-byte rest after 6 kept bytes makes 13, one past the 12 the downloader was
  // told.
  result out = run(kKept, {{answer("206 Partial Content", "Content-Range: bytes 6-11/12\r\n", "WORLD!!")}}, false);
  EXPECT_EQ(out.downloaded, 0);
  EXPECT_EQ(out.file, MISSING_FILE_CONTENT);
  EXPECT_NE(out.report.find("body longer than the resource's 12 bytes"), std::string::npos) << out.report;
}

TEST_F(resumed_download_test, AWholeDownloadAsksForNoRange) {
  // Nothing kept: offset 0, and request_for("") leaves out the Range line.
  result out = run("", {{answer("200 OK", "", kWhole)}});
  EXPECT_EQ(out.downloaded, 1);
  EXPECT_EQ(out.request, request_for(""));
  EXPECT_EQ(out.file, kWhole);
}

// Only a download that broke keeps its file, and only when asked to.
TEST_F(resumed_download_test, OnlyABrokenDownloadKeepsItsFile) {
  // Declares 12 bytes, sends 5, then the server closes.
  const std::string broken = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nHELLO";
  result kept = run("", {{broken}});
  EXPECT_EQ(kept.downloaded, 0);
  EXPECT_EQ(kept.file, "HELLO");
  EXPECT_EQ(kept.partial_length, 5);
  // keep_partial 0: the same broken download removes its file.
  result not_asked = run("", {{broken}}, true, 0);
  EXPECT_EQ(not_asked.file, MISSING_FILE_CONTENT);
  EXPECT_EQ(not_asked.partial_length, 0);
  // Twelve bytes arrive in full, so this is no broken download: a refused digest removes the file
  // even with keep_partial set.
  result refused = run("", {{answer("200 OK", "", "HELLO WORLD?")}});
  EXPECT_EQ(refused.verdict, QARN_BODY_OTHER_DIGEST);
  EXPECT_EQ(refused.file, MISSING_FILE_CONTENT);
  result too_long = run("", {{answer("200 OK", "", "HELLO WORLD!!")}});
  EXPECT_EQ(too_long.verdict, QARN_BODY_TOO_LONG);
  EXPECT_EQ(too_long.file, MISSING_FILE_CONTENT);
  // No body byte arrives, so there is nothing to keep and no file.
  result nothing = run("", {{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n"}});
  EXPECT_EQ(nothing.file, MISSING_FILE_CONTENT);
}

}  // namespace
