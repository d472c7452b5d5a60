/*
 * Builds the one-line update status text from a launcher_status. launcher_format_status empties
 * the bounded string and takes its width as the terminal's columns less one. It then writes the
 * phase's figures through append_percent, append_amounts and append_pace, which all append to the
 * same string in turn. A line that is already too wide is cut by cut_to and gets no file name;
 * otherwise append_name adds the name in the room that is left. Columns are counted as one per
 * UTF-8 character, and both cutting paths step over continuation bytes, so they never split a
 * character.
 */
#include "launcher/console/status_text.h"

#include <cstring>

namespace {

constexpr char ELLIPSIS[] = "\xe2\x80\xa6";  // U+2026, one column
constexpr char GAP[] = "  ";
constexpr double KIB = 1024.0;
constexpr int64_t MS_PER_S = 1000;
constexpr int64_t S_PER_MIN = 60;
constexpr int64_t S_PER_HOUR = 3600;
// A time left beyond this is no help to anyone.
constexpr double MAX_TIME_LEFT_S = 100 * 3600.0;

// Bytes of the form 10xxxxxx continue a multi-byte UTF-8 character, so counting only the other
// bytes gives one per character.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void append_bytes(qarn_bounded_string_base &out, double bytes) {
  static const char *const UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < KIB) {
    out.append_format("%.0f B", bytes);
    return;
  }
  // Example: 3,000,000 bytes becomes 2929.7 KiB, then 2.86 in MiB, which prints as "2.9 MiB". The
  // loop stops at the last unit, so the index always stays inside UNITS.
  int unit = 0;
  bytes /= KIB;
  while (bytes >= KIB && unit + 1 < static_cast<int>(sizeof(UNITS) / sizeof(UNITS[0]))) {
    bytes /= KIB;
    unit++;
  }
  out.append_format("%.1f %s", bytes, UNITS[unit]);
}

void append_duration(qarn_bounded_string_base &out, double seconds) {
  // Rounds to the nearest second: 59.6 s becomes 60 and prints "1:00", and 3725 s prints
  // "1:02:05".
  int64_t whole = static_cast<int64_t>(seconds + 0.5);
  int64_t hours = whole / S_PER_HOUR;
  int64_t minutes = whole % S_PER_HOUR / S_PER_MIN;
  int64_t rest = whole % S_PER_MIN;
  if (hours > 0) {
    out.append_format("%d:%02d:%02d", static_cast<int>(hours), static_cast<int>(minutes), static_cast<int>(rest));
  } else {
    out.append_format("%d:%02d", static_cast<int>(minutes), static_cast<int>(rest));
  }
}

void append_connecting(qarn_bounded_string_base &out, const char *host) {
  out.append("Connecting to ").append(host).append(ELLIPSIS);
}

bool is_quiet(const launcher_status &status) { return status.quiet_ms >= LAUNCHER_STATUS_QUIET_MS; }

// "12.4 MiB / 29.3 MiB", or the bytes alone when the total is unknown.
void append_amounts(qarn_bounded_string_base &out, const launcher_status &status) {
  append_bytes(out, status.done);
  if (status.total > 0) {
    out.append(" / ");
    append_bytes(out, status.total);
  }
}

// The speed and the time left; or, when nothing arrives, why the player
// waits.
void append_pace(qarn_bounded_string_base &out, const launcher_status &status) {
  // The pace is quiet once quiet_ms reaches LAUNCHER_STATUS_QUIET_MS. After the item's last byte,
  // quiet time adds nothing to the line.
  if (is_quiet(status)) {
    if (status.item_complete) {
      return;
    }
    out.append(GAP);
    // Checking reads local files and has no connection to wait for, so it says "stalled" and never
    // "Connecting". The seconds are whole: 12500 ms prints "12 s".
    if (!status.item_started && status.phase != LAUNCHER_STATUS_CHECKING) {
      append_connecting(out, status.host);
    } else {
      out.append_format("stalled, no data for %d s", static_cast<int>(status.quiet_ms / MS_PER_S));
    }
    return;
  }
  // An unknown speed (-1 by default) or a zero speed shows no speed at all; this also keeps the
  // division below away from zero.
  if (status.bytes_per_second <= 0) {
    return;
  }
  out.append(GAP);
  append_bytes(out, status.bytes_per_second);
  out.append("/s");
  double left = status.total - status.done;
  // Example: 16.9 MiB left at 1.2 MiB/s is about 14 s and prints "0:14 left". Times of 100 hours
  // or more are left out.
  if (status.total > 0 && left > 0 && left / status.bytes_per_second < MAX_TIME_LEFT_S) {
    out.append(GAP);
    append_duration(out, left / status.bytes_per_second);
    out.append(" left");
  }
}

