// A large download sets aside the room for its file before the bytes come,
// but only for a length that the caller vouches for (a signed release names
// it) and the answer declares alike: a server that names a length on its
// own gets no disk space for it. A broken download gives back the room its
// bytes did not fill before its partial file is kept. Seen from beside the
// download, in the room its file holds while the bytes trickle in and
// after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "http/http_downloader.h"
#include "tests/common/file_contents.h"
#include "tests/common/scratch_directory.h"
#include "tests/http/scripted_server.h"

#if defined(__linux__)
#include <sys/stat.h>
#endif

namespace {

constexpr int64_t kResource = 4 * 1024 * 1024;
constexpr size_t kArrived = 100 * 1024;
// How long the server holds the connection after the bytes, so that the
// room set aside can be seen.
constexpr int kHoldMs = 300;

// room_of returns the bytes of disk |name| holds or has set aside, or -1
// where the system does not tell (or there is no such file yet).
int64_t room_of(const std::string &name) {
#if defined(__linux__)
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) {
    return -1;
  }
  return static_cast<int64_t>(status.st_blocks) * 512;
#else
  (void)name;
  return -1;
#endif
}

TEST(reserved_space_test, only_a_vouched_length_gets_its_room_and_a_kept_partial_file_gives_it_back) {
  struct {
    const char *label;
    int64_t resource_length;
    int vouched;
    int64_t declared;
    bool reserved;
  } cases[] = {
      {"a vouched length that the answer declares", kResource, 1, kResource, true},
      {"a length nobody vouches for", kResource, 0, kResource, false},
      {"the server declares more than the vouched length", kResource, 1, 16 * kResource, false},
      {"no length from the caller", QARN_DOWNLOAD_LENGTH_UNKNOWN, 1, kResource, false},
      {"a small resource", 60 * 1024, 1, 60 * 1024, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    scratch_directory dir;
    const std::string body(kArrived < static_cast<size_t>(c.declared) ? kArrived : 1000, 'r');
    scripted_server server(
        {{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.declared) + "\r\n\r\n" + body, kHoldMs}},
        script_end::close);
    ASSERT_TRUE(server.is_listening());
    qarn_http_downloader downloader;
    downloader.resource_length = c.resource_length;
    downloader.resource_length_vouched = c.vouched;
    downloader.keep_partial_file = 1;
    ASSERT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1);
    const std::string destination = dir.file("partial.bin");
    std::atomic<bool> running{true};
    std::atomic<int64_t> most_room{-1};
    std::thread watcher([&] {
      while (running.load()) {
        int64_t room = room_of(destination);
        if (room > most_room.load()) {
          most_room.store(room);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(downloader.download("127.0.0.1", "/file", destination.c_str()), 0);
    testing::internal::GetCapturedStdout();
    running.store(false);
    watcher.join();
    // The broken download keeps what arrived, and nothing more.
    EXPECT_EQ(downloader.partial_length(), static_cast<int64_t>(body.size()));
    EXPECT_EQ(read_file(destination), body);
#if defined(__linux__)
    if (c.reserved) {
      EXPECT_GE(most_room.load(), kResource);
    } else {
      EXPECT_LT(most_room.load(), kResource);
    }
    EXPECT_LT(room_of(destination), kResource);
#else
    EXPECT_EQ(room_of(destination), -1);
#endif
  }
}

// A disk that refuses the room it seemed to have fails the download with a
// report that says so: the download does not go on as if the room were
// there, and leaves no file.
TEST(reserved_space_test, a_refused_reservation_fails_the_download) {
  scratch_directory dir;
  const std::string body(kArrived, 'r');
  scripted_server server({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kResource) + "\r\n\r\n" + body}},
                         script_end::close);
  ASSERT_TRUE(server.is_listening());
  qarn_http_downloader downloader;
  downloader.resource_length = kResource;
  downloader.resource_length_vouched = 1;
  downloader.keep_partial_file = 1;
  static int asked = 0;
  asked = 0;
  downloader.reserve_space = [](FILE *, int64_t) {
    asked++;
    return PLATFORM_SPACE_FAILED;
  };
  ASSERT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1);
  const std::string destination = dir.file("refused.bin");
  testing::internal::CaptureStdout();
  EXPECT_EQ(downloader.download("127.0.0.1", "/file", destination.c_str()), 0);
  const std::string report = testing::internal::GetCapturedStdout();
  server.finish();
#if defined(__linux__)
  // Where the free room is told, it is asked for.
  EXPECT_EQ(asked, 1);
  EXPECT_NE(report.find("unable to set aside " + std::to_string(kResource) + " bytes on the disk for file '" +
                        destination + "'"),
            std::string::npos)
      << report;
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_EQ(downloader.partial_length(), 0);
#else
  // Windows sets nothing aside and never asks.
  EXPECT_EQ(asked, 0);
#endif
}

}  // namespace
