// A large download sets aside the room for its file before the bytes come,
// but only for a length that the caller vouches for: a server that names a
// larger one gets no disk space for it. Seen in a kept partial file, whose
// size is what arrived and whose room is what was set aside.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

// room_of returns the bytes of disk |name| holds or has set aside, or -1
// where the system does not tell.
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

TEST(reserved_space_test, only_a_vouched_length_gets_its_room_first) {
  struct {
    const char *label;
    int64_t resource_length;
    int64_t declared;
    bool reserved;
  } cases[] = {
      {"the declared length is the resource's", kResource, kResource, true},
      {"the server declares more", kResource, 16 * kResource, false},
      {"no length from the caller", QARN_DOWNLOAD_LENGTH_UNKNOWN, kResource, false},
      {"a small resource", 60 * 1024, 60 * 1024, false},
  };
  for (const auto &c : cases) {
    scratch_directory dir;
    const std::string body(kArrived < static_cast<size_t>(c.declared) ? kArrived : 1000, 'r');
    scripted_server server({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.declared) + "\r\n\r\n" + body}},
                           script_end::close);
    ASSERT_TRUE(server.is_listening()) << c.label;
    qarn_http_downloader downloader;
    downloader.resource_length = c.resource_length;
    downloader.keep_partial_file = 1;
    ASSERT_EQ(downloader.set_connection("127.0.0.1", server.port(), 0), 1) << c.label;
    const std::string destination = dir.file("partial.bin");
    testing::internal::CaptureStdout();
    EXPECT_EQ(downloader.download("127.0.0.1", "/file", destination.c_str()), 0) << c.label;
    testing::internal::GetCapturedStdout();
    // The broken download keeps what arrived, and nothing more.
    EXPECT_EQ(downloader.partial_length(), static_cast<int64_t>(body.size())) << c.label;
    EXPECT_EQ(read_file(destination), body) << c.label;
    int64_t room = room_of(destination);
#if defined(__linux__)
    if (c.reserved) {
      EXPECT_GE(room, kResource) << c.label;
    } else {
      EXPECT_LT(room, kResource) << c.label;
    }
#else
    EXPECT_EQ(room, -1) << c.label;
#endif
  }
}

}  // namespace
