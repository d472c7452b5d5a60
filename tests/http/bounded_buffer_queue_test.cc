// The ring of buffers between a writer and a reader thread: bytes pass
// intact and in order whatever the pieces, copied or received into a lent
// buffer, the writer never gets more than the ring ahead of the reader,
// copying never reaches the buffer the writer may still be reading, and
// stop releases either side from its wait.
#include "http/body/bounded_buffer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Long enough for a writer that is not held back to have written, short
// enough to keep the test quick. Only ever a lower bound: a passing test
// never depends on a thread being this fast.
constexpr auto kSettle = std::chrono::milliseconds(200);

std::string pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; i++) {
    bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  }
  return bytes;
}

// read_all takes buffers until the end and returns their bytes.
std::string read_all(qarn_bounded_buffer_queue &queue) {
  std::string out;
  const char *bytes = nullptr;
  int32_t length = 0;
  while (queue.take(&bytes, &length)) {
    out.append(bytes, static_cast<size_t>(length));
    queue.give_back();
  }
  return out;
}

std::vector<size_t> random_splits(size_t total, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<size_t> pieces;
  while (total > 0) {
    size_t piece = std::uniform_int_distribution<size_t>(0, 40)(random);
    piece = piece < total ? piece : total;
    pieces.push_back(piece);
    total -= piece;
  }
  return pieces;
}

TEST(bounded_buffer_queue_test, bytes_arrive_intact_and_in_order) {
  constexpr int32_t kCount = 3;
  constexpr int32_t kLen = 16;
  const std::string data = pattern(kCount * kLen * 5 + 7);
  struct {
    const char *label;
    std::vector<size_t> pieces;
  } cases[] = {
      {"whole", {data.size()}},
      {"one buffer at a time", std::vector<size_t>(data.size() / kLen, kLen)},
      {"byte by byte", std::vector<size_t>(data.size(), 1)},
      {"random splits", random_splits(data.size(), 7)},
      {"empty pieces between", {0, 5, 0, 0, data.size() - 5, 0}},
  };
  for (const auto &c : cases) {
    qarn_bounded_buffer_queue queue(kCount, kLen);
    ASSERT_EQ(queue.allocate(), 1);
    std::string received;
    std::thread reader([&] { received = read_all(queue); });
    size_t offset = 0;
    for (size_t piece : c.pieces) {
      EXPECT_EQ(queue.write(data.data() + offset, static_cast<int32_t>(piece)), 1) << c.label;
      offset += piece;
    }
    queue.close();
    reader.join();
    EXPECT_EQ(received, data.substr(0, offset)) << c.label;
  }
}

TEST(bounded_buffer_queue_test, nothing_written_means_nothing_taken) {
  qarn_bounded_buffer_queue queue(2, 8);
  ASSERT_EQ(queue.allocate(), 1);
  queue.close();
  EXPECT_EQ(read_all(queue), "");
}

// With nobody reading, the writer fills the whole ring and then waits; it
// goes on only once the reader has given back half the ring.
TEST(bounded_buffer_queue_test, the_writer_waits_when_the_ring_is_full) {
  constexpr int32_t kCount = 4;
  constexpr int32_t kLen = 32;
  qarn_bounded_buffer_queue queue(kCount, kLen);
  ASSERT_EQ(queue.allocate(), 1);
  const std::string data = pattern(kCount * kLen * 3);
  std::atomic<int32_t> written_bytes{0};
  std::atomic<int> all_written{1};
  std::thread writer([&] {
    for (size_t i = 0; i < data.size() && all_written; i += kLen) {
      all_written = queue.write(data.data() + i, kLen);
      written_bytes += kLen;
    }
    queue.close();
  });
  std::this_thread::sleep_for(kSettle);
  // Every buffer is handed on, and not one byte more was taken in.
  EXPECT_EQ(queue.handed_on_count(), kCount);
  EXPECT_EQ(written_bytes.load(), kCount * kLen);

  // Giving back fewer than half does not release the writer.
  const char *bytes = nullptr;
  int32_t length = 0;
  std::string received;
  ASSERT_EQ(queue.take(&bytes, &length), 1);
  received.append(bytes, static_cast<size_t>(length));
  queue.give_back();
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(written_bytes.load(), kCount * kLen);
  EXPECT_EQ(queue.handed_on_count(), kCount - 1);

  // Never more than the ring is handed on, however the two race.
  int32_t most_handed_on = 0;
  while (queue.take(&bytes, &length)) {
    int32_t handed_on = queue.handed_on_count();
    most_handed_on = handed_on > most_handed_on ? handed_on : most_handed_on;
    received.append(bytes, static_cast<size_t>(length));
    queue.give_back();
  }
  writer.join();
  EXPECT_EQ(all_written.load(), 1);
  EXPECT_LE(most_handed_on, kCount);
  EXPECT_EQ(received, data);
}

