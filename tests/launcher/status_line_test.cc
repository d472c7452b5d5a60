/*
 * Drives launcher_status_line with its terminal, clock and width replaced by the functions below,
 * so each tick's drawing can be compared as text. The line redraws in place behind a carriage
 * return, wipes itself before any printed line or diagnostic goes above it, and only one line can
 * be active at a time.
 */
#include "launcher/console/status_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/diagnostics.h"

namespace {

// Fake time in milliseconds, read through fake_clock; tests move it by hand.
int64_t g_now_ms = 0;
// What the line wrote and printed, in its order.
std::string g_terminal;

int64_t fake_clock() { return g_now_ms; }
int32_t fake_width() { return 60; }
void record_write(const char *text) { g_terminal += text; }
void record_line(const char *text) { g_terminal += std::string(text) + "\n"; }

class status_line_test : public testing::Test {
 protected:
  void SetUp() override {
    g_now_ms = 1000000;
    g_terminal.clear();
    line.write = record_write;
    line.print = record_line;
    line.now_ms = fake_clock;
    line.columns = fake_width;
    line.ticks_by_itself = false;
    qarn_set_diagnostic_mask(QARN_MASK_NONE);
    // start() fails while another line is active, so each test needs the previous test's line
    // stopped.
    ASSERT_TRUE(line.start());
  }
  void TearDown() override { line.stop(); }
  // What the line wrote since the last call.
  std::string output() {
    std::string text = g_terminal;
    g_terminal.clear();
    return text;
  }

  launcher_status_line line{"127.0.0.1"};
};

TEST_F(status_line_test, draws_in_place_and_prints_other_lines_above_it) {
  line.file_begins("a.dat");
  line.overall_progress(512, 2048);
  line.tick();
  // 512 of 2048 bytes shows as 25.0%, drawn after a carriage return.
  EXPECT_EQ(output(), "\r 25.0%  512 B / 2.0 KiB  a.dat");
  line.tick();
  EXPECT_EQ(output(), "") << "an unchanged text is not drawn again";
  line.overall_progress(1024, 2048);
  line.tick();
  EXPECT_EQ(output(), "\r 50.0%  1.0 KiB / 2.0 KiB  a.dat");
  const std::string shown = " 50.0%  1.0 KiB / 2.0 KiB  a.dat";
  // A wipe returns to the column start, writes one space per shown character and returns again;
  // the line is redrawn after the printed text.
  const std::string wipe = "\r" + std::string(shown.size(), ' ') + "\r";
  line.print_line("One file to update.");
  EXPECT_EQ(output(), wipe + "One file to update.\n\r" + shown);
  // A report goes above the line as well.
  qarn_diagnostic("Error in somewhere(), something.", QARN_DIAG_CONNECTION, QARN_MODULE_DOWNLOADER);
  EXPECT_EQ(output(), wipe + "Error in somewhere(), something.\n\r" + shown);
  line.stop();
  EXPECT_EQ(output(), wipe);
  // Reports after it go their usual way.
  testing::internal::CaptureStdout();
  qarn_diagnostic("Error after the line.", QARN_DIAG_CONNECTION, QARN_MODULE_DOWNLOADER);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Error after the line.\n");
  EXPECT_EQ(output(), "");
}

TEST_F(status_line_test, a_shorter_text_blanks_the_rest_of_the_longer_one) {
  line.file_begins("a_long_name.dat");
  line.overall_progress(1000, 2000);
  line.tick();
  output();
  line.file_begins("b");
  line.tick();
  // The name shrinks by 14 characters, so 14 spaces cover what is left of the longer text.
  EXPECT_EQ(output(), "\r 50.0%  1000 B / 2.0 KiB  b" + std::string(std::string("a_long_name.dat").size() - 1, ' '));
}

TEST_F(status_line_test, measures_the_speed_over_the_last_seconds) {
  line.file_begins("a.dat");
  for (int second = 0; second <= 2; second++) {
    line.overall_progress(second * 1024.0 * 1024.0, 10 * 1024.0 * 1024.0);
    line.tick();
    g_now_ms += 1000;
  }
  // Step back to the last tick's time: 2 MiB came in over the last two seconds, 1.0 MiB/s, and the
  // 8 MiB left at that speed is 0:08.
  g_now_ms -= 1000;
  line.tick();
  std::string drawn = output();
  EXPECT_NE(drawn.rfind("\r 20.0%  2.0 MiB / 10.0 MiB  1.0 MiB/s  0:08 left  a.dat"), std::string::npos) << drawn;
}

TEST_F(status_line_test, says_when_nothing_arrives) {
  // The manifest's request goes unanswered: nothing for a second, then
  // the line says what the launcher waits for.
  g_now_ms += 1000;
  line.tick();
  EXPECT_EQ(output(), "");
  g_now_ms += 1000;
  line.tick();
  // Two silent seconds before any data name the host given to the constructor.
  EXPECT_EQ(output(), "\rConnecting to 127.0.0.1\u2026");
  // The manifest arrives, 100 bytes in the last second; the planning
  // after it shows nothing.
  line.file_progress(100, 200);
  line.tick();
  const std::string manifest = "List of game files  100 B / 200 B  100 B/s  0:01 left";
  EXPECT_EQ(output(), "\r" + manifest);
  line.file_progress(200, 200);
  g_now_ms += 5000;
  line.tick();
  // With the manifest complete the line blanks itself instead of drawing.
  EXPECT_EQ(output(), "\r" + std::string(manifest.size(), ' ') + "\r");
  // A file whose bytes stop coming.
  line.file_begins("a.dat");
  line.overall_progress(0, 1000);
  line.file_progress(0, 1000);
  line.file_progress(400, 1000);
  line.overall_progress(400, 1000);
  line.tick();
  output();
  g_now_ms += 3000;
  line.tick();
  // Three seconds without new bytes in a started file replace the speed and time left with the
  // stall notice.
  EXPECT_EQ(output(), "\r 40.0%  400 B / 1000 B  stalled, no data for 3 s  a.dat");
}

TEST_F(status_line_test, only_one_line_is_active_at_a_time) {
  EXPECT_EQ(launcher_active_status_line(), &line);
  launcher_status_line other("127.0.0.1");
  other.ticks_by_itself = false;
  EXPECT_FALSE(other.start());
  line.stop();
  EXPECT_EQ(launcher_active_status_line(), nullptr);
}

}  // namespace
