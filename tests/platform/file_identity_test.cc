// A file's identity: the same for the same version, another for a rewrite
// or another file, on the scale of the calendar clock on every system.
#include "platform/file_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/common/scratch_directory.h"

namespace {

constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;
// A written file's times lie this close to the test's clock.
constexpr int64_t CLOCK_SLACK_NS = 120 * NANOSECONDS_PER_SECOND;
// Longer than any file system's step between two times it records.
constexpr auto TIME_STEP = std::chrono::milliseconds(50);

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(file_identity_test, the_same_version_is_the_same_and_a_rewrite_of_the_same_size_is_not) {
  scratch_directory dir;
  const std::string path = dir.write_file("game.dat", "version 1");
  platform_file_identity first{};
  platform_file_identity again{};
  ASSERT_EQ(platform_identify_file(path.c_str(), &first), 1);
  ASSERT_EQ(platform_identify_file(path.c_str(), &again), 1);
  EXPECT_EQ(platform_same_identity(first, again), 1);
  EXPECT_EQ(first.size, 9);
  EXPECT_LT(std::llabs(first.modified_ns - now_ns()), CLOCK_SLACK_NS);
  EXPECT_LT(std::llabs(first.changed_ns - now_ns()), CLOCK_SLACK_NS);
  std::this_thread::sleep_for(TIME_STEP);
  dir.write_file("game.dat", "version 2");
  platform_file_identity rewritten{};
  ASSERT_EQ(platform_identify_file(path.c_str(), &rewritten), 1);
  EXPECT_EQ(rewritten.size, first.size);
  EXPECT_EQ(rewritten.file, first.file);
  EXPECT_EQ(platform_same_identity(first, rewritten), 0);
  EXPECT_GT(rewritten.modified_ns, first.modified_ns);
}

TEST(file_identity_test, another_file_of_the_same_bytes_is_another_file) {
  scratch_directory dir;
  platform_file_identity a{};
  platform_file_identity b{};
  ASSERT_EQ(platform_identify_file(dir.write_file("a", "same").c_str(), &a), 1);
  ASSERT_EQ(platform_identify_file(dir.write_file("b", "same").c_str(), &b), 1);
  EXPECT_EQ(a.device, b.device);
  EXPECT_NE(a.file, b.file);
  EXPECT_EQ(platform_same_identity(a, b), 0);
}

TEST(file_identity_test, a_directory_or_a_missing_file_has_none) {
  scratch_directory dir;
  platform_file_identity identity{};
  errno = 0;
  EXPECT_EQ(platform_identify_file(dir.path().string().c_str(), &identity), 0);
  EXPECT_EQ(errno, EISDIR);
  errno = 0;
  EXPECT_EQ(platform_identify_file(dir.file("missing").c_str(), &identity), 0);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
