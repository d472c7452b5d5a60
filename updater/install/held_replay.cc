#include "updater/install/held_replay.h"


void ovu_held_replay::restart() {
  shown_entries_ = 0;
  shown_events_ = 0;
}

void ovu_held_replay::show(const qarn_held_reports &reports, const ovu_replay_sink &sink,
                           const std::atomic<int64_t> &expected, ovu_work_ended_function work_ended, void *work) {
  qarn_held_entry entry;
  while (reports.read(shown_entries_, &entry)) {
    if (entry.kind == OVU_HELD_PROGRESS || entry.kind == OVU_HELD_PROGRESS_END) {
      // An end is whole by its own word. The length is read after the
      // entry, which the helper added after storing it (the holder's lock
      // orders the two): never one older than the event's own.
      int64_t total = entry.kind == OVU_HELD_PROGRESS_END ? entry.value : expected.load();
      for (; shown_events_ < entry.count; shown_events_++) {
        sink.show_progress(sink.data, entry.value, total);
      }
      qarn_held_entry next;
      if (entry.kind == OVU_HELD_PROGRESS && !reports.read(shown_entries_ + 1, &next)) {
        // The last run of a work that goes on may still grow.
        if (!work_ended(work)) {
          return;
        }
        reports.read(shown_entries_, &entry);
        if (shown_events_ < entry.count) {
          continue;
        }
      }
    } else if (entry.kind == OVU_HELD_MESSAGE) {
      sink.show_line(sink.data, entry.text);
    } else {
      qarn_replay_diagnostic(entry);
    }
    shown_entries_++;
    shown_events_ = 0;
  }
}
