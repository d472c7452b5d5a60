// Setting aside space for a file: on Linux the blocks are there before the
// bytes and the size does not move, and what the bytes did not fill can be
// given back; elsewhere nothing is set aside and the file is as it was.
#include "platform/file_space.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/common/scratch_directory.h"

#if defined(__linux__)
#include <sys/stat.h>
#endif

namespace {

constexpr int64_t kLength = 4 * 1024 * 1024;

#if defined(__linux__)
// room_of returns the bytes of disk |file| holds or has set aside, or -1
// when the system does not tell.
int64_t room_of(FILE *file) {
  struct stat status {};
  if (std::fflush(file) != 0 || fstat(fileno(file), &status) != 0) {
    return -1;
  }
  return static_cast<int64_t>(status.st_blocks) * 512;
}
#endif

TEST(file_space_test, sets_space_aside_without_changing_the_size) {
  scratch_directory dir;
  const std::string name = dir.file("reserved");
  FILE *file = std::fopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite("head", 1, 4, file), 4u);
  ASSERT_EQ(std::fflush(file), 0);
  platform_reserve_result reserved = platform_reserve_file_space(file, kLength);
#if defined(__linux__)
  EXPECT_EQ(reserved, PLATFORM_SPACE_RESERVED);
  EXPECT_GE(room_of(file), kLength);
#else
  EXPECT_EQ(reserved, PLATFORM_SPACE_NOT_RESERVED);
#endif
  // The bytes written go on where they were.
  ASSERT_EQ(std::fwrite("tail", 1, 4, file), 4u);
  ASSERT_EQ(std::fclose(file), 0);
  EXPECT_EQ(std::filesystem::file_size(name), 8u);
}

// A file kept unfinished gives back the room its bytes did not fill, and
// keeps every byte it holds.
TEST(file_space_test, gives_back_what_the_bytes_did_not_fill) {
  scratch_directory dir;
  const std::string name = dir.file("partial");
  FILE *file = std::fopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const std::string arrived(100 * 1024, 'a');
  platform_reserve_result reserved = platform_reserve_file_space(file, kLength);
  ASSERT_EQ(std::fwrite(arrived.data(), 1, arrived.size(), file), arrived.size());
  ASSERT_EQ(std::fflush(file), 0);
  int given_back = platform_release_file_space(file, static_cast<int64_t>(arrived.size()));
#if defined(__linux__)
  EXPECT_EQ(reserved, PLATFORM_SPACE_RESERVED);
  EXPECT_EQ(given_back, 1);
  EXPECT_LT(room_of(file), kLength / 2);
#else
  EXPECT_EQ(reserved, PLATFORM_SPACE_NOT_RESERVED);
  EXPECT_EQ(given_back, 0);
#endif
  ASSERT_EQ(std::fclose(file), 0);
  EXPECT_EQ(read_file(name), arrived);
}

TEST(file_space_test, free_space_is_told_where_room_is_set_aside) {
  scratch_directory dir;
  FILE *file = std::fopen(dir.file("any").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  int64_t free_space = platform_file_system_free_space(file);
#if defined(__linux__)
  EXPECT_GT(free_space, 0);
#else
  EXPECT_EQ(free_space, -1);
#endif
  std::fclose(file);
  EXPECT_EQ(platform_file_system_free_space(nullptr), -1);
}

TEST(file_space_test, nothing_to_set_aside) {
  scratch_directory dir;
  FILE *file = std::fopen(dir.file("empty").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform_reserve_file_space(file, 0), PLATFORM_SPACE_NOT_RESERVED);
  EXPECT_EQ(platform_reserve_file_space(file, -1), PLATFORM_SPACE_NOT_RESERVED);
  EXPECT_EQ(platform_reserve_file_space(nullptr, 4096), PLATFORM_SPACE_NOT_RESERVED);
  std::fclose(file);
}

}  // namespace
