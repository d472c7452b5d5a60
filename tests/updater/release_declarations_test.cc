// Release declarations in the remote manifest, and the release state file.
#include "updater/release/release_declarations.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "tests/common/diagnostic_capture.h"
#include "tests/common/file_contents.h"
#include "tests/common/scratch_directory.h"
#include "updater/release/release_state.h"

namespace {

// The six values in after follow the struct's field order: sha256_tokens, has_serial, serial,
// has_expiry, expires, objects_store.
struct declaration_case {
  const char *line;
  ovu_declaration_result result;
  ovu_release_declarations after;  // starting from all zero
};

// An 18-digit serial is taken and a 19-digit one is refused, even though both fit in 64 bits. A
// declaration must start in the first column with no space after '#'. An unknown "#torvane-" word,
// or one that is not at the line's start, is not a declaration.
const declaration_case DECLARATION_CASES[] = {
    {"#torvane-hash sha256", OVU_DECLARATION_TAKEN, {1, 0, 0, 0, 0, 0}},
    {"#torvane-serial 1765372800", OVU_DECLARATION_TAKEN, {0, 1, 1765372800u, 0, 0, 0}},
    {"#torvane-serial 0", OVU_DECLARATION_TAKEN, {0, 1, 0, 0, 0, 0}},
    {"#torvane-expires 1766000000", OVU_DECLARATION_TAKEN, {0, 0, 0, 1, 1766000000, 0}},
    {"#torvane-serial 999999999999999999", OVU_DECLARATION_TAKEN, {0, 1, 999999999999999999u, 0, 0, 0}},
    // Malformed known declarations must not pass for absent ones.
    {"#torvane-hash sha1", OVU_DECLARATION_BAD, {}},
    {"#torvane-hash sha256 ", OVU_DECLARATION_BAD, {}},
    {"#torvane-serial", OVU_DECLARATION_BAD, {}},
    {"#torvane-serial ", OVU_DECLARATION_BAD, {}},
    {"#torvane-serial 12x", OVU_DECLARATION_BAD, {}},
    {"#torvane-serial -5", OVU_DECLARATION_BAD, {}},
    {"#torvane-serial 1234567890123456789", OVU_DECLARATION_BAD, {}},
    {"#torvane-expires soon", OVU_DECLARATION_BAD, {}},
    // Other lines: comments and entries, also other "#torvane-" words.
    {"#torvane-mirror http://example.org/", OVU_NOT_A_DECLARATION, {}},
    {"# torvane-hash sha256", OVU_NOT_A_DECLARATION, {}},
    {" #torvane-hash sha256", OVU_NOT_A_DECLARATION, {}},
    {"# release 7", OVU_NOT_A_DECLARATION, {}},
    {"0123456789abcdef 1 #torvane-hash sha256", OVU_NOT_A_DECLARATION, {}},
    {"", OVU_NOT_A_DECLARATION, {}},
};

// Lets gtest name a failing row by its line rather than by its bytes.
void PrintTo(const declaration_case &c, std::ostream *out) { *out << "'" << c.line << "'"; }

class release_declaration_test : public testing::TestWithParam<declaration_case> {};

TEST_P(release_declaration_test, reads_the_line) {
  const declaration_case &c = GetParam();
  ovu_release_declarations declarations = {};
  EXPECT_EQ(parse_release_declaration(c.line, &declarations), c.result);
  // Fields are compared only for taken lines. A BAD line may have written nothing or something,
  // and these rows do not say which.
  if (c.result == OVU_DECLARATION_TAKEN) {
    EXPECT_EQ(declarations.sha256_tokens, c.after.sha256_tokens);
    EXPECT_EQ(declarations.has_serial, c.after.has_serial);
    EXPECT_EQ(declarations.serial, c.after.serial);
    EXPECT_EQ(declarations.has_expiry, c.after.has_expiry);
    EXPECT_EQ(declarations.expires, c.after.expires);
    // None of these lines may set the objects store.
    EXPECT_EQ(declarations.objects_store, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(table, release_declaration_test, testing::ValuesIn(DECLARATION_CASES));

struct objects_case {
  bool after_sha256;  // the SHA-256 declaration came first
  const char *line;
  ovu_declaration_result result;
};

// Only the exact word "objects", after the SHA-256 declaration, is taken. A slash, a trailing
// space, "../" or another name is refused. A word glued onto "objects" makes the line no
// declaration at all.
const objects_case OBJECTS_CASES[] = {
    {true, "#torvane-objects objects", OVU_DECLARATION_TAKEN},
    // Objects are named by their SHA-256: a store without it is refused.
    {false, "#torvane-objects objects", OVU_DECLARATION_BAD},
    {true, "#torvane-objects", OVU_DECLARATION_BAD},
    {true, "#torvane-objects ", OVU_DECLARATION_BAD},
    {true, "#torvane-objects files", OVU_DECLARATION_BAD},
    {true, "#torvane-objects objects/", OVU_DECLARATION_BAD},
    {true, "#torvane-objects objects ", OVU_DECLARATION_BAD},
    {true, "#torvane-objects ../objects", OVU_DECLARATION_BAD},
    {true, "#torvane-objectsobjects", OVU_NOT_A_DECLARATION},
    {false, "# torvane-objects objects", OVU_NOT_A_DECLARATION},
};

void PrintTo(const objects_case &c, std::ostream *out) {
  *out << "'" << c.line << "'" << (c.after_sha256 ? " after SHA-256" : " alone");
}

class objects_declaration_test : public testing::TestWithParam<objects_case> {};

TEST_P(objects_declaration_test, reads_the_line) {
  const objects_case &c = GetParam();
  ovu_release_declarations declarations = {};
  if (c.after_sha256) {
    ASSERT_EQ(parse_release_declaration("#torvane-hash sha256", &declarations), OVU_DECLARATION_TAKEN);
  }
  EXPECT_EQ(parse_release_declaration(c.line, &declarations), c.result);
  // A refused objects line leaves objects_store at 0.
  EXPECT_EQ(declarations.objects_store, c.result == OVU_DECLARATION_TAKEN ? 1 : 0);
  // An objects line never touches sha256_tokens, whether it is taken or refused.
  EXPECT_EQ(declarations.sha256_tokens, c.after_sha256 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(table, objects_declaration_test, testing::ValuesIn(OBJECTS_CASES));

// The declarations struct itself remembers what was taken, so the same line read a second time is
// BAD rather than overwriting the first.
TEST(release_declarations_twice_test, a_declaration_given_twice_is_bad) {
  // Each line after what it needs before it, if anything.
  const std::pair<const char *, const char *> cases[] = {{nullptr, "#torvane-hash sha256"},
                                                         {nullptr, "#torvane-serial 5"},
                                                         {nullptr, "#torvane-expires 9"},
                                                         {"#torvane-hash sha256", "#torvane-objects objects"}};
  for (const auto &c : cases) {
    // Fresh declarations for each case, so no case sees another's repeat.
    ovu_release_declarations declarations = {};
    if (c.first != nullptr) {
      ASSERT_EQ(parse_release_declaration(c.first, &declarations), OVU_DECLARATION_TAKEN) << c.first;
    }
    EXPECT_EQ(parse_release_declaration(c.second, &declarations), OVU_DECLARATION_TAKEN) << c.second;
    EXPECT_EQ(parse_release_declaration(c.second, &declarations), OVU_DECLARATION_BAD) << c.second;
  }
}

class release_state_test : public diagnostic_capture_test {};

TEST_F(release_state_test, the_serial_survives_a_save_and_a_load) {
  scratch_directory dir;
  qarn_bounded_string path;
  // The state file's path is the manifest's path with ".release" appended.
  release_state_path(dir.file("update_manifest.lst").c_str(), path);
  EXPECT_EQ(std::string(path.text()), dir.file("update_manifest.lst.release"));
  uint64_t serial = 77;
  // A missing state file returns 0 and leaves the caller's serial as it was.
  EXPECT_EQ(load_release_serial(path.text(), &serial), 0);
  EXPECT_EQ(serial, 77u);
  ASSERT_EQ(save_release_serial(path.text(), 1765372800u), 1);
  // The file is the fixed header line followed by one serial line.
  EXPECT_EQ(read_file(path.text()), "# Torvane release state - do not modify\nserial 1765372800\n");
  ASSERT_EQ(load_release_serial(path.text(), &serial), 1);
  EXPECT_EQ(serial, 1765372800u);
  ASSERT_EQ(save_release_serial(path.text(), 999999999999999999u), 1);
  ASSERT_EQ(load_release_serial(path.text(), &serial), 1);
  EXPECT_EQ(serial, 999999999999999999u);
  // No ".tmp" file may remain beside the state file after a save.
  EXPECT_FALSE(dir.exists("update_manifest.lst.release.tmp"));
}

TEST_F(release_state_test, a_damaged_state_file_counts_as_none_and_is_reported) {
  scratch_directory dir;
  // A valid serial line does not make a state file of anything else.
  for (const char *content : {"", "serial 5\n", "# Torvane release state - do not modify\nserial five\n",
                              "# Torvane release state - do not modify\n",
                              "# Torvane release state - do not modifY\nserial 5\n",
                              "# This is an automatically generated file - do not modify\nserial 5\n",
                              "\nserial 5\n"}) {
    std::string path = dir.write_file("state", content);
    uint64_t serial = 3;
    start_capture();
    EXPECT_EQ(load_release_serial(path.c_str(), &serial), 0) << content;
    // Exactly one warning, naming the file.
    EXPECT_EQ(stop_capture(), "Warning in load_release_serial(), '" + path + "' is not a release state file.\n")
        << content;
    EXPECT_EQ(serial, 3u);
  }
}

TEST_F(release_state_test, an_unwritable_state_keeps_the_old_one) {
  scratch_directory dir;
  std::string path = dir.file("state");
  ASSERT_EQ(save_release_serial(path.c_str(), 10), 1);
  // A save into a missing directory returns 0, and the state saved earlier still loads as 10.
  EXPECT_EQ(save_release_serial(dir.file("no/such/dir/state").c_str(), 11), 0);
  uint64_t serial = 0;
  ASSERT_EQ(load_release_serial(path.c_str(), &serial), 1);
  EXPECT_EQ(serial, 10u);
}

}  // namespace
