/*
 * Reads and writes the digests file that lets a publish skip re-reading unchanged files. load
 * accepts the file only when the header, the started line and every record parse, no bound is
 * passed and reading stops at the end of the file. Otherwise it leaves the map from name to
 * identity and hash empty. trusted_hash gives a recorded hash only when the file's identity is
 * unchanged and both its times lie before the window before the recorded start. save_digests
 * writes the header, the start and one record per file through an atomic file, so a failed write
 * leaves the earlier file.
 */
#include "tools/store/digest_cache.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "support/atomic_file.h"
#include "support/file_system.h"
#include "updater/release/object_path.h"
#include "updater/release/remote_manifest_parser.h"

namespace {

constexpr char HEADER[] = "# torvane-publish digests 1\n";
constexpr char STARTED[] = "started ";
// A record's line: the hash, five numbers of at most 20 digits, the name
// (at most 947 bytes for a file the launcher takes) and the blanks.
constexpr size_t LINE_MAX_LEN = 2048;
// As many files as a launcher takes in one release.
constexpr size_t MAX_RECORDS = static_cast<size_t>(OVU_MAX_REMOTE_ENTRY_COUNT);
constexpr int DECIMAL_BASE = 10;

// Reads one line into |line| without its line feed. Returns false at the
// end of the file, or for a line that is too long or has no line feed.
bool read_line(FILE *file, std::string *line) {
  // Room for the longest line, its line feed and the terminating zero.
  char buffer[LINE_MAX_LEN + 2];
  if (std::fgets(buffer, sizeof(buffer), file) == nullptr) {
    return false;
  }
  size_t length = std::strlen(buffer);
  // A line longer than the buffer comes back without its line feed and is refused, which makes the
  // whole load fail.
  if (length == 0 || buffer[length - 1] != '\n') {
    return false;
  }
  line->assign(buffer, length - 1);
  return true;
}

// Reads one decimal number and its blank at |*at|, moving past them; a
// time may lie before 1970.
bool read_number(const char **at, bool may_be_negative, uint64_t *value) {
  const char *digits = **at == '-' && may_be_negative ? *at + 1 : *at;
  // A digit must come first, so strtoull never sees a leading blank, a plus sign or a minus sign
  // it would otherwise accept.
  if (*digits < '0' || *digits > '9') {
    return false;
  }
  char *end = nullptr;
  errno = 0;
  if (digits != *at) {
    long long number = std::strtoll(*at, &end, DECIMAL_BASE);
    *value = static_cast<uint64_t>(number);
  } else {
    *value = std::strtoull(*at, &end, DECIMAL_BASE);
  }
  // The number must end in exactly one blank, and a number out of range (errno set) is refused.
  if (*end != ' ' || errno != 0) {
    return false;
  }
  *at = end + 1;
  return true;
}

bool parse_record(const std::string &line, std::string *name, platform_file_identity *identity,
                  std::string *hash) {
  // The record must hold more than the hash, and a blank must follow the hash.
  if (line.size() <= static_cast<size_t>(OVU_OBJECT_NAME_LEN) || line[OVU_OBJECT_NAME_LEN] != ' ') {
    return false;
  }
  *hash = line.substr(0, OVU_OBJECT_NAME_LEN);
  if (!ovu_is_object_name(hash->c_str())) {
    return false;
  }
  const char *at = line.c_str() + OVU_OBJECT_NAME_LEN + 1;
  uint64_t size = 0;
  uint64_t modified = 0;
  uint64_t changed = 0;
  if (!read_number(&at, false, &size) || !read_number(&at, false, &identity->device) ||
      !read_number(&at, false, &identity->file) || !read_number(&at, true, &modified) ||
      !read_number(&at, true, &changed)) {
    return false;
  }
  identity->size = static_cast<int64_t>(size);
  identity->modified_ns = static_cast<int64_t>(modified);
  identity->changed_ns = static_cast<int64_t>(changed);
  *name = at;
  return !name->empty();
}

}  // namespace

void digest_cache::load(const std::string &path) {
  records_.clear();
  FILE *file = platform_fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return;
  }
  std::string line;
  uint64_t started = 0;
  bool whole = read_line(file, &line) && line + "\n" == HEADER && read_line(file, &line) &&
               line.compare(0, sizeof(STARTED) - 1, STARTED) == 0 &&
               std::sscanf(line.c_str() + sizeof(STARTED) - 1, "%" SCNu64, &started) == 1;
  while (whole && read_line(file, &line)) {
    std::string name;
    entry record;
    // More records than a launcher takes in one release make the file invalid, as a bad line does.
    if (records_.size() >= MAX_RECORDS || !parse_record(line, &name, &record.identity, &record.hash)) {
      whole = false;
      break;
    }
    // A name recorded twice keeps its last record.
    records_[name] = record;
  }
  // feof tells a loop that ended at the end of the file from one stopped by a bad or overlong
  // line.
  whole = whole && std::feof(file) != 0 && std::ferror(file) == 0;
  qarn_fclose(file);
  if (!whole) {
    records_.clear();
    return;
  }
  started_ns_ = static_cast<int64_t>(started);
}

std::string digest_cache::trusted_hash(const std::string &name, const platform_file_identity &identity) const {
  auto found = records_.find(name);
  if (found == records_.end() || !platform_same_identity(found->second.identity, identity)) {
    return "";
  }
  // For example, with a start at 100 s and the 3 s window, a file whose modified or changed time
  // is 98 s is read again, while one at 96 s keeps its hash.
  int64_t trusted_before = started_ns_ - DIGEST_RACY_WINDOW_NS;
  if (identity.modified_ns >= trusted_before || identity.changed_ns >= trusted_before) {
    return "";
  }
  return found->second.hash;
}

bool save_digests(const std::string &path, int64_t started_ns, const std::vector<digest_record> &records,
                  std::string *why) {
  qarn_atomic_file atomic;
  FILE *file = atomic.open(path.c_str());
  if (file == nullptr) {
    *why = "cannot create " + path + QARN_ATOMIC_FILE_SUFFIX + ": " + std::strerror(errno);
    return false;
  }
  std::fputs(HEADER, file);
  std::fprintf(file, "%s%" PRId64 "\n", STARTED, started_ns);
  for (const digest_record &record : records) {
    std::fprintf(file, "%s %" PRId64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %s\n", record.hash.c_str(),
                 record.identity.size, record.identity.device, record.identity.file, record.identity.modified_ns,
                 record.identity.changed_ns, record.name.c_str());
  }
  // commit makes the new file visible only when everything was written; otherwise the old file
  // stays.
  if (!atomic.commit()) {
    *why = "cannot write " + path;
    return false;
  }
  return true;
}
