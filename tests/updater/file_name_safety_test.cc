// Which names from a manifest may be joined to the installation directory.
#include "updater/names/file_name_safety.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// One row of the table: a name, then the problem expected under the rules for every system and
// under the Windows rules. In every row where the first column names a problem, the second names
// the same one, so the Windows rules only add checks on top.
struct name_case {
  const char *name;
  ovu_name_problem everywhere;  // under the rules of every system
  ovu_name_problem windows;     // under Windows' rules too
};

// The safe rows are near misses. One component only begins with '..'. Some names look like devices
// but are longer or shorter ('console.txt', 'COM10', 'LPT', 'CONIN'). Others hold 'tmp' or the
// manifest name but not as a whole top component ('data/tmp/a', 'tmp2/a', 'update_manifest.lst2').
// Both '/' and '\\' split components, and the empty string counts as an empty component. A drive
// letter gives the colon problem, not the absolute one. Only an exact '..' or '.' is a parent or
// dot component: '...' is just a trailing dot under Windows.
const name_case NAME_CASES[] = {
    {"readme.txt", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"data/maps/level 1.map", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"data\\maps\\a.map", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"..a/b", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"console.txt", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"COM10", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"LPT", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"CONIN", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"COM\xC2\xB4", OVU_NAME_SAFE, OVU_NAME_SAFE},        // an acute accent, not a digit
    {"LPT\xE2\x81\xB4", OVU_NAME_SAFE, OVU_NAME_SAFE},   // superscript four: no device
    {"icon", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"100%.txt", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"a#b.txt", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"a\x7f", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {" lead", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"caf\xC3\xA9/\xC3\xBC" "ber.txt", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"data/tmp/a", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"tmp2/a", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"tmp.txt", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"update_manifest.lst2", OVU_NAME_SAFE, OVU_NAME_SAFE},
    {"/etc/passwd", OVU_NAME_ABSOLUTE, OVU_NAME_ABSOLUTE},
    {"\\windows\\system32\\a.dll", OVU_NAME_ABSOLUTE, OVU_NAME_ABSOLUTE},
    {"//server/share/a", OVU_NAME_ABSOLUTE, OVU_NAME_ABSOLUTE},
    {"C:evil.exe", OVU_NAME_COLON, OVU_NAME_COLON},
    {"C:\\evil.exe", OVU_NAME_COLON, OVU_NAME_COLON},
    {"file.txt:stream", OVU_NAME_COLON, OVU_NAME_COLON},
    {"", OVU_NAME_EMPTY_COMPONENT, OVU_NAME_EMPTY_COMPONENT},
    {"a//b", OVU_NAME_EMPTY_COMPONENT, OVU_NAME_EMPTY_COMPONENT},
    {"a\\\\b", OVU_NAME_EMPTY_COMPONENT, OVU_NAME_EMPTY_COMPONENT},
    {"dir/", OVU_NAME_EMPTY_COMPONENT, OVU_NAME_EMPTY_COMPONENT},
    {"..", OVU_NAME_PARENT_COMPONENT, OVU_NAME_PARENT_COMPONENT},
    {"../outside", OVU_NAME_PARENT_COMPONENT, OVU_NAME_PARENT_COMPONENT},
    {"a/../../outside", OVU_NAME_PARENT_COMPONENT, OVU_NAME_PARENT_COMPONENT},
    {"a\\..\\..\\outside", OVU_NAME_PARENT_COMPONENT, OVU_NAME_PARENT_COMPONENT},
    {"a/..", OVU_NAME_PARENT_COMPONENT, OVU_NAME_PARENT_COMPONENT},
    {"./a", OVU_NAME_DOT_COMPONENT, OVU_NAME_DOT_COMPONENT},
    {"a/./b", OVU_NAME_DOT_COMPONENT, OVU_NAME_DOT_COMPONENT},
    {"a\\.", OVU_NAME_DOT_COMPONENT, OVU_NAME_DOT_COMPONENT},
    {"a\rb", OVU_NAME_CARRIAGE_RETURN, OVU_NAME_CARRIAGE_RETURN},
    {"a.txt\r", OVU_NAME_CARRIAGE_RETURN, OVU_NAME_CARRIAGE_RETURN},
    // The launcher's own files and folder, and names under them, in any case.
    {"update_manifest.lst", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"Update_Manifest.LST", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"update_manifest.lst.tmp", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"update_manifest.lst.release", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"UPDATE_MANIFEST.LST.RELEASE.TMP", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"update_exclude.lst", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"torvane_updater_lock.tmp", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"tmp", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"tmp/update.tmp", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"TMP/deep/er.dat", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"Tmp\\a", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"update_manifest.lst/a", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"update_exclude.lst\\a", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},
    {"update_manife\xC5\xBFt.lst", OVU_NAME_LAUNCHER_FILE, OVU_NAME_LAUNCHER_FILE},  // a long s: S
    // Windows: device names, with the new ones.
    {"CON", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"con.txt", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"data/Nul.tar.gz", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"aux/readme", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"prn .log", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"a\\com1", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"LPT9.dat", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"nul.", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"COM0", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"lpt0.txt", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"COM\xC2\xB9", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"com\xC2\xB2.log", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"data/COM\xC2\xB3", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"LPT\xC2\xB9", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"lpt\xC2\xB2", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"LPT\xC2\xB3.dat", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"CONIN$", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"conin$.txt", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"CONOUT$", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    {"a/ConOut$ .log", OVU_NAME_SAFE, OVU_NAME_DEVICE},
    // Windows: characters no name holds.
    {"a<b", OVU_NAME_SAFE, OVU_NAME_RESERVED_CHARACTER},
    {"a>b", OVU_NAME_SAFE, OVU_NAME_RESERVED_CHARACTER},
    {"say \"hi\".txt", OVU_NAME_SAFE, OVU_NAME_RESERVED_CHARACTER},
    {"a|b", OVU_NAME_SAFE, OVU_NAME_RESERVED_CHARACTER},
    {"what?.txt", OVU_NAME_SAFE, OVU_NAME_RESERVED_CHARACTER},
    {"data/*.dat", OVU_NAME_SAFE, OVU_NAME_RESERVED_CHARACTER},
    {"a\x01", OVU_NAME_SAFE, OVU_NAME_CONTROL_CHARACTER},
    {"a\tb", OVU_NAME_SAFE, OVU_NAME_CONTROL_CHARACTER},
    {"a\nb", OVU_NAME_SAFE, OVU_NAME_CONTROL_CHARACTER},
    {"a\x1f/b", OVU_NAME_SAFE, OVU_NAME_CONTROL_CHARACTER},
    {"\xff.txt", OVU_NAME_SAFE, OVU_NAME_NOT_UTF8},
    {"\xC0\xAF", OVU_NAME_SAFE, OVU_NAME_NOT_UTF8},          // an overlong "/"
    {"\xED\xA0\x80.txt", OVU_NAME_SAFE, OVU_NAME_NOT_UTF8},  // a surrogate
    {"caf\xC3", OVU_NAME_SAFE, OVU_NAME_NOT_UTF8},            // cut short
    // Windows: a component that ends in a dot or a blank.
    {"a.", OVU_NAME_SAFE, OVU_NAME_TRAILING_DOT_OR_BLANK},
    {"...", OVU_NAME_SAFE, OVU_NAME_TRAILING_DOT_OR_BLANK},
    {"..a/b..", OVU_NAME_SAFE, OVU_NAME_TRAILING_DOT_OR_BLANK},
    {"a ", OVU_NAME_SAFE, OVU_NAME_TRAILING_DOT_OR_BLANK},
    {"data /a", OVU_NAME_SAFE, OVU_NAME_TRAILING_DOT_OR_BLANK},
    {"data./a", OVU_NAME_SAFE, OVU_NAME_TRAILING_DOT_OR_BLANK},
};

// Lets failure messages show a row by its name alone; gtest finds this overload by
// argument-dependent lookup, since it sits in the same namespace as name_case.
void PrintTo(const name_case &c, std::ostream *out) { *out << "'" << c.name << "'"; }

class file_name_safety_test : public testing::TestWithParam<name_case> {};

// Under Windows, a component is a device when the part before its first dot, with trailing blanks
// dropped, is a device name. This holds in any case and in any component: 'prn .log',
// 'data/Nul.tar.gz', 'aux/readme'. COM0 and LPT0 count too, and for 'nul.' the device problem is
// the one reported, not the trailing dot.
TEST_P(file_name_safety_test, finds_the_problem) {
  // The launcher's own names are matched without regard to case, also past ASCII as the long-s row
  // shows. The match covers suffixes such as '.tmp' and '.release' after the manifest name, and
  // anything under these names, and they are refused under both rule sets.
  EXPECT_EQ(ovu_check_file_name(GetParam().name, OVU_NAME_RULES_EVERYWHERE), GetParam().everywhere);
  // Windows also refuses a name that is not valid UTF-8, the characters < > " | ? *, and control
  // bytes such as 0x01, tab, newline and 0x1F. A carriage return is refused under both rule sets,
  // while byte 0x7F, '%', '#' and a leading blank pass under both.
  EXPECT_EQ(ovu_check_file_name(GetParam().name, OVU_NAME_RULES_WINDOWS), GetParam().windows);
}

// Makes one instance of finds_the_problem per table row, so a failing row is reported on its own
// and the other rows still run.
INSTANTIATE_TEST_SUITE_P(table, file_name_safety_test, testing::ValuesIn(NAME_CASES));

// Covers the null name and the phrase of every problem other than OVU_NAME_SAFE; the phrases are
// compared as text, so any change of wording shows here.
TEST(file_name_safety_text_test, every_problem_has_its_own_phrase) {
  // A null name gets the same answer as the empty string does in the table.
  EXPECT_EQ(ovu_check_file_name(nullptr, OVU_NAME_RULES_WINDOWS), OVU_NAME_EMPTY_COMPONENT);
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_ABSOLUTE), "absolute path");
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_COLON), "drive or stream colon");
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_EMPTY_COMPONENT), "empty path component");
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_PARENT_COMPONENT), "'..' path component");
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_DEVICE), "reserved device name");
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_DOT_COMPONENT), "'.' path component");
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_CARRIAGE_RETURN), "carriage return");
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_LAUNCHER_FILE), "the launcher's own file");
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_NOT_UTF8), "not UTF-8");
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_CONTROL_CHARACTER), "control character");
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_RESERVED_CHARACTER), "character reserved by Windows");
  EXPECT_STREQ(ovu_name_problem_text(OVU_NAME_TRAILING_DOT_OR_BLANK), "dot or blank at the end of a component");
}

}  // namespace
