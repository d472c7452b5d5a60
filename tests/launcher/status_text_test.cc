/*
 * Checks launcher_format_status, which turns a launcher_status and a width into one status line,
 * and launcher_text_columns, which counts its columns. The cases walk the phases, unknown speeds,
 * two quiet seconds turning into a connecting or stall notice, names cut at their start behind an
 * ellipsis, and widths too narrow or unknown.
 */
#include "launcher/console/status_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr double MIB = 1024.0 * 1024.0;

// Builds a downloading status for a fixed host; a negative speed is one not yet known and shows no
// speed, and started says whether the item's first byte has arrived.
launcher_status downloading(double done, double total, double speed, int64_t quiet_ms, bool started,
                            const char *name) {
  launcher_status status;
  status.phase = LAUNCHER_STATUS_DOWNLOADING;
  status.host = "updates.example.org";
  status.name = name;
  status.done = done;
  status.total = total;
  status.bytes_per_second = speed;
  status.quiet_ms = quiet_ms;
  status.item_started = started;
  return status;
}

// The width defaults to 100 columns, the width most cases use.
std::string format(const launcher_status &status, int32_t columns = 100) {
  qarn_bounded_string out;
  launcher_format_status(status, columns, out);
  return out.text();
}

struct text_case {
  const char *label;
  launcher_status status;
  int32_t columns;
  std::string expected;
};

launcher_status with_phase(launcher_status status, launcher_status_phase phase) {
  status.phase = phase;
  return status;
}

const std::string LONG_NAME(200, 'n');

TEST(status_text, says_how_far_the_update_is) {
  // Worked example: 12.4 of 29.3 MiB is 42.3%, and the 16.9 MiB left at 1.2 MiB/s take about 14 s,
  // shown as 0:14; 2999.5 MiB left at 100 KiB/s take about 30715 s, shown as 8:31:55.
  const text_case cases[] = {
      {"download with speed and time left",
       downloading(12.4 * MIB, 29.3 * MIB, 1.2 * MIB, 100, true, "data/maps/level 1.map"), 100,
       " 42.3%  12.4 MiB / 29.3 MiB  1.2 MiB/s  0:14 left  data/maps/level 1.map"},
      {"speed not known yet", downloading(700, 2048, -1, 0, true, "a.txt"), 100,
       " 34.2%  700 B / 2.0 KiB  a.txt"},
      {"hours left", downloading(0.5 * MIB, 3000 * MIB, 100 * 1024, 0, true, "x"), 100,
       "  0.0%  512.0 KiB / 2.9 GiB  100.0 KiB/s  8:31:55 left  x"},
      {"no byte of the file yet for two seconds",
       downloading(5 * MIB, 10 * MIB, 1 * MIB, 2000, false, "b.dat"), 100,
       " 50.0%  5.0 MiB / 10.0 MiB  Connecting to updates.example.org\u2026  b.dat"},
      {"stalled in the file", downloading(5 * MIB, 10 * MIB, 1 * MIB, 12345, true, "b.dat"), 100,
       " 50.0%  5.0 MiB / 10.0 MiB  stalled, no data for 12 s  b.dat"},
      {"the file's last byte is in: the disk, not the server, is slow",
       [] {
         // A complete item shows neither a stall nor a speed, even after five quiet seconds.
         launcher_status status = downloading(5 * MIB, 10 * MIB, 1 * MIB, 5000, true, "b.dat");
         status.item_complete = true;
         return status;
       }(),
       100, " 50.0%  5.0 MiB / 10.0 MiB  b.dat"},
      {"a quiet second is no stall", downloading(5 * MIB, 10 * MIB, 1 * MIB, 1999, true, "b.dat"), 100,
       " 50.0%  5.0 MiB / 10.0 MiB  1.0 MiB/s  0:05 left  b.dat"},
      {"manifest not answered for two seconds", with_phase(downloading(0, 0, -1, 2500, false, nullptr),
                                                           LAUNCHER_STATUS_RELEASE),
       100, "Connecting to updates.example.org\u2026"},
      {"manifest not answered for a second", with_phase(downloading(0, 0, -1, 1000, false, nullptr),
                                                        LAUNCHER_STATUS_RELEASE),
       100, ""},
      {"manifest arriving", with_phase(downloading(300 * 1024, 1 * MIB, 100 * 1024, 0, true, nullptr),
                                       LAUNCHER_STATUS_RELEASE),
       100, "List of game files  300.0 KiB / 1.0 MiB  100.0 KiB/s  0:07 left"},
      {"planning", with_phase(downloading(0, 0, -1, 9000, false, nullptr), LAUNCHER_STATUS_PREPARING), 100, ""},
      {"checking", with_phase(downloading(2 * MIB, 8 * MIB, 2 * MIB, 0, true, "c.pak"), LAUNCHER_STATUS_CHECKING),
       100, "Checking   25.0%  2.0 MiB / 8.0 MiB  2.0 MiB/s  0:03 left  c.pak"},
      {"long name cut at its start", downloading(1 * MIB, 2 * MIB, -1, 0, true, "data/sounds/deep/bell.wav"), 40,
       " 50.0%  1.0 MiB / 2.0 MiB  \u2026ep/bell.wav"},
      {"name of letters beyond ASCII cut by characters",
       downloading(1 * MIB, 2 * MIB, -1, 0, true, "Gr\u00fc\u00dfe/\u00fcber alles.ogg"), 38,
       " 50.0%  1.0 MiB / 2.0 MiB  \u2026alles.ogg"},
      {"too narrow for the name", downloading(1 * MIB, 2 * MIB, 1 * MIB, 0, true, "x.dat"), 30,
       " 50.0%  1.0 MiB / 2.0 MiB  1."},
      {"unknown width", downloading(1, 2, -1, 0, true, LONG_NAME.c_str()), 0,
       " 50.0%  1 B / 2 B  \u2026" + std::string(79 - 20, 'n')},
  };
  // Cut cases fill their width less one: the 40-column case is 27 columns of figures plus 12 for
  // the ellipsis and name, and the 30-column one stops at 29, in the middle of the speed.
  for (const text_case &c : cases) {
    std::string text = format(c.status, c.columns);
    EXPECT_EQ(text, c.expected) << c.label;
    // Zero columns stands for an unknown width, checked against the default; that case fills 79
    // columns, 20 before its 59 letters.
    int32_t width = c.columns > 0 ? c.columns : LAUNCHER_STATUS_DEFAULT_COLUMNS;
    EXPECT_LE(launcher_text_columns(text.c_str()), width - 1) << c.label;
  }
}

TEST(status_text, counts_one_column_per_character) {
  EXPECT_EQ(launcher_text_columns(""), 0);
  EXPECT_EQ(launcher_text_columns("abc"), 3);
  // The accented letter, the emoji and the ellipsis count one column each, the same as ASCII
  // letters: 7 in all.
  EXPECT_EQ(launcher_text_columns("caf\u00e9 \U0001F600\u2026"), 7);
}

}  // namespace