TEST(bounded_buffer_queue_test, stop_releases_a_waiting_writer) {
  qarn_bounded_buffer_queue queue(2, 8);
  ASSERT_EQ(queue.allocate(), 1);
  std::atomic<int> result{-1};
  std::thread writer([&] {
    const std::string data = pattern(3 * 8);
    result = queue.write(data.data(), static_cast<int32_t>(data.size()));
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(result.load(), -1);
  queue.stop();
  writer.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(queue.write("x", 1), 0);
}

TEST(bounded_buffer_queue_test, stop_releases_a_waiting_reader) {
  qarn_bounded_buffer_queue queue(2, 8);
  ASSERT_EQ(queue.allocate(), 1);
  // Half a buffer written is not handed on: the reader waits for more.
  ASSERT_EQ(queue.write("abc", 3), 1);
  std::atomic<int> result{-1};
  std::thread reader([&] {
    const char *bytes = nullptr;
    int32_t length = 0;
    result = queue.take(&bytes, &length);
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_EQ(result.load(), -1);
  queue.stop();
  reader.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(bounded_buffer_queue_test, stop_drops_what_is_queued) {
  qarn_bounded_buffer_queue queue(2, 4);
  ASSERT_EQ(queue.allocate(), 1);
  ASSERT_EQ(queue.write("12345678", 8), 1);
  queue.stop();
  const char *bytes = nullptr;
  int32_t length = 0;
  EXPECT_EQ(queue.take(&bytes, &length), 0);
}

TEST(bounded_buffer_queue_test, refuses_sizes_out_of_range) {
  struct {
    int32_t count;
    int32_t len;
    int allocated;
  } cases[] = {
      {1, 1, 1},
      {QARN_BUFFER_QUEUE_MAX_COUNT, 1, 1},
      {0, 8, 0},
      {-1, 8, 0},
      {QARN_BUFFER_QUEUE_MAX_COUNT + 1, 8, 0},
      {2, 0, 0},
      {2, -8, 0},
  };
  for (const auto &c : cases) {
    qarn_bounded_buffer_queue queue(c.count, c.len);
    EXPECT_EQ(queue.allocate(), c.allocated) << c.count << " x " << c.len;
    if (!c.allocated) {
      EXPECT_EQ(queue.write("x", 1), 0) << c.count << " x " << c.len;
    }
  }
}

// A ring of one buffer still works: the writer waits for each buffer to
// come back.
TEST(bounded_buffer_queue_test, a_ring_of_one_buffer) {
  qarn_bounded_buffer_queue queue(1, 5);
  ASSERT_EQ(queue.allocate(), 1);
  const std::string data = pattern(53);
  std::string received;
  std::thread reader([&] { received = read_all(queue); });
  EXPECT_EQ(queue.write(data.data(), static_cast<int32_t>(data.size())), 1);
  queue.close();
  reader.join();
  EXPECT_EQ(received, data);
}

// A writer that receives into lent buffers, as a socket read does: each
// read brings |framing| bytes that are not queued, then body bytes written
// in pieces, with |gap| framing bytes between the first piece and the rest
// (a chunked body's size line). Whatever the mix, the reader gets the body
// bytes intact and in order.
TEST(bounded_buffer_queue_test, lent_buffers_carry_the_bytes_received_into_them) {
  constexpr int32_t kCount = 3;
  constexpr int32_t kLen = 32;
  const std::string body = pattern(500);
  struct read_shape {
    int32_t framing;
    int32_t body_bytes;
    int32_t gap;  // 0: no gap
  };
  struct {
    const char *label;
    int32_t copied_first;  // body bytes written from elsewhere before the first lend
    std::vector<read_shape> reads;  // repeated until the body is through
  } cases[] = {
      {"whole buffers", 0, {{0, kLen, 0}}},
      {"short reads", 0, {{0, 7, 0}, {0, 1, 0}, {0, 30, 0}}},
      {"framing first", 0, {{5, 20, 0}, {0, kLen, 0}}},
      {"a read of framing only", 0, {{9, 0, 0}, {0, 12, 0}}},
      {"gaps within reads", 0, {{2, 20, 3}, {0, 9, 1}}},
      {"copied bytes first", 40, {{0, 25, 0}}},
  };
  for (const auto &c : cases) {
    qarn_bounded_buffer_queue queue(kCount, kLen);
    ASSERT_EQ(queue.allocate(), 1);
    std::string received;
    std::thread reader([&] { received = read_all(queue); });
    size_t sent = static_cast<size_t>(c.copied_first);
    ASSERT_EQ(queue.write(body.data(), c.copied_first), 1) << c.label;
    for (size_t i = 0; sent < body.size(); i++) {
      const read_shape &shape = c.reads[i % c.reads.size()];
      int32_t length = 0;
      char *space = queue.lend(&length);
      ASSERT_NE(space, nullptr) << c.label;
      ASSERT_EQ(length, kLen) << c.label;
      int32_t take = shape.body_bytes;
      if (static_cast<size_t>(take) > body.size() - sent) {
        take = static_cast<int32_t>(body.size() - sent);
      }
      int32_t first = shape.gap > 0 ? take / 2 : take;
      std::memset(space, '#', static_cast<size_t>(length));
      std::memcpy(space + shape.framing, body.data() + sent, static_cast<size_t>(first));
      char *rest = space + shape.framing + first + shape.gap;
      std::memcpy(rest, body.data() + sent + first, static_cast<size_t>(take - first));
      // Written in pieces of at most 4 bytes, as a parser hands them on.
      for (int32_t at = 0; at < first; at += 4) {
        ASSERT_EQ(queue.write(space + shape.framing + at, first - at < 4 ? first - at : 4), 1) << c.label;
      }
      ASSERT_EQ(queue.write(rest, take - first), 1) << c.label;
      sent += static_cast<size_t>(take);
    }
    queue.close();
    reader.join();
    EXPECT_EQ(received, body) << c.label;
  }
}

// Bytes received into a lent buffer are queued where they are: the reader
// is handed the very bytes the writer received, past the framing before
// them.
TEST(bounded_buffer_queue_test, lent_bytes_are_not_copied) {
  qarn_bounded_buffer_queue queue(2, 64);
  ASSERT_EQ(queue.allocate(), 1);
  int32_t length = 0;
  char *space = queue.lend(&length);
  ASSERT_NE(space, nullptr);
  std::memcpy(space, "HEADER|body bytes", 17);
  ASSERT_EQ(queue.write(space + 7, 4), 1);
  ASSERT_EQ(queue.write(space + 11, 6), 1);
  queue.close();
  const char *bytes = nullptr;
  int32_t taken = 0;
  ASSERT_EQ(queue.take(&bytes, &taken), 1);
  EXPECT_EQ(bytes, space + 7);
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(taken)), "body bytes");
}

// A lent buffer from which nothing was queued is lent again; one that
// queued bytes is handed on, and the next lend is another buffer.
TEST(bounded_buffer_queue_test, a_lend_moves_on_only_past_queued_bytes) {
  qarn_bounded_buffer_queue queue(3, 16);
  ASSERT_EQ(queue.allocate(), 1);
  int32_t length = 0;
  char *first = queue.lend(&length);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(queue.lend(&length), first);
  std::memcpy(first, "abc", 3);
  ASSERT_EQ(queue.write(first, 3), 1);
  char *second = queue.lend(&length);
  EXPECT_NE(second, first);
  EXPECT_EQ(queue.handed_on_count(), 1);
}

// After a gap ends a lending, the rest of the read is copied. However many
// bytes come before the next lend, the copies never overwrite the buffer
// the writer received into and may still be reading: the write fails
// instead.
TEST(bounded_buffer_queue_test, copying_never_reaches_the_buffer_still_read) {
  constexpr int32_t kCount = 3;
  constexpr int32_t kLen = 8;
  qarn_bounded_buffer_queue queue(kCount, kLen);
  ASSERT_EQ(queue.allocate(), 1);
  std::string received;
  std::thread reader([&] { received = read_all(queue); });
  int32_t length = 0;
  char *space = queue.lend(&length);
  ASSERT_NE(space, nullptr);
  std::memcpy(space, "12345678", 8);
  ASSERT_EQ(queue.write(space, 2), 1);
  // From elsewhere: the lent buffer is handed on, the copies fill the other
  // buffers, and the byte after them would need the lent one again.
  const std::string elsewhere = pattern((kCount - 1) * kLen + 1);
  EXPECT_EQ(queue.write(elsewhere.data(), static_cast<int32_t>(elsewhere.size())), 0);
  EXPECT_EQ(std::string(space, 8), "12345678");
  queue.close();
  reader.join();
  EXPECT_EQ(received, "12" + elsewhere.substr(0, (kCount - 1) * kLen));
}

// A write of more bytes than a buffer holds never lies in the lent buffer,
// even when it starts there: it is not queued in place, so no buffer the
// reader takes runs past its end.
TEST(bounded_buffer_queue_test, more_than_a_buffer_is_never_queued_in_place) {
  constexpr int32_t kLen = 16;
  qarn_bounded_buffer_queue queue(2, kLen);
  ASSERT_EQ(queue.allocate(), 1);
  int32_t length = 0;
  char *space = queue.lend(&length);
  ASSERT_NE(space, nullptr);
  ASSERT_EQ(length, kLen);
  std::memset(space, 'l', static_cast<size_t>(kLen));
  // The copy fills the other buffer and would then need the lent one.
  EXPECT_EQ(queue.write(space, kLen + 1), 0);
  queue.close();
  const char *bytes = nullptr;
  int32_t taken = 0;
  int32_t total = 0;
  while (queue.take(&bytes, &taken) == 1) {
    EXPECT_LE(taken, kLen);
    total += taken;
    queue.give_back();
  }
  EXPECT_EQ(total, kLen);
}

TEST(bounded_buffer_queue_test, nothing_is_lent_once_stopped_or_closed) {
  for (bool stop : {true, false}) {
    qarn_bounded_buffer_queue queue(2, 8);
    ASSERT_EQ(queue.allocate(), 1);
    int32_t length = 0;
    char *space = queue.lend(&length);
    ASSERT_NE(space, nullptr);
    if (stop) {
      queue.stop();
      EXPECT_EQ(queue.write(space, 1), 0);
    } else {
      queue.close();
    }
    length = -1;
    EXPECT_EQ(queue.lend(&length), nullptr) << (stop ? "stopped" : "closed");
    EXPECT_EQ(length, 0);
  }
  qarn_bounded_buffer_queue unallocated(2, 8);
  int32_t length = -1;
  EXPECT_EQ(unallocated.lend(&length), nullptr);
  EXPECT_EQ(length, 0);
}

}  // namespace
