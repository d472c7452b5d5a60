// Opening a file of the temporary folder: a regular file of one name opens
// in every mode, and nothing else does, in any mode, whatever it leads to;
// the file behind a refused name keeps every byte.
#include "platform/regular_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/common/file_contents.h"
#include "tests/common/scratch_directory.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

const char kVictimBytes[] = "the victim's 43 bytes, outside the folder.\n";

struct mode_case {
  const char *name;
  platform_regular_open_mode mode;
};

const mode_case kModes[] = {
    {"read", PLATFORM_REGULAR_READ},
    {"update", PLATFORM_REGULAR_UPDATE},
    {"replace", PLATFORM_REGULAR_REPLACE},
};

// What holds the name when it is opened.
enum class occupant { link_to_file, link_to_missing_file, second_name, directory, fifo };

struct refused_case {
  const char *what;
  occupant kind;
  int error;
};

// make_occupant puts |kind| under |name|, leading to |victim| where it
// leads anywhere. Returns false, with |why|, where the system cannot make
// it.
bool make_occupant(occupant kind, const std::string &name, const std::string &victim, std::string *why) {
  std::error_code error;
  switch (kind) {
    case occupant::link_to_file:
    case occupant::link_to_missing_file:
      fs::create_symlink(victim, name, error);
      break;
    case occupant::second_name:
      fs::create_hard_link(victim, name, error);
      break;
    case occupant::directory:
      fs::create_directory(name, error);
      break;
    case occupant::fifo:
#ifdef _WIN32
      *why = "no FIFOs here";
      return false;
#else
      if (mkfifo(name.c_str(), 0600) != 0) {
        *why = "mkfifo failed";
        return false;
      }
#endif
      break;
  }
  if (error) {
    *why = error.message();
    return false;
  }
  return true;
}

TEST(regular_file_test, anything_but_a_regular_file_of_one_name_is_refused_in_every_mode) {
  const refused_case cases[] = {
      {"a link to a file", occupant::link_to_file, ELOOP},
      {"a link to a missing file", occupant::link_to_missing_file, ELOOP},
      {"a second name of a file", occupant::second_name, EMLINK},
      {"a directory", occupant::directory, 0},
      {"a FIFO", occupant::fifo, EINVAL},
  };
  for (const refused_case &c : cases) {
    for (const mode_case &m : kModes) {
      SCOPED_TRACE(std::string(c.what) + ", " + m.name);
      scratch_directory dir;
      const std::string victim = dir.file("victim");
      const std::string name = dir.file("0.part");
      if (c.kind != occupant::link_to_missing_file) {
        write_file(victim, kVictimBytes);
      }
      std::string why;
      if (!make_occupant(c.kind, name, victim, &why)) {
        std::printf("cannot make %s here (%s): skipped\n", c.what, why.c_str());
        continue;
      }
      errno = 0;
      FILE *file = platform_open_regular_file(name.c_str(), m.mode);
      EXPECT_EQ(file, nullptr);
      if (file != nullptr) {
        std::fputs("written through the name", file);
        std::fclose(file);
      }
      // A directory may fail at the open itself, with whatever the
      // system says; never with success.
      if (c.error != 0) {
        EXPECT_EQ(errno, c.error);
      } else {
        EXPECT_NE(errno, 0);
      }
      if (c.kind == occupant::link_to_missing_file) {
        EXPECT_FALSE(fs::exists(victim));
      } else if (c.kind != occupant::directory && c.kind != occupant::fifo) {
        EXPECT_EQ(read_file(victim), kVictimBytes);
      }
    }
  }
}

TEST(regular_file_test, a_regular_file_opens_in_every_mode) {
  scratch_directory dir;
  const std::string name = dir.write_file("0.part", "kept bytes");
  FILE *file = platform_open_regular_file(name.c_str(), PLATFORM_REGULAR_READ);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform_regular_file_length(file), 10);
  char read[16] = {};
  EXPECT_EQ(std::fread(read, 1, sizeof(read), file), 10u);
  EXPECT_EQ(std::string(read), "kept bytes");
  std::fclose(file);

  // Update: the bytes stay, and more go on after them.
  file = platform_open_regular_file(name.c_str(), PLATFORM_REGULAR_UPDATE);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
  std::fputs(" and more", file);
  std::fclose(file);
  EXPECT_EQ(read_file(name), "kept bytes and more");

  // Replace: emptied, then written.
  file = platform_open_regular_file(name.c_str(), PLATFORM_REGULAR_REPLACE);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform_regular_file_length(file), 0);
  std::fputs("new", file);
  std::fclose(file);
  EXPECT_EQ(read_file(name), "new");
}

TEST(regular_file_test, only_replace_creates_a_missing_file) {
  scratch_directory dir;
  const std::string name = dir.file("missing");
  for (platform_regular_open_mode mode : {PLATFORM_REGULAR_READ, PLATFORM_REGULAR_UPDATE}) {
    errno = 0;
    EXPECT_EQ(platform_open_regular_file(name.c_str(), mode), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(name));
  }
  FILE *file = platform_open_regular_file(name.c_str(), PLATFORM_REGULAR_REPLACE);
  ASSERT_NE(file, nullptr);
  std::fputs("made", file);
  std::fclose(file);
  EXPECT_EQ(read_file(name), "made");
  EXPECT_EQ(platform_open_regular_file(nullptr, PLATFORM_REGULAR_READ), nullptr);
  EXPECT_EQ(platform_regular_file_length(nullptr), -1);
}

}  // namespace
