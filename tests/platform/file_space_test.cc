// Setting aside space for a file: on Linux the blocks are there before the
// bytes and the size does not move; elsewhere nothing is set aside and the
// file is as it was.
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

TEST(file_space_test, sets_space_aside_without_changing_the_size) {
  constexpr int64_t kLength = 4 * 1024 * 1024;
  scratch_directory dir;
  const std::string name = dir.file("reserved");
  FILE *file = std::fopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite("head", 1, 4, file), 4u);
  ASSERT_EQ(std::fflush(file), 0);
  int reserved = platform_reserve_file_space(file, kLength);
#if defined(__linux__)
  EXPECT_EQ(reserved, 1);
  struct stat status {};
  ASSERT_EQ(fstat(fileno(file), &status), 0);
  EXPECT_GE(static_cast<int64_t>(status.st_blocks) * 512, kLength);
#else
  EXPECT_EQ(reserved, 0);
#endif
  // The bytes written go on where they were.
  ASSERT_EQ(std::fwrite("tail", 1, 4, file), 4u);
  ASSERT_EQ(std::fclose(file), 0);
  EXPECT_EQ(std::filesystem::file_size(name), 8u);
}

TEST(file_space_test, nothing_to_set_aside) {
  scratch_directory dir;
  FILE *file = std::fopen(dir.file("empty").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform_reserve_file_space(file, 0), 0);
  EXPECT_EQ(platform_reserve_file_space(file, -1), 0);
  EXPECT_EQ(platform_reserve_file_space(nullptr, 4096), 0);
  std::fclose(file);
}

}  // namespace
