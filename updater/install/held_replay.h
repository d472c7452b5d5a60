// ovu_held_replay: shows, on the thread that shows things, what a helper
// thread held while it did one piece of work for the updater
// (support/held_reports.h), in the order it came and while it still comes:
// messages as lines for the player, diagnostics through qarn_diagnostic,
// and each progress event once, with the latest count of bytes of its run.
#ifndef TORVANE_UPDATER_INSTALL_HELD_REPLAY_H
#define TORVANE_UPDATER_INSTALL_HELD_REPLAY_H

#include <atomic>
#include <cstdint>

#include "support/held_reports.h"

// Kinds of the entries a helper holds beside the diagnostics.
enum ovu_held_kind : int32_t {
  OVU_HELD_MESSAGE = QARN_HELD_OWNER_KINDS,  // a line for the message callback
  OVU_HELD_PROGRESS,                         // progress within the body (value: bytes received)
  OVU_HELD_PROGRESS_END,                     // the whole body arrived (value: bytes received)
};

// Where a replay sends progress events: |received| of the |total| bytes
// expected (-1: unknown).
using ovu_held_progress_function = void (*)(void *data, int64_t received, int64_t total);

// Whether the work whose reports are shown has ended; asked before a last
// run of progress events is taken as complete.
using ovu_work_ended_function = bool (*)(void *data);

// Where a replay shows the lines and the progress events it was held:
// both functions take |data| first.
struct ovu_replay_sink {
  void (*show_line)(void *data, const char *text);
  ovu_held_progress_function show_progress;
  void *data;
};

class ovu_held_replay {
 public:
  // Forgets what was shown: the next show starts at the first entry.
  void restart();
  // show shows the entries of |reports| not shown yet, through |sink| and
  // qarn_diagnostic; progress events with |expected| (the body's length as
  // the helper last stored it, -1 while unknown) as the total of a body
  // still arriving, and with the bytes received as the total of one that
  // arrived whole. |expected| is read after each event: a helper stores a
  // length before the events that carry it, so no event shows an older
  // one. A last run of progress events of a work that goes on may still
  // grow: show stops there, and a later call goes on from there.
  void show(const qarn_held_reports &reports, const ovu_replay_sink &sink, const std::atomic<int64_t> &expected,
            ovu_work_ended_function work_ended, void *work);

 private:
  int32_t shown_entries_ = 0;  // entries shown in full
  int64_t shown_events_ = 0;   // events shown of the next entry
};

#endif