void append_percent(qarn_bounded_string_base &out, const launcher_status &status) {
  // With an unknown total the divisor becomes 1, so the division is never by zero.
  double total = status.total > 0 ? status.total : 1.0;
  out.append_format("%5.1f%%", status.done * 100 / total);
}

// Appends |name| to |out| so that the line fits |width| columns, cutting
// the name's start for an ellipsis when it is too long.
void append_name(qarn_bounded_string_base &out, const char *name, int32_t width) {
  // sizeof(GAP) counts the terminator, so the gap takes two columns. Example: a width of 79 with
  // 50 columns already written leaves a room of 27.
  int32_t room = width - launcher_text_columns(out.text()) - static_cast<int32_t>(sizeof(GAP) - 1);
  int32_t name_columns = launcher_text_columns(name);
  // With a room of 1 or less only the ellipsis would fit, so the name is left out entirely.
  if (room <= 1) {
    return;
  }
  out.append(GAP);
  if (name_columns <= room) {
    out.append(name);
    return;
  }
  // Skip characters until the ellipsis and the rest fit.
  int32_t skip = name_columns - (room - 1);
  const char *rest = name;
  while (*rest != '\0' && skip > 0) {
    rest++;
    while (is_continuation_byte(*rest)) {
      rest++;
    }
    skip--;
  }
  out.append(ELLIPSIS).append(rest);
}

// Cuts |text| to |width| columns at a character boundary.
void cut_to(qarn_bounded_string_base &out, int32_t width) {
  // The line is copied first because |out| is cleared and then refilled from the copy.
  qarn_bounded_string whole;
  whole.assign(out.text());
  out.clear();
  int32_t columns = 0;
  const char *text = whole.text();
  const char *end = text;
  while (*end != '\0') {
    const char *next = end + 1;
    while (is_continuation_byte(*next)) {
      next++;
    }
    // A character is taken only if it still fits, and end moves past whole characters only, so the
    // bytes that are kept end on a character boundary.
    if (columns + 1 > width) {
      break;
    }
    columns++;
    end = next;
  }
  out.append_bytes(text, static_cast<int32_t>(end - text));
}

}  // namespace

int32_t launcher_text_columns(const char *text) {
  int32_t columns = 0;
  for (const char *c = text; *c != '\0'; c++) {
    if (!is_continuation_byte(*c)) {
      columns++;
    }
  }
  return columns;
}

void launcher_format_status(const launcher_status &status, int32_t columns, qarn_bounded_string_base &out) {
  out.clear();
  // Leaving the last column free keeps the terminal from wrapping the line; with no width given,
  // 80 becomes 79.
  int32_t width = (columns > 0 ? columns : LAUNCHER_STATUS_DEFAULT_COLUMNS) - 1;
  switch (status.phase) {
    case LAUNCHER_STATUS_PREPARING:
      return;
    case LAUNCHER_STATUS_RELEASE:
      // Before the manifest's first byte arrives, the line stays empty until the quiet time is
      // reached, and then it shows only the connecting text.
      if (!status.item_started) {
        if (is_quiet(status)) {
          append_connecting(out, status.host);
        }
        break;
      }
      out.append("List of game files").append(GAP);
      append_amounts(out, status);
      append_pace(out, status);
      break;
    case LAUNCHER_STATUS_CHECKING:
      out.append("Checking").append(GAP);
      append_percent(out, status);
      out.append(GAP);
      append_amounts(out, status);
      append_pace(out, status);
      break;
    case LAUNCHER_STATUS_DOWNLOADING:
      append_percent(out, status);
      out.append(GAP);
      append_amounts(out, status);
      append_pace(out, status);
      break;
  }
  // A line that overflows is cut, and it gets no file name.
  if (launcher_text_columns(out.text()) > width) {
    cut_to(out, width);
    return;
  }
  if (status.name != nullptr && status.phase != LAUNCHER_STATUS_RELEASE) {
    append_name(out, status.name, width);
  }
}
