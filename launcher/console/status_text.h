// The text of the launcher's status line: what an update is doing, in one
// line that fits the terminal. The live line (status_line.h) gathers the
// figures and redraws; this file only says them.
//
//    42.3%  12.4 MiB / 29.3 MiB  1.2 MiB/s  0:14 left  data/maps/level 1.map
//   Checking  42.3%  1.2 GiB / 2.9 GiB  120.0 MiB/s  0:14 left  data/x.map
//   Connecting to updates.example.org…
//    42.3%  12.4 MiB / 29.3 MiB  stalled, no data for 12 s  data/maps/level 1.map
#ifndef TORVANE_LAUNCHER_CONSOLE_STATUS_TEXT_H
#define TORVANE_LAUNCHER_CONSOLE_STATUS_TEXT_H

#include <cstdint>

#include "support/bounded_string.h"

// After this long without a byte, the line says that nothing arrives: a
// connection not answered yet, or a download that stalled.
constexpr int64_t LAUNCHER_STATUS_QUIET_MS = 2000;
// Columns assumed when the terminal does not tell its width.
constexpr int32_t LAUNCHER_STATUS_DEFAULT_COLUMNS = 80;

// What the update is doing.
enum launcher_status_phase {
  LAUNCHER_STATUS_RELEASE,      // fetching the remote manifest
  LAUNCHER_STATUS_PREPARING,    // the manifest is in: checks, planning
  LAUNCHER_STATUS_CHECKING,     // a repair reads the installed files
  LAUNCHER_STATUS_DOWNLOADING,  // the planned files arrive
};

struct launcher_status {
  launcher_status_phase phase = LAUNCHER_STATUS_RELEASE;
  const char *host = "";        // the update server, for "Connecting to"
  const char *name = nullptr;   // the file in turn, or null
  double done = 0;              // bytes of the phase so far
  double total = 0;             // bytes of the whole phase; 0 or less: unknown
  double bytes_per_second = -1; // below 0: not known yet
  int64_t quiet_ms = 0;         // since a byte last arrived (or was read)
  bool item_started = false;    // a byte of the item in turn (the manifest, the file) arrived
  bool item_complete = false;   // its last byte arrived: a quiet time is no stall (the disk is busy)
};

// launcher_format_status puts the line for |status| into |out| (emptied
// first), cut to fit |columns| columns less one, so that the terminal
// never wraps it (|columns| 0 or less: LAUNCHER_STATUS_DEFAULT_COLUMNS).
// A long file name loses its start first. Nothing is put when there is
// nothing to say yet: a manifest that has not kept the player waiting,
// the planning after it.
void launcher_format_status(const launcher_status &status, int32_t columns, qarn_bounded_string_base &out);

// launcher_text_columns returns the columns that the UTF-8 |text| takes:
// one per character.
int32_t launcher_text_columns(const char *text);

#endif
