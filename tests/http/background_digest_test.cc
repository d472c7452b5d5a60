// The SHA-256 computed on a worker thread: the same digest as on the
// caller's thread for every length around the buffer boundaries, whether
// the bytes are copied in or received into the worker's buffers; the same
// bytes in the file the worker writes them to; and a worker that is joined
// on every way out (finish, drain, abandon, destruction).
#include "http/body/background_digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/file_contents.h"
#include "tests/common/hex_bytes.h"
#include "tests/common/scratch_directory.h"

namespace {

std::string pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; i++) {
    bytes[i] = static_cast<char>((i * 7 + i / 509) & 0xff);
  }
  return bytes;
}

// The hex digits of the SHA-256 of |data|, hashed on this thread.
std::string inline_digest(const std::string &data) {
  qarn_sha256_context context;
  qarn_sha256_init(&context);
  qarn_sha256_update(&context, data.data(), data.size());
  unsigned char digest[QARN_SHA256_DIGEST_LEN];
  qarn_sha256_final(&context, digest);
  return to_hex(digest, sizeof(digest));
}

// beside_digest hashes |data| on a worker, handed over in pieces of at
// most |piece| bytes.
std::string beside_digest(const std::string &data, size_t piece) {
  qarn_background_digest digest;
  EXPECT_EQ(digest.start(), 1);
  for (size_t offset = 0; offset < data.size(); offset += piece) {
    size_t length = data.size() - offset < piece ? data.size() - offset : piece;
    EXPECT_EQ(digest.update(data.data() + offset, static_cast<int32_t>(length)), 1);
  }
  unsigned char out[QARN_SHA256_DIGEST_LEN];
  EXPECT_EQ(digest.finish(out), 1);
  return to_hex(out, sizeof(out));
}

TEST(background_digest_test, matches_the_inline_digest) {
  constexpr size_t kLen = QARN_BACKGROUND_DIGEST_BUFFER_LEN;
  constexpr size_t kRing = kLen * QARN_BACKGROUND_DIGEST_BUFFER_COUNT;
  const std::vector<size_t> lengths = {0, 1, 63, 64, kLen - 1, kLen, kLen + 1, kRing, kRing + 1, 3 * kRing + 4097};
  const std::vector<size_t> pieces = {8192, 1000, kLen};
  for (size_t length : lengths) {
    const std::string data = pattern(length);
    for (size_t piece : pieces) {
      EXPECT_EQ(beside_digest(data, piece), inline_digest(data))
          << length << " bytes in pieces of " << piece;
    }
  }
  EXPECT_EQ(qarn_background_digest::live_workers(), 0);
}

// received_digest hashes |data| as a download hands it over: the first
// |copied| bytes from elsewhere, the rest received into the worker's own
// buffers in reads of at most |read| bytes, each shown in pieces of 8192.
// With |copy_to|, the worker writes the bytes there too.
std::string received_digest(const std::string &data, size_t copied, size_t read, std::FILE *copy_to = nullptr) {
  qarn_background_digest digest;
  EXPECT_EQ(digest.start(copy_to), 1);
  EXPECT_EQ(digest.update(data.data(), static_cast<int32_t>(copied)), 1);
  for (size_t offset = copied; offset < data.size();) {
    int32_t space_length = 0;
    char *space = digest.receive_space(&space_length);
    if (space == nullptr) {
      ADD_FAILURE() << "no receive space while running";
      break;
    }
    size_t length = data.size() - offset;
    length = length < read ? length : read;
    length = length < static_cast<size_t>(space_length) ? length : static_cast<size_t>(space_length);
    std::memcpy(space, data.data() + offset, length);
    for (size_t at = 0; at < length; at += 8192) {
      size_t piece = length - at < 8192 ? length - at : 8192;
      EXPECT_EQ(digest.update(space + at, static_cast<int32_t>(piece)), 1);
    }
    offset += length;
  }
  unsigned char out[QARN_SHA256_DIGEST_LEN];
  EXPECT_EQ(digest.finish(out), 1);
  int32_t after = -1;
  EXPECT_EQ(digest.receive_space(&after), nullptr);
  EXPECT_EQ(after, 0);
  return to_hex(out, sizeof(out));
}

TEST(background_digest_test, bytes_received_into_its_buffers_give_the_same_digest) {
  constexpr size_t kLen = QARN_BACKGROUND_DIGEST_BUFFER_LEN;
  constexpr size_t kRing = kLen * QARN_BACKGROUND_DIGEST_BUFFER_COUNT;
  const std::string data = pattern(3 * kRing + 777);
  const size_t copied_first[] = {0, 1000, kLen + 5};
  const size_t reads[] = {kLen, 65536, 1000};
  for (size_t copied : copied_first) {
    for (size_t read : reads) {
      EXPECT_EQ(received_digest(data, copied, read), inline_digest(data))
          << copied << " bytes copied, then reads of " << read;
    }
  }
  EXPECT_EQ(qarn_background_digest::live_workers(), 0);
}

TEST(background_digest_test, the_worker_writes_every_byte_it_hashes_in_order) {
  constexpr size_t kLen = QARN_BACKGROUND_DIGEST_BUFFER_LEN;
  constexpr size_t kRing = kLen * QARN_BACKGROUND_DIGEST_BUFFER_COUNT;
  const std::string data = pattern(3 * kRing + 777);
  struct {
    const char *label;
    size_t copied;
    size_t read;
  } cases[] = {
      {"all copied in", data.size(), kLen},
      {"copied, then received", kLen + 5, 65536},
      {"all received", 0, kLen},
  };
  scratch_directory dir;
  const std::string path = dir.file("copy.bin");
  for (const auto &c : cases) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << c.label;
    EXPECT_EQ(received_digest(data, c.copied, c.read, file), inline_digest(data)) << c.label;
    EXPECT_EQ(std::fclose(file), 0) << c.label;
    EXPECT_EQ(read_file(path), data) << c.label;
  }
  EXPECT_EQ(qarn_background_digest::live_workers(), 0);
}

