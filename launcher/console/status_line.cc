/*
 * Draws one progress line in a terminal and keeps every other printed line above it. start fills
 * the unset hooks with terminal and clock defaults, claims the single global active slot, starts
 * the helper thread and routes diagnostics through print_report; stop undoes this in reverse. The
 * progress callbacks change status_ under lock_, and each tick, the thread's or a direct call,
 * samples the figures, derives quiet time and speed, formats the text and writes it only when it
 * differs from what is shown.
 */
#include "launcher/console/status_line.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/console.h"
#include "support/clock.h"
#include "support/diagnostics.h"

namespace {

std::atomic<launcher_status_line *> g_active{nullptr};
// Makes sure the exit hook is registered once per process, however many lines start.
std::once_flag g_exit_handler;

void write_to_terminal(const char *text) { platform_terminal_write(text); }

void print_to_standard_output(const char *text) {
  std::printf("%s\n", text);
  // Flushing all output streams sends the text out at once.
  std::fflush(nullptr);
}

int32_t terminal_columns() { return platform_terminal_columns(); }

// Diagnostics go above the line while one is active.
void print_report(const char *text) {
  launcher_status_line *line = g_active.load();
  if (line != nullptr) {
    line->print_line(text);
    return;
  }
  print_to_standard_output(text);
}

// A run that ends the process in its middle (a manifest that cannot be
// saved) leaves neither the line nor its thread behind.
void stop_at_exit() {
  launcher_status_line *line = g_active.load();
  if (line != nullptr) {
    line->stop();
  }
}

void append_blanks(qarn_bounded_string_base &text, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    text.append(" ");
  }
}

}  // namespace

launcher_status_line *launcher_active_status_line() { return g_active.load(); }

launcher_status_line::launcher_status_line(const char *host) { host_.assign(host); }

launcher_status_line::~launcher_status_line() { stop(); }

bool launcher_status_line::start() {
  std::lock_guard<std::mutex> hold(lock_);
  if (running_) {
    return true;
  }
  if (write == nullptr) {
    write = write_to_terminal;
  }
  if (print == nullptr) {
    print = print_to_standard_output;
  }
  if (now_ms == nullptr) {
    now_ms = qarn_clock_ms;
  }
  if (columns == nullptr) {
    columns = terminal_columns;
  }
  launcher_status_line *none = nullptr;
  // Another line holding the slot makes this start fail; the hooks filled above stay set.
  if (!g_active.compare_exchange_strong(none, this)) {
    return false;
  }
  last_moved_ms_ = now_ms();
  stopping_ = false;
  // The standard library reports a thread it could not create only by
  // throwing; the run then prints its lines as without a terminal.
  try {
    if (ticks_by_itself) {
      thread_ = std::thread(&launcher_status_line::run, this);
    }
  } catch (const std::system_error &) {
    // Frees the slot so a later start can claim it.
    g_active.store(nullptr);
    return false;
  }
  running_ = true;
  qarn_set_diagnostic_printer(print_report);
  std::call_once(g_exit_handler, [] { std::atexit(stop_at_exit); });
  return true;
}

void launcher_status_line::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!running_) {
      return;
    }
    stopping_ = true;
    // Notified under the lock, so run leaves its wait at once instead of after a full tick.
    wake_.notify_all();
  }
  // Joined outside the lock: run needs lock_ to return from its wait, so holding it here would
  // never let the thread end.
  if (thread_.joinable()) {
    thread_.join();
  }
  std::lock_guard<std::mutex> hold(lock_);
  // Wiped after the join, so no tick redraws the line afterwards.
  wipe_locked();
  qarn_set_diagnostic_printer(nullptr);
  g_active.store(nullptr);
  running_ = false;
}

void launcher_status_line::run() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    wake_.wait_for(hold, std::chrono::milliseconds(LAUNCHER_STATUS_TICK_MS));
    // A stop requested during the wait draws nothing more.
    if (!stopping_) {
      refresh_locked(true);
    }
  }
}

void launcher_status_line::tick() {
  std::lock_guard<std::mutex> hold(lock_);
  refresh_locked(true);
}

void launcher_status_line::check_progress(const char *name, double done, double total) {
  std::lock_guard<std::mutex> hold(lock_);
  if (status_.phase != LAUNCHER_STATUS_CHECKING) {
    enter_phase_locked(LAUNCHER_STATUS_CHECKING);
  }
  name_.assign(name != nullptr ? name : "");
  // Only a change counts as movement, so quiet_ms grows while the figure stands still.
  if (done != status_.done) {
    moved_locked();
  }
  status_.done = done;
  status_.total = total;
  status_.item_started = true;
}

void launcher_status_line::file_begins(const char *name) {
  std::lock_guard<std::mutex> hold(lock_);
  if (status_.phase != LAUNCHER_STATUS_DOWNLOADING) {
    enter_phase_locked(LAUNCHER_STATUS_DOWNLOADING);
  }
  name_.assign(name != nullptr ? name : "");
  status_.item_started = false;
  status_.item_complete = false;
}

