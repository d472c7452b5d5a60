#include "tools/store/name_list_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"
#include "support/atomic_file.h"
#include "support/file_system.h"
#include "updater/release/remote_manifest_parser.h"

namespace {

// A name of a file that the launcher takes is at most 947 bytes long.
constexpr size_t LINE_MAX_LEN = 1024;
// As many names as a launcher takes in one release, twice: the name tree
// lists the old release's names and the new one's while it changes.
constexpr size_t MAX_NAMES = 2 * static_cast<size_t>(OVU_MAX_REMOTE_ENTRY_COUNT);

// Reads one line without its line feed into |line|. Returns false at the
// end of the file, or for a line that is too long or has no line feed.
bool read_line(FILE *file, std::string *line) {
  char buffer[LINE_MAX_LEN + 2];
  if (std::fgets(buffer, sizeof(buffer), file) == nullptr) {
    return false;
  }
  size_t length = std::strlen(buffer);
  if (length == 0 || buffer[length - 1] != '\n') {
    return false;
  }
  line->assign(buffer, length - 1);
  return true;
}

}  // namespace

bool read_name_list(const std::string &path, const char *header, std::vector<std::string> *names) {
  names->clear();
  FILE *file = platform_fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  std::string line;
  bool whole = read_line(file, &line) && line == header;
  while (whole && read_line(file, &line)) {
    if (names->size() >= MAX_NAMES || line.empty()) {
      whole = false;
      break;
    }
    names->push_back(line);
  }
  whole = whole && std::feof(file) != 0 && std::ferror(file) == 0;
  qarn_fclose(file);
  if (!whole) {
    names->clear();
  }
  return whole;
}

bool write_name_list(const std::string &path, const char *header, const std::vector<std::string> &names,
                     std::string *why) {
  qarn_atomic_file atomic;
  FILE *file = atomic.open(path.c_str());
  if (file == nullptr) {
    *why = "cannot create " + path + QARN_ATOMIC_FILE_SUFFIX + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(file, "%s\n", header);
  for (const std::string &name : names) {
    std::fprintf(file, "%s\n", name.c_str());
  }
  if (!atomic.commit()) {
    *why = "cannot write " + path;
    return false;
  }
  return true;
}