// A body that ends early still gets every byte it handed over into its
// file, so that what is kept for a resume is all that arrived.
TEST(background_digest_test, drain_writes_what_was_updated_and_gives_no_digest) {
  const std::string bytes = pattern(QARN_BACKGROUND_DIGEST_BUFFER_LEN * QARN_BACKGROUND_DIGEST_BUFFER_COUNT + 5);
  scratch_directory dir;
  const std::string path = dir.file("drained.bin");
  std::FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  {
    qarn_background_digest digest;
    ASSERT_EQ(digest.start(file), 1);
    EXPECT_EQ(digest.update(bytes.data(), static_cast<int32_t>(bytes.size())), 1);
    EXPECT_EQ(digest.drain(), 1);
    EXPECT_FALSE(digest.running());
    EXPECT_EQ(qarn_background_digest::live_workers(), 0);
    unsigned char out[QARN_SHA256_DIGEST_LEN];
    EXPECT_EQ(digest.finish(out), 0);
    EXPECT_EQ(digest.drain(), 0);
    EXPECT_FALSE(digest.copy_failed());
  }
  EXPECT_EQ(std::fclose(file), 0);
  EXPECT_EQ(read_file(path), bytes);
}

// A disk that refuses the bytes stops the queue: the receiving learns of
// it within one ring instead of filling a file that is already wrong.
TEST(background_digest_test, a_file_that_refuses_bytes_stops_the_queue) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a device that refuses writes";
#else
  if (!std::filesystem::exists("/dev/full")) {
    GTEST_SKIP() << "needs /dev/full";
  }
  std::FILE *full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  {
    qarn_background_digest digest;
    ASSERT_EQ(digest.start(full), 1);
    const std::string piece = pattern(QARN_BACKGROUND_DIGEST_BUFFER_LEN);
    const int32_t most = 4 * QARN_BACKGROUND_DIGEST_BUFFER_COUNT;
    int32_t accepted = 0;
    while (accepted < most && digest.update(piece.data(), static_cast<int32_t>(piece.size())) == 1) {
      accepted++;
    }
    EXPECT_LE(accepted, QARN_BACKGROUND_DIGEST_BUFFER_COUNT) << "the ring filled up and went on";
    EXPECT_TRUE(digest.copy_failed());
    int32_t length = -1;
    EXPECT_EQ(digest.receive_space(&length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(digest.drain(), 1);
    EXPECT_TRUE(digest.copy_failed());
  }
  std::fclose(full);
  EXPECT_EQ(qarn_background_digest::live_workers(), 0);
#endif
}

TEST(background_digest_test, the_worker_is_joined_on_every_way_out) {
  const std::string some = pattern(1000);
  const std::string ring_and_more = pattern(QARN_BACKGROUND_DIGEST_BUFFER_LEN * QARN_BACKGROUND_DIGEST_BUFFER_COUNT + 5);
  enum class way_out { finish, abandon, destroy };
  struct {
    const char *label;
    const std::string *bytes;
    way_out out;
  } cases[] = {
      {"finished", &ring_and_more, way_out::finish},
      {"abandoned with nothing handed on", &some, way_out::abandon},
      {"abandoned with the ring full", &ring_and_more, way_out::abandon},
      {"destroyed with nothing handed on", &some, way_out::destroy},
      {"destroyed with the ring full", &ring_and_more, way_out::destroy},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(qarn_background_digest::live_workers(), 0) << c.label;
    {
      qarn_background_digest digest;
      ASSERT_EQ(digest.start(), 1) << c.label;
      EXPECT_TRUE(digest.running()) << c.label;
      EXPECT_EQ(qarn_background_digest::live_workers(), 1) << c.label;
      EXPECT_EQ(digest.update(c.bytes->data(), static_cast<int32_t>(c.bytes->size())), 1) << c.label;
      unsigned char out[QARN_SHA256_DIGEST_LEN];
      if (c.out == way_out::finish) {
        EXPECT_EQ(digest.finish(out), 1) << c.label;
      } else if (c.out == way_out::abandon) {
        digest.abandon();
      }
      if (c.out != way_out::destroy) {
        EXPECT_FALSE(digest.running()) << c.label;
        EXPECT_EQ(qarn_background_digest::live_workers(), 0) << c.label;
        // Nothing runs any more to take bytes or give a digest.
        EXPECT_EQ(digest.update("x", 1), 0) << c.label;
        EXPECT_EQ(digest.finish(out), 0) << c.label;
      }
    }
    EXPECT_EQ(qarn_background_digest::live_workers(), 0) << c.label;
  }
}

TEST(background_digest_test, one_object_computes_one_digest) {
  qarn_background_digest digest;
  EXPECT_EQ(digest.update("x", 1), 0);  // not started
  ASSERT_EQ(digest.start(), 1);
  EXPECT_EQ(digest.start(), 0);
  unsigned char out[QARN_SHA256_DIGEST_LEN];
  EXPECT_EQ(digest.finish(out), 1);
  EXPECT_EQ(to_hex(out, sizeof(out)), inline_digest(""));
  EXPECT_EQ(digest.start(), 0);
  EXPECT_EQ(qarn_background_digest::live_workers(), 0);
}

}  // namespace
