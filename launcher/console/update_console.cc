/*
 * Console callbacks for an update run. Each callback first looks for an active status line and, if
 * there is one, hands the figures to it. Otherwise it prints to standard output. The data pointer
 * is never used. g_last_percent_time is shared by the completion and checking callbacks, so one
 * interval throttles both kinds of line.
 */
#include "launcher/console/update_console.h"

#include <cstdio>

#include "launcher/console/status_line.h"
#include "launcher/launcher_flags.h"
#include "support/clock.h"

// Written only by the two percentage callbacks. Because both read it, a recent line of either kind
// holds back the other.
int64_t g_last_percent_time = 0;

void print_message_line(void *, const char *text) {
  if (launcher_status_line *line = launcher_active_status_line()) {
    line->print_line(text);
    return;
  }
  std::printf("%s\n", text);
}

void print_download_dots(void *, int64_t received, int64_t total) {
  if (launcher_status_line *line = launcher_active_status_line()) {
    line->file_progress(received, total);
    return;
  }
  if (!g_launcher_flags.verbose) {
    return;
  }
  // A partial block's dot is flushed with no line end, so it appears at once. The final block ends
  // the line.
  if (received != total) {
    std::printf(".");
    std::fflush(nullptr);
  } else {
    std::printf(".\n");
  }
}

void print_percent_complete(void *, double done, double total) {
  if (launcher_status_line *line = launcher_active_status_line()) {
    line->overall_progress(done, total);
    return;
  }
  int64_t now = qarn_clock_seconds();
  // With a 3 s interval and the last line at 100: at 102, 100 > 99 skips; at 103, 100 > 100 is
  // false, so a line is due.
  if (g_last_percent_time > now - LAUNCHER_PERCENT_INTERVAL_S) {
    return;
  }
  // In verbose mode nothing is printed, but the time below still moves on.
  if (!g_launcher_flags.verbose) {
    // An unknown total divides by 1 instead of by zero.
    std::printf("%5.1f%% complete.\n", done * 100 / (total > 0 ? total : 1.0));
  }
  g_last_percent_time = now;
}

void print_check_progress(void *, const char *name, double done, double total) {
  if (launcher_status_line *line = launcher_active_status_line()) {
    line->check_progress(name, done, total);
    return;
  }
  int64_t now = qarn_clock_seconds();
  if (g_last_percent_time > now - LAUNCHER_PERCENT_INTERVAL_S) {
    return;
  }
  if (!g_launcher_flags.verbose) {
    std::printf("%5.1f%% checked.\n", done * 100 / (total > 0 ? total : 1.0));
  }
  g_last_percent_time = now;
}

// The size is unused; without a status line nothing happens.
void note_file_begins(void *, const char *name, int64_t) {
  if (launcher_status_line *line = launcher_active_status_line()) {
    line->file_begins(name);
  }
}

// Reads only the fields of |stats| and changes nothing.
void print_update_statistics(const ovu_update_stats &stats) {
  std::printf("\n");
  std::printf("local_manifest_initial_entry_count: %d\n", stats.local_manifest_initial_entry_count);
  std::printf("local_manifest_pruned_entry_count:  %d\n", stats.local_manifest_pruned_entry_count);
  std::printf("remote_manifest_entry_count:        %d\n", stats.remote_manifest_entry_count);
  std::printf("\n");
  std::printf("exclude_manifest_file_count         %d\n", stats.exclude_manifest_file_count);
  std::printf("expected_download_file_count:       %d\n", stats.expected_download_file_count);
  std::printf("successfully_saved_file_count:      %d\n", stats.successfully_saved_file_count);
  std::printf("failed_download_file_count:         %d\n", stats.failed_download_file_count);
  std::printf("failed_save_file_count:             %d\n", stats.failed_save_file_count);
  std::printf("\n");
  std::printf("expected_download_byte_count:       %.0f\n", stats.expected_download_byte_count);
  std::printf("current_download_byte_count:        %.0f\n", stats.current_download_byte_count);
  std::printf("downloaded_bytes:                   %.0f\n", stats.downloaded_bytes);
  std::printf("saved_bytes:                        %.0f\n", stats.saved_bytes);
}
