// The path of an object, which the publisher writes to and the launcher
// asks for: only a lower-case SHA-256 in hex names one.
#include "updater/release/object_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char HASH[] = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";

// The object path goes after whatever the string already holds: "/torvane/" followed by
// "objects/", the first two digits "3a", a slash, and all 64 digits.
TEST(object_path_test, an_object_lies_in_the_folder_of_its_first_two_digits) {
  qarn_bounded_string path;
  path.append("/torvane/");
  ASSERT_EQ(ovu_append_object_path(path, HASH), 1);
  EXPECT_EQ(std::string(path.text()), std::string("/torvane/objects/3a/") + HASH);
  // OVU_OBJECT_PATH_LEN counts only the appended part, 11 + 64 = 75 characters, without the
  // prefix.
  EXPECT_EQ(static_cast<size_t>(OVU_OBJECT_PATH_LEN), std::string("objects/3a/").size() + 64);
}

TEST(object_path_test, only_64_lower_case_hex_digits_name_an_object) {
  const std::string good = HASH;
  std::string upper = good;
  upper[1] = 'A';
  std::string slash = good;
  slash[2] = '/';
  // The bad names are: empty, 63 digits, 65 digits, one upper-case digit, a slash in place of a
  // digit, a "../" prefix that keeps the length at 64, and a non-hex last digit.
  for (const std::string &bad : {std::string(), good.substr(0, 63), good + "0", upper, slash,
                                 std::string("../") + good.substr(3), good.substr(0, 63) + "g"}) {
    qarn_bounded_string path;
    path.append("/root/");
    EXPECT_EQ(ovu_is_object_name(bad.c_str()), 0) << bad;
    EXPECT_EQ(ovu_append_object_path(path, bad.c_str()), 0) << bad;
    // A refused name leaves the path exactly as it was.
    EXPECT_EQ(std::string(path.text()), "/root/") << "nothing appended for " << bad;
  }
  EXPECT_EQ(ovu_is_object_name(nullptr), 0);
  EXPECT_EQ(ovu_is_object_name(HASH), 1);
}

TEST(object_path_test, a_path_that_would_not_fit_is_refused_whole) {
  // The capacity is 79. "/ab" plus 75 is 78 characters and fits without filling the string, while
  // "/abc" plus 75 is 79 and is refused.
  qarn_heap_bounded_string path(OVU_OBJECT_PATH_LEN + 4);
  path.append("/ab");
  ASSERT_EQ(ovu_append_object_path(path, HASH), 1);
  EXPECT_FALSE(path.is_full());
  path.clear();
  path.append("/abc");
  EXPECT_EQ(ovu_append_object_path(path, HASH), 0);
  // The refusal appends nothing, not even the part that would fit.
  EXPECT_EQ(std::string(path.text()), "/abc");
}

}  // namespace