void launcher_status_line::file_progress(int64_t received, int64_t total) {
  std::lock_guard<std::mutex> hold(lock_);
  // In the release phase the manifest's bytes are the shown figures; once received equals a known
  // total, e.g. 1000 of 1000, the phase turns to PREPARING and done resets to 0. A total of -1
  // never switches.
  if (status_.phase == LAUNCHER_STATUS_RELEASE) {
    if (static_cast<double>(received) != status_.done) {
      moved_locked();
    }
    status_.done = static_cast<double>(received);
    status_.total = static_cast<double>(total);
    status_.item_started = status_.item_started || received > 0;
    // The manifest is in; what follows until a file or a check begins
    // waits for no server bytes that the line could count.
    if (total >= 0 && received == total) {
      enter_phase_locked(LAUNCHER_STATUS_PREPARING);
    }
    return;
  }
  // While downloading, done comes from overall_progress; a file's bytes only set its started and
  // complete flags.
  if (status_.phase == LAUNCHER_STATUS_DOWNLOADING && received > 0) {
    status_.item_started = true;
    status_.item_complete = total >= 0 && received == total;
  }
}

void launcher_status_line::overall_progress(double done, double total) {
  std::lock_guard<std::mutex> hold(lock_);
  if (status_.phase != LAUNCHER_STATUS_DOWNLOADING) {
    enter_phase_locked(LAUNCHER_STATUS_DOWNLOADING);
  }
  if (done != status_.done) {
    moved_locked();
  }
  status_.done = done;
  status_.total = total;
}

void launcher_status_line::print_line(const char *text) {
  std::lock_guard<std::mutex> hold(lock_);
  wipe_locked();
  // Printed with the lock held, so the helper thread cannot draw between the wipe and the print.
  print(text);
  // Not redrawn once stop has begun, so the line stays wiped.
  if (running_ && !stopping_) {
    refresh_locked(false);
  }
}

void launcher_status_line::moved_locked() { last_moved_ms_ = now_ms(); }

void launcher_status_line::enter_phase_locked(launcher_status_phase phase) {
  status_.phase = phase;
  status_.done = 0;
  status_.total = 0;
  status_.item_started = false;
  status_.item_complete = false;
  sample_count_ = 0;
  name_.clear();
  moved_locked();
}

// Redraws when the text changed; |take_sample| adds the figures to the
// speed's samples (once per tick, not per printed line).
void launcher_status_line::refresh_locked(bool take_sample) {
  int64_t now = now_ms();
  if (take_sample) {
    sample_locked(now);
  }
  status_.quiet_ms = now - last_moved_ms_;
  status_.bytes_per_second = speed_locked(now);
  status_.host = host_.text();
  status_.name = name_.length() > 0 ? name_.text() : nullptr;
  qarn_bounded_string text;
  launcher_format_status(status_, columns(), text);
  // An unchanged text writes nothing, so ticks with standing figures cost no terminal output.
  if (std::strcmp(text.text(), shown_.text()) != 0) {
    draw_locked(text.text());
  }
}

void launcher_status_line::sample_locked(int64_t now) {
  int32_t kept = 0;
  for (int32_t i = 0; i < sample_count_; i++) {
    // Samples older than the window drop out; the rest keep their order.
    if (now - sample_ms_[i] <= LAUNCHER_STATUS_SPEED_WINDOW_MS) {
      sample_ms_[kept] = sample_ms_[i];
      sample_done_[kept] = sample_done_[i];
      kept++;
    }
  }
  // With all LAUNCHER_STATUS_SAMPLES (5000 / 250 + 1 = 21) kept, the oldest makes room for the new
  // one.
  if (kept == LAUNCHER_STATUS_SAMPLES) {
    for (int32_t i = 1; i < kept; i++) {
      sample_ms_[i - 1] = sample_ms_[i];
      sample_done_[i - 1] = sample_done_[i];
    }
    kept--;
  }
  sample_ms_[kept] = now;
  sample_done_[kept] = status_.done;
  sample_count_ = kept + 1;
}

double launcher_status_line::speed_locked(int64_t now) const {
  if (sample_count_ < 2) {
    return -1;
  }
  int64_t span = sample_ms_[sample_count_ - 1] - sample_ms_[0];
  // -1 means no speed to show; it is also returned when now lies before the newest sample.
  if (span < LAUNCHER_STATUS_SPEED_MIN_SPAN_MS || now < sample_ms_[sample_count_ - 1]) {
    return -1;
  }
  // Samples at 0 ms with 0 bytes and at 2000 ms with 500000 give 500000 * 1000 / 2000 = 250000
  // bytes per second.
  return (sample_done_[sample_count_ - 1] - sample_done_[0]) * 1000.0 / static_cast<double>(span);
}

// Writes |text| over the line shown, blanking what is left of a longer
// one; the cursor stays on the line.
void launcher_status_line::draw_locked(const char *text) {
  qarn_bounded_string out;
  out.append("\r").append(text);
  // Blanks cover only what a longer old text leaves; for a longer new text the count is negative
  // and none are added.
  append_blanks(out, launcher_text_columns(shown_.text()) - launcher_text_columns(text));
  // An empty text ends with the cursor back at the line's start.
  if (text[0] == '\0') {
    out.append("\r");
  }
  write(out.text());
  shown_.assign(text);
}

// Blanks the line shown and puts the cursor at its start.
void launcher_status_line::wipe_locked() {
  if (shown_.length() == 0) {
    return;
  }
  qarn_bounded_string out;
  out.append("\r");
  append_blanks(out, launcher_text_columns(shown_.text()));
  out.append("\r");
  write(out.text());
  shown_.clear();
}
