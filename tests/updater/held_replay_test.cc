// The replay of what a download helper held, as the installing thread
// shows it in the file's turn while the helper may still be adding to it:
// lines in their order, every progress event once, and a body that arrived
// whole reported as whole, whenever the helper learnt its length.
#include "updater/install/held_replay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "support/held_reports.h"

namespace {

// What the replay showed, in order: messages as text, progress events as
// "received/total".
struct shown_log {
  std::vector<std::string> shown;
  bool work_ended = false;

  static shown_log &of(void *data) { return *static_cast<shown_log *>(data); }
  static void on_message(void *data, const char *text) { of(data).shown.push_back(text); }
  static void on_progress(void *data, int64_t received, int64_t total) {
    of(data).shown.push_back(std::to_string(received) + "/" + std::to_string(total));
  }
  static bool ended(void *data) { return of(data).work_ended; }
};

class held_replay_test : public testing::Test {
 protected:
  // show as the pipeline calls it, with |expected| as the helper last
  // stored the body's length.
  void show(int64_t expected) {
    const ovu_replay_sink sink = {shown_log::on_message, shown_log::on_progress, &log};
    length.store(expected);
    replay.show(reports, sink, length, shown_log::ended, &log);
  }
  void add_message(const char *text) { reports.add_line(OVU_HELD_MESSAGE, 0, 0, text); }
  void add_progress(int64_t received) { reports.add_event(OVU_HELD_PROGRESS, received, true); }
  void add_end(int64_t received) { reports.add_event(OVU_HELD_PROGRESS_END, received, false); }

  qarn_held_reports reports;
  ovu_held_replay replay;
  shown_log log;
  std::atomic<int64_t> length{-1};
};

// The installing thread reads the body's length, then the entries; a small
// body can begin and end on the helper in between. Its end must still show
// as the end: a console that took it for a block in progress would leave
// its line of dots open, and the file's next line would join it.
TEST_F(held_replay_test, an_end_added_after_the_length_was_read_is_still_the_end) {
  struct case_of_race {
    const char *name;
    std::vector<int64_t> progress_before_end;
    int64_t end;
    std::vector<std::string> expected;
  };
  const case_of_race cases[] = {
      {"a body in one piece", {}, 2, {"Starting download.", "2/2"}},
      {"a body in pieces", {100, 200}, 300, {"Starting download.", "200/-1", "200/-1", "300/300"}},
  };
  for (const case_of_race &c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    replay.restart();
    log = shown_log();
    add_message("Starting download.");
    for (int64_t received : c.progress_before_end) {
      add_progress(received);
    }
    add_end(c.end);
    log.work_ended = true;
    show(-1);
    EXPECT_EQ(log.shown, c.expected);
  }
}

// A run of progress events that the helper may still extend waits for the
// next show, which goes on where the last one stopped: no event is shown
// twice or lost, and what came after the run keeps its place.
TEST_F(held_replay_test, a_growing_run_of_progress_is_shown_once_across_several_shows) {
  add_message("Starting download.");
  add_progress(10);
  add_progress(20);
  show(50);
  EXPECT_EQ(log.shown, (std::vector<std::string>{"Starting download.", "20/50", "20/50"}));

  show(50);  // nothing new
  EXPECT_EQ(log.shown.size(), 3u);

  add_progress(40);
  add_end(50);
  add_message("Keeping file.");
  log.work_ended = true;
  show(50);
  EXPECT_EQ(log.shown, (std::vector<std::string>{"Starting download.", "20/50", "20/50", "40/50", "50/50",
                                                 "Keeping file."}));
}

}  // namespace
