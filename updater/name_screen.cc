/*
 * Finds, for each entry of a remote manifest in list order, whether its name keeps it from being
 * installed, and writes the reason to the caller's line. examine copies each entry's name pointer
 * into names_ by position, and ovu_find_case_collisions fills collisions_ in position order.
 * refuses tries the name rules, then the local manifest line length, and then collisions.
 * position_ and next_collision_ only move forward, so entries must be asked about once each and in
 * order.
 */
#include "updater/name_screen.h"

#include <cstdlib>
#include <cstring>

#include "updater/names/case_collisions.h"
#include "updater/manifest/file_manifest.h"
#include "updater/names/printable_name.h"

namespace {

void start_line(qarn_bounded_string_base &line, const char *name) {
  line.assign("Skipping file '");
  ovu_append_printable_name(line, name);
  line.append("' - ");
}

bool fits_local_manifest(const ovu_manifest_entry *entry) {
  // Entry hashes may be null, and a null hash counts as zero characters.
  size_t hash_len = entry->hash != nullptr ? std::strlen(entry->hash) : 0;
  return ovu_local_manifest_line_length(hash_len, entry->size, std::strlen(entry->name)) <=
         OVU_LOCAL_MANIFEST_LINE_MAX;
}

}  // namespace

ovu_name_screen::ovu_name_screen(ovu_name_rules rules) : rules_(rules) {
  collisions_.init(sizeof(ovu_case_collision));
}

ovu_name_screen::~ovu_name_screen() {
  std::free(names_);
  collisions_.release();
}

int ovu_name_screen::examine(const ovu_manifest_entry *head) {
  int32_t count = 0;
  for (const ovu_manifest_entry *entry = head; entry != nullptr; entry = entry->next) {
    count++;
  }
  // One slot more than count, so an empty list still asks malloc for a nonzero size.
  names_ = static_cast<const char **>(std::malloc(sizeof(*names_) * (static_cast<size_t>(count) + 1)));
  if (names_ == nullptr) {
    return 0;
  }
  int32_t position = 0;
  for (const ovu_manifest_entry *entry = head; entry != nullptr; entry = entry->next) {
    names_[position++] = entry->name;
  }
  return ovu_find_case_collisions(names_, count, collisions_);
}

bool ovu_name_screen::refuses(const ovu_manifest_entry *entry, qarn_bounded_string_base &line) {
  bool refused = true;
  ovu_name_problem problem = ovu_check_file_name(entry->name, rules_);
  if (problem != OVU_NAME_SAFE) {
    start_line(line, entry->name);
    line.append("unsafe name (").append(ovu_name_problem_text(problem)).append(").");
  } else if (!fits_local_manifest(entry)) {
    start_line(line, entry->name);
    line.append_format("its line in the local manifest would be longer than %d characters.",
                       static_cast<int>(OVU_LOCAL_MANIFEST_LINE_MAX));
  } else {
    refused = collides(entry, line);
  }
  // Moves on whether or not the entry was refused, so it stays the index of the next entry asked
  // about.
  position_++;
  return refused;
}

// Whether the entry at the current position is a later spelling of an
// earlier entry's file.
bool ovu_name_screen::collides(const ovu_manifest_entry *entry, qarn_bounded_string_base &line) {
  while (next_collision_ < collisions_.count) {
    const ovu_case_collision *collision = static_cast<const ovu_case_collision *>(collisions_.at(next_collision_));
    // Example: with collisions at 3 and 7, entry 3 takes the first and is refused; entries 4 to 6
    // stop here and leave 7 waiting.
    if (collision->index > position_) {
      return false;
    }
    next_collision_++;
    if (collision->index == position_) {
      start_line(line, entry->name);
      line.append("the same file on Windows as '");
      ovu_append_printable_name(line, names_[collision->earlier]);
      line.append("'.");
      return true;
    }
  }
  return false;
}
