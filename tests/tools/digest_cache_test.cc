// The digests of the last publish: a record vouches for a file only while
// the file is the same version and was not written close to the publish
// that made the record; a damaged file vouches for nothing.
#include "tools/store/digest_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/file_contents.h"
#include "tests/common/scratch_directory.h"

namespace {

constexpr int64_t SECOND_NS = 1000000000;
constexpr int64_t STARTED_NS = 1700000000 * SECOND_NS;
const char HASH[] = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";

platform_file_identity written_at(int64_t time_ns) {
  platform_file_identity identity{};
  identity.device = 2049;
  identity.file = 123456;
  identity.size = 77;
  identity.modified_ns = time_ns;
  identity.changed_ns = time_ns;
  return identity;
}

std::string saved(const scratch_directory &dir, const std::vector<digest_record> &records) {
  const std::string path = dir.file("digests");
  std::string why;
  EXPECT_TRUE(save_digests(path, STARTED_NS, records, &why)) << why;
  return path;
}

TEST(digest_cache_test, a_record_vouches_for_the_same_version_written_well_before_the_publish) {
  scratch_directory dir;
  const platform_file_identity old = written_at(STARTED_NS - 10 * SECOND_NS);
  const platform_file_identity racy = written_at(STARTED_NS - DIGEST_RACY_WINDOW_NS);
  const platform_file_identity before_window = written_at(STARTED_NS - DIGEST_RACY_WINDOW_NS - 1);
  digest_cache cache;
  cache.load(saved(dir, {{"game/data 1.bin", old, HASH}, {"racy.bin", racy, HASH}, {"edge.bin", before_window, HASH}}));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.trusted_hash("game/data 1.bin", old), HASH);
  EXPECT_EQ(cache.trusted_hash("edge.bin", before_window), HASH);
  // Written within the window: a later write in the same step of the
  // file system's clock would look the same.
  EXPECT_EQ(cache.trusted_hash("racy.bin", racy), "");
  EXPECT_EQ(cache.trusted_hash("other.bin", old), "");
  // Any field that differs is another version.
  for (int field = 0; field < 5; field++) {
    platform_file_identity other = old;
    switch (field) {
      case 0: other.device++; break;
      case 1: other.file++; break;
      case 2: other.size++; break;
      case 3: other.modified_ns++; break;
      case 4: other.changed_ns++; break;
    }
    EXPECT_EQ(cache.trusted_hash("game/data 1.bin", other), "") << field;
  }
}

TEST(digest_cache_test, times_before_1970_are_kept) {
  scratch_directory dir;
  const platform_file_identity ancient = written_at(-5 * SECOND_NS);
  digest_cache cache;
  cache.load(saved(dir, {{"ancient.bin", ancient, HASH}}));
  EXPECT_EQ(cache.trusted_hash("ancient.bin", ancient), HASH);
}

TEST(digest_cache_test, a_damaged_or_missing_file_vouches_for_nothing) {
  scratch_directory dir;
  const platform_file_identity old = written_at(STARTED_NS - 10 * SECOND_NS);
  const std::string good = read_file(saved(dir, {{"a.bin", old, HASH}}));
  const std::string line = good.substr(good.find('\n', good.find('\n') + 1) + 1);
  for (const std::string &damaged :
       {std::string(), good.substr(0, good.size() - 1), "# other header\n" + good.substr(good.find('\n') + 1),
        good + line.substr(0, 10) + "\n", good + "3A7BD3E2" + line.substr(8),
        good + line.substr(0, 65) + "x 1 2 3 4 a\n",
        good + line.substr(0, 65) + "1 2 3 4 5 \n"}) {
    write_file(dir.file("digests"), damaged);
    digest_cache cache;
    cache.load(dir.file("digests"));
    EXPECT_EQ(cache.size(), 0u) << damaged;
    EXPECT_EQ(cache.trusted_hash("a.bin", old), "") << damaged;
  }
  digest_cache none;
  none.load(dir.file("missing"));
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
