// launcher_status_line: while an update runs in a terminal, one line at the
// bottom that says how far it is (status_text.h), rewritten in place. A
// helper thread redraws it several times a second, so that it also tells
// of the seconds in which nothing arrives: a server that does not answer
// yet, a download that stalled. Every other line of the run (the updater's
// messages, the diagnostics) is printed above it: the line is wiped, the
// other line printed, and the status drawn again below.
//
// Only one is active at a time, between start and stop; the update run's
// console callbacks (update_console.h) find it with
// launcher_active_status_line. Outside a terminal there is none, and the
// run prints its lines as it always did.
#ifndef TORVANE_LAUNCHER_CONSOLE_STATUS_LINE_H
#define TORVANE_LAUNCHER_CONSOLE_STATUS_LINE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "launcher/console/status_text.h"
#include "support/bounded_string.h"

// Milliseconds between two looks at the figures.
constexpr int32_t LAUNCHER_STATUS_TICK_MS = 250;
// The speed is measured over this window.
constexpr int64_t LAUNCHER_STATUS_SPEED_WINDOW_MS = 5000;
// A speed measured over less than this is not shown.
constexpr int64_t LAUNCHER_STATUS_SPEED_MIN_SPAN_MS = 1000;
// Samples kept for the speed: one per tick over the window.
constexpr int32_t LAUNCHER_STATUS_SAMPLES = LAUNCHER_STATUS_SPEED_WINDOW_MS / LAUNCHER_STATUS_TICK_MS + 1;

// What writes the line: the terminal, or a test's record.
using launcher_status_writer = void (*)(const char *text);
// What prints a line above it, |text| without its line end.
using launcher_line_printer = void (*)(const char *text);
// What tells the time in milliseconds, and the terminal's width.
using launcher_status_clock = int64_t (*)();
using launcher_status_width = int32_t (*)();

class launcher_status_line {
 public:
  // A line for an update from |host| (copied). The default writer, clock
  // and width are the terminal's and the system's.
  explicit launcher_status_line(const char *host);
  // Stops the line, if it runs.
  ~launcher_status_line();
  launcher_status_line(const launcher_status_line &) = delete;
  launcher_status_line &operator=(const launcher_status_line &) = delete;

  // start makes this the active line, prints the diagnostics through it
  // and starts its helper thread. Returns true, or false when another line
  // is active or no thread could be started (nothing is drawn then).
  bool start();
  // stop ends the helper thread, wipes the line and hands the diagnostics
  // back; the cursor is then at the start of an empty line. Does nothing
  // when the line is not running.
  void stop();

  // The figures, from the update's callbacks:
  // check_progress: a repair reads |name|; |done| of |total| bytes read.
  void check_progress(const char *name, double done, double total);
  // file_begins: the file |name| is in turn.
  void file_begins(const char *name);
  // file_progress: bytes of the download in turn (total -1: unknown): the
  // remote manifest's, until a repair's check or the first file begins.
  void file_progress(int64_t received, int64_t total);
  // overall_progress: bytes of the whole plan, those ahead included.
  void overall_progress(double done, double total);

  // print_line prints |text| and a line end above the status line.
  void print_line(const char *text);

  // tick looks at the figures and redraws when the text changed; the
  // helper thread calls it every LAUNCHER_STATUS_TICK_MS, tests directly.
  void tick();

  // The outside world, replaced by tests before start.
  launcher_status_writer write = nullptr;
  launcher_line_printer print = nullptr;
  launcher_status_clock now_ms = nullptr;
  launcher_status_width columns = nullptr;
  // false: start starts no helper thread, and the line is redrawn only
  // when its owner calls tick (tests, for draws at moments of their own).
  bool ticks_by_itself = true;

 private:
  void run();
  void refresh_locked(bool take_sample);
  void moved_locked();
  void enter_phase_locked(launcher_status_phase phase);
  void draw_locked(const char *text);
  void wipe_locked();
  double speed_locked(int64_t now) const;
  void sample_locked(int64_t now);

  qarn_bounded_string host_;
  qarn_bounded_string name_;
  launcher_status status_;
  int64_t last_moved_ms_ = 0;  // when a byte last arrived, or the phase began
  // Samples of the phase's done bytes, oldest first, for the speed.
  int64_t sample_ms_[LAUNCHER_STATUS_SAMPLES] = {};
  double sample_done_[LAUNCHER_STATUS_SAMPLES] = {};
  int32_t sample_count_ = 0;
  qarn_bounded_string shown_;  // the text on the terminal now
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
};

// launcher_active_status_line returns the line between its start and
// stop, or null.
launcher_status_line *launcher_active_status_line();

#endif
