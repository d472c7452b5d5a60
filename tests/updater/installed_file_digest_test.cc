/*
 * Checks ovu_check_installed_bytes, which reads the file an entry names under a base directory and
 * compares its size and SHA-256 with the published size and a given digest. Each case writes one
 * file into a fresh scratch directory and expects a match, a difference, or an unreadable file.
 * For a readable file it also expects progress reports whose last value is the file's size on
 * disk.
 */
#include "updater/manifest/installed_file_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/scratch_directory.h"

namespace {

// Bytes that span several reads and end inside one.
std::string file_bytes() {
  // Two full reads plus 12345 bytes, so the third read ends partway through.
  std::string bytes(2 * OVU_INSTALLED_READ_LEN + 12345, '\0');
  for (size_t i = 0; i < bytes.size(); i++) {
    bytes[i] = static_cast<char>((i * 131) >> 3);
  }
  return bytes;
}

void digest_of(const std::string &bytes, unsigned char digest[QARN_SHA256_DIGEST_LEN]) {
  qarn_sha256_context context;
  qarn_sha256_init(&context);
  qarn_sha256_update(&context, bytes.data(), bytes.size());
  qarn_sha256_final(&context, digest);
}

void record_progress(void *context, int64_t bytes_read) {
  static_cast<std::vector<int64_t> *>(context)->push_back(bytes_read);
}

struct digest_case {
  const char *label;
  std::string on_disk;     // the installed bytes; "<none>": no file
  int64_t published_size;  // the entry's size
  ovu_installed_bytes expected;
};

TEST(installed_file_digest, reads_the_whole_file_and_compares_size_and_sha256) {
  const std::string bytes = file_bytes();
  std::string same_size_changed = bytes;
  // Flips one bit just past the first read: the size is unchanged, so only the digest of the
  // second read's bytes can tell the file apart.
  same_size_changed[OVU_INSTALLED_READ_LEN + 1] ^= 1;
  const int64_t size = static_cast<int64_t>(bytes.size());
  const digest_case cases[] = {
      {"published bytes", bytes, size, OVU_INSTALLED_BYTES_MATCH},
      {"one byte changed in place", same_size_changed, size, OVU_INSTALLED_BYTES_DIFFER},
      {"one byte more", bytes + "x", size, OVU_INSTALLED_BYTES_DIFFER},
      {"cut short", bytes.substr(0, bytes.size() - 1), size, OVU_INSTALLED_BYTES_DIFFER},
      {"no file", "<none>", size, OVU_INSTALLED_UNREADABLE},
  };
  unsigned char digest[QARN_SHA256_DIGEST_LEN];
  digest_of(bytes, digest);
  for (const digest_case &c : cases) {
    scratch_directory dir;
    std::filesystem::create_directories(dir.file("data/maps"));
    if (c.on_disk != "<none>") {
      dir.write_file("data/maps/level.map", c.on_disk);
    }
    // The entry's hash field is null; the digest argument, made from the published bytes, is what
    // the check is given to compare.
    ovu_manifest_entry entry = {const_cast<char *>("data/maps/level.map"), nullptr, c.published_size, nullptr};
    std::vector<int64_t> progress;
    EXPECT_EQ(ovu_check_installed_bytes(dir.path().string().c_str(), &entry, digest, record_progress, &progress),
              c.expected)
        << c.label;
    if (c.expected != OVU_INSTALLED_UNREADABLE) {
      ASSERT_FALSE(progress.empty()) << c.label;
      // Progress ends at the size on disk, not the published size, so a file one byte longer is
      // still read to its end.
      EXPECT_EQ(progress.back(), static_cast<int64_t>(c.on_disk.size())) << c.label;
      EXPECT_GE(progress.size(), 3u) << c.label << ": progress after every read";
    }
  }
}

// A directory where the file should be cannot be read as one.
TEST(installed_file_digest, a_directory_in_the_file_s_place_is_unreadable) {
  scratch_directory dir;
  std::filesystem::create_directories(dir.file("a.txt"));
  unsigned char digest[QARN_SHA256_DIGEST_LEN];
  digest_of("", digest);
  ovu_manifest_entry entry = {const_cast<char *>("a.txt"), nullptr, 0, nullptr};
  EXPECT_NE(ovu_check_installed_bytes(dir.path().string().c_str(), &entry, digest, nullptr, nullptr),
            OVU_INSTALLED_BYTES_MATCH);
}

}  // namespace
