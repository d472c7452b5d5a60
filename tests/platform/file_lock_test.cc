// The publisher's lock: exclusive within the process as between processes
// (the tool tests race real publishers), given up on unlock, and never
// taken through a link planted under its name.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "tests/common/scratch_directory.h"

namespace {

TEST(file_lock_test, a_taken_lock_is_busy_until_it_is_given_up) {
  scratch_directory dir;
  const std::string path = dir.file("lock");
  platform_file_lock_handle first = 0;
  ASSERT_EQ(platform_lock_file(path.c_str(), &first), PLATFORM_FILE_LOCK_TAKEN);
  EXPECT_TRUE(dir.exists("lock"));
  platform_file_lock_handle second = 0;
  EXPECT_EQ(platform_lock_file(path.c_str(), &second), PLATFORM_FILE_LOCK_BUSY);
  platform_unlock_file(first);
  ASSERT_EQ(platform_lock_file(path.c_str(), &second), PLATFORM_FILE_LOCK_TAKEN);
  platform_unlock_file(second);
}

TEST(file_lock_test, a_lock_in_a_missing_directory_fails) {
  scratch_directory dir;
  platform_file_lock_handle handle = 0;
  EXPECT_EQ(platform_lock_file(dir.file("missing/lock").c_str(), &handle), PLATFORM_FILE_LOCK_FAILED);
}

#ifndef _WIN32
TEST(file_lock_test, a_link_planted_under_the_name_is_not_followed) {
  scratch_directory dir;
  std::error_code error;
  std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("lock"), error);
  ASSERT_FALSE(error) << error.message();
  platform_file_lock_handle handle = 0;
  EXPECT_EQ(platform_lock_file(dir.file("lock").c_str(), &handle), PLATFORM_FILE_LOCK_FAILED);
  EXPECT_FALSE(dir.exists("elsewhere"));
}
#endif

}  // namespace
