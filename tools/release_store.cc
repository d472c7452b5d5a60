/*
 * Publishes a release directory into a store of objects named by hash, through store_publish,
 * which runs a fixed chain of steps and stops at the first that returns false after printing why.
 * The steps share files_: list_release_files fills it with each file's listing and identity,
 * write_objects adds each hash, either trusted from the digest cache or computed by copying, and
 * confirm_sources_unchanged checks the identities again before anything points at the new objects.
 * The later steps then use the names and hashes to bring the name tree in line, write and serve
 * the manifest, save the digests and prune. A failure before the name tree changes reports that
 * nothing was published; a failure after it reports that the old release is still served; failures
 * in saving digests or pruning are only warnings.
 */
#include "tools/release_store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "tools/progress_line.h"
#include "tools/release_listing.h"
#include "tools/store/digest_cache.h"
#include "tools/store/name_tree.h"
#include "tools/store/object_batch.h"
#include "tools/store/object_copier.h"
#include "tools/store/publish_lock.h"
#include "tools/store/release_history.h"
#include "tools/store/store_layout.h"
#include "updater/names/printable_name.h"
#include "updater/release/release_declarations.h"
#include "updater/release/release_signature.h"
#include "support/atomic_file.h"
#include "support/bounded_string.h"

namespace fs = std::filesystem;

namespace {

// Only its owner reads the publisher's own folder.
constexpr int PRIVATE_FOLDER_MODE = 0700;
// An escaped byte takes up to four characters ("\x1b").
constexpr size_t PRINTABLE_BYTES_PER_BYTE = 4;

std::string printable(const std::string &name) {
  // The buffer allows four characters for every byte plus one more, so a 10-byte name gets room
  // for 41 characters even if every byte is escaped.
  qarn_heap_bounded_string shown(static_cast<int32_t>(name.size() * PRINTABLE_BYTES_PER_BYTE + 1));
  ovu_append_printable_name(shown, name.c_str());
  return shown.text();
}

// Why a release whose file |name| was written during the publish is
// refused, and what to do.
std::string changed_while_published(const std::string &name) {
  return "'" + printable(name) + "' changed while it was published (publish again once the release is written)";
}

int64_t now_ns() {
  // Wall-clock time rather than a steady clock, because it is stored as the digests' start and
  // compared with the modified and changed times the file system records.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A file of the release as the publish sees it.
struct source_file {
  // identity is taken once the file is listed; hash stays empty until write_objects trusts or
  // computes it.
  release_file listed;
  platform_file_identity identity{};
  std::string hash;
};

// The steps of one publish, in the order they run. Each returns false
// after telling the operator why the publish ends there.
class store_publish {
 public:
  // Members are built in declaration order, and layout_ is declared before objects_, names_ and
  // history_, so it is already built when each of them is given it.
  explicit store_publish(const store_request &request)
      : request_(request), layout_(request.out, request.manifest_name), objects_(layout_), names_(layout_),
        history_(layout_) {}

  bool run() {
    // && stops at the first step that returns false. Every step from remember_digests onwards
    // returns true, so run returns true exactly when the manifest was written and served.
    return check_directories() && list_release_files() && open_store() && write_objects() &&
           confirm_sources_unchanged() && update_name_tree() && write_and_serve_manifest() && remember_digests() &&
           prune() && report();
  }

 private:
  bool refuse(const std::string &why) {
    std::fprintf(stderr, "torvane-publish: %s; nothing published\n", why.c_str());
    return false;
  }
  // After the name tree changed, the store still serves the release it
  // served before, until the new manifest is served.
  bool fail_before_serving(const std::string &why) {
    std::fprintf(stderr, "torvane-publish: %s; the store still serves the release it served before\n",
                 why.c_str());
    return false;
  }

  bool check_directories();
  bool open_store();
  bool list_release_files();
  bool write_objects();
  bool confirm_sources_unchanged();
  bool update_name_tree();
  bool write_manifest(const std::string &path, std::string *why);
  bool write_and_serve_manifest();
  bool remember_digests();
  bool prune();
  bool report();

  // Borrowed: the request must outlive the publish, which publish_store ensures by running the
  // publish inside the call.
  const store_request &request_;
  store_layout layout_;
  object_batch objects_;
  name_tree names_;
  release_history history_;
  publish_lock lock_;
  digest_cache digests_;
  std::vector<source_file> files_;
  // Set when the publish is built, before any file is read, so a file written during this publish
  // has times at or after it and is not trusted by the next publish's digest check.
  int64_t started_ns_ = now_ns();
  // The sum of the listed sizes, shown by report whether or not the file's bytes were read.
  uint64_t bytes_ = 0;
  name_tree_counts name_counts_;
  prune_counts prune_counts_;
  // Set by history_.serve; report tells the operator when it stays false.
  bool linked_ = false;
};

// OUT inside SRC would publish the store into itself; SRC inside OUT would
// let the name tree overwrite the files it is made from.
bool store_publish::check_directories() {
  std::error_code error;
  // canonical needs SRC to exist and resolves links and "..", so the nesting checks compare real
  // locations.
  const fs::path source = fs::canonical(store_path(request_.source), error);
  if (error || !fs::is_directory(source, error)) {
    return refuse("cannot read " + request_.source + ": " + (error ? error.message() : "not a directory"));
  }
  // weakly_canonical because OUT may not exist yet; open_store creates it later.
  const fs::path out = fs::weakly_canonical(store_path(request_.out), error);
  if (error) {
    return refuse("cannot resolve " + request_.out + ": " + error.message());
  }
  if (path_lies_within(out, source)) {
    return refuse("the store " + request_.out + " lies inside the release directory " + request_.source);
  }
  if (path_lies_within(source, out)) {
    return refuse("the release directory " + request_.source + " lies inside the store " + request_.out);
  }
  // The manifest name must pass the same check as every release file's name.
  std::string problem = store_name_problem(request_.manifest_name);
  if (!problem.empty()) {
    return refuse("the manifest cannot be named '" + request_.manifest_name + "' in a store: " + problem);
  }
  return true;
}

// Takes the store, and clears what a publish killed before left in its
// scratch folders and its releases.
bool store_publish::open_store() {
  std::error_code error;
  fs::create_directories(store_path(request_.out), error);
  if (error) {
    return refuse("cannot make " + request_.out + ": " + error.message());
  }
  // An existing private folder is accepted: EEXIST is not an error.
  if (platform_mkdir(layout_.private_folder().c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST) {
    return refuse("cannot make " + layout_.private_folder() + ": " + std::strerror(errno));
  }
  std::string why;
  switch (lock_.take(layout_.lock(), &why)) {
    case publish_lock_result::taken:
      break;
    case publish_lock_result::busy:
      return refuse("another torvane-publish is publishing into " + request_.out +
                    "; try again when it has finished");
    case publish_lock_result::failed:
      return refuse(why);
  }
  // The scratch folders are emptied only after the lock is taken, so they are never cleared under
  // another publish that holds the store.
  for (const std::string &folder : {layout_.incoming(), layout_.scratch()}) {
    fs::remove_all(store_path(folder), error);
    if (!error) {
      fs::create_directories(store_path(folder), error);
    }
    if (error) {
      return refuse("cannot clear " + folder + ": " + error.message());
    }
  }
  if (!history_.reconcile(&why)) {
    return refuse(why);
  }
  return true;
}

bool store_publish::list_release_files() {
  const std::string &name = request_.manifest_name;
  const std::string signature_name = name + OVU_SIGNATURE_SUFFIX;
  // list_release is given the manifest and signature names, each also with the atomic-file suffix.
  release_listing listing = list_release(request_.source, {name, name + QARN_ATOMIC_FILE_SUFFIX, signature_name,
                                                           signature_name + QARN_ATOMIC_FILE_SUFFIX});
  if (!listing.error.empty()) {
    return refuse(listing.error);
  }
  // Store-name problems join the listing's own problems, and all of them are sorted by name and
  // printed before the refusal, so the operator sees every problem at once, in a stable order.
  std::vector<release_problem> problems = listing.problems;
  for (const release_file &file : listing.files) {
    std::string problem = store_name_problem(file.name);
    if (!problem.empty()) {
      problems.push_back({file.name, problem});
    }
  }
  if (!problems.empty()) {
    std::sort(problems.begin(), problems.end(),
              [](const release_problem &a, const release_problem &b) { return a.name < b.name; });
    for (const release_problem &problem : problems) {
      std::fprintf(stderr, "torvane-publish: cannot publish '%s': %s\n", printable(problem.name).c_str(),
                   problem.reason.c_str());
    }
    std::fprintf(stderr, "torvane-publish: release refused, no manifest written\n");
    return false;
  }
  for (const release_file &listed : listing.files) {
    source_file file;
    file.listed = listed;
    // A size that differs from the listed one, or a file that cannot be identified, means the file
    // was written or removed between listing and this check.
    if (!platform_identify_file((request_.source + "/" + listed.name).c_str(), &file.identity) ||
        static_cast<uint64_t>(file.identity.size) != listed.size) {
      return refuse(changed_while_published(listed.name));
    }
    bytes_ += listed.size;
    files_.push_back(file);
  }
  return true;
}

// Reads only the files that changed since the last publish, unless their
// object went missing.
bool store_publish::write_objects() {
  // A missing or malformed digests file leaves the cache empty, and then every file is read.
  digests_.load(layout_.digests());
  object_copier copier;
  copier.start();
  progress_line progress;
  std::string why;
  for (size_t i = 0; i < files_.size(); i++) {
    source_file &file = files_[i];
    file.hash = digests_.trusted_hash(file.listed.name, file.identity);
    // A trusted hash is used only when its object is in place with the expected size; otherwise
    // the file is copied and hashed again.
    if (!file.hash.empty() && objects_.lookup(file.hash, file.identity.size) == object_state::in_place) {
      continue;
    }
    progress.show(i, files_.size(), file.listed.name);
    // Each incoming copy is named by the file's index, which is unique in this publish because the
    // incoming folder was cleared when the store was opened; copy.file maps the result back to
    // files_.
    const std::string incoming = layout_.incoming() + "/" + std::to_string(i);
    copy_result copied = copier.copy(i, request_.source + "/" + file.listed.name, file.identity, incoming, &why);
    if (copied != copy_result::copied) {
      progress.end();
      return refuse(copied == copy_result::changed ? changed_while_published(file.listed.name)
                                                   : "'" + printable(file.listed.name) + "': " + why);
    }
  }
  progress.end();
  std::vector<copied_object> copies;
  // finish collects the copies and their hashes; the hashes of the copied files are known only
  // from here on.
  if (!copier.finish(&copies, &why)) {
    return refuse(why);
  }
  for (const copied_object &copy : copies) {
    source_file &file = files_[copy.file];
    file.hash = copy.hash;
    object_state state = objects_.lookup(file.hash, file.identity.size);
    // Files with the same bytes get the same hash, so once an object is in place or waiting only
    // one copy is kept and the surplus incoming file is removed. A wrong-sized object is added
    // with the flag that tells add about it.
    if (state == object_state::in_place || state == object_state::waiting) {
      platform_remove(copy.incoming.c_str());
    } else {
      objects_.add(copy.incoming, file.hash, file.identity.size, state == object_state::wrong_size);
    }
  }
  if (!objects_.commit(&why)) {
    // On failure the batch is withdrawn before refusing, as confirm_sources_unchanged also does.
    objects_.withdraw();
    return refuse(why);
  }
  return true;
}

// A file written after it was read, or after its digest was recorded,
// would be published as bytes it no longer holds.
bool store_publish::confirm_sources_unchanged() {
  for (const source_file &file : files_) {
    platform_file_identity now{};
    // The whole identity is compared, not only the size: a file written after it was hashed keeps
    // its name but gets new times.
    if (!platform_identify_file((request_.source + "/" + file.listed.name).c_str(), &now) ||
        !platform_same_identity(now, file.identity)) {
      objects_.withdraw();
      return refuse(changed_while_published(file.listed.name));
    }
  }
  return true;
}

bool store_publish::update_name_tree() {
  std::string why;
  // With names turned off, every name the last publish listed is removed, and the list is emptied.
  if (!request_.names) {
    return names_.clear(&name_counts_, &why) || fail_before_serving(why);
  }
  std::vector<named_object> named;
  for (const source_file &file : files_) {
    named.push_back({file.listed.name, file.hash});
  }
  return names_.update(named, &name_counts_, &why) || fail_before_serving(why);
}

bool store_publish::write_manifest(const std::string &path, std::string *why) {
  compressed_writer writer;
  // The store's own declaration line comes after the release's declarations, which each end in a
  // line feed.
  const std::string declarations = request_.declarations + OVU_OBJECTS_DECLARATION + "\n";
  if (!writer.open(path, request_.format, why) || !writer.write(declarations.data(), declarations.size(), why)) {
    return false;
  }
  for (const source_file &file : files_) {
    // One line per file: hash, size and name separated by blanks, for example a 64-digit hash,
    // then 1024, then data/a.pak.
    std::string line = file.hash + " " + std::to_string(file.listed.size) + " " + file.listed.name + "\n";
    if (!writer.write(line.data(), line.size(), why)) {
      return false;
    }
  }
  if (!writer.finish(why)) {
    return false;
  }
  // The signature is made only when a key is given, from the digest of the bytes the writer just
  // wrote.
  return request_.key == nullptr || sign_manifest(path, writer.written_digest(), *request_.key, why);
}

bool store_publish::write_and_serve_manifest() {
  // The release gets its own folder from the serial; the manifest is written there and served only
  // once it is whole.
  const std::string folder = history_.new_folder(request_.serial);
  std::error_code error;
  fs::create_directories(store_path(layout_.release(folder)), error);
  if (error) {
    return fail_before_serving("cannot make " + layout_.release(folder) + ": " + error.message());
  }
  std::string why;
  if (!write_manifest(layout_.release(folder) + "/" + layout_.manifest_base(), &why) ||
      !history_.serve(folder, request_.key != nullptr, &linked_, &why)) {
    return fail_before_serving(why);
  }
  return true;
}

// The next publish reads only the files written after this one started.
bool store_publish::remember_digests() {
  std::vector<digest_record> records;
  for (const source_file &file : files_) {
    records.push_back({file.listed.name, file.identity, file.hash});
  }
  std::string why;
  // A failure here only costs speed, because the release is already served: the next publish loads
  // an empty cache and reads every file.
  if (!save_digests(layout_.digests(), started_ns_, records, &why)) {
    std::fprintf(stderr, "torvane-publish: warning: %s; the next publish reads every file again\n", why.c_str());
  }
  return true;
}

bool store_publish::prune() {
  std::string why;
  // Pruning runs after serving, so its failures leave the new release served and are only
  // warnings.
  if (!history_.prune(request_.keep, &prune_counts_, &why)) {
    std::fprintf(stderr, "torvane-publish: warning: %s; older releases are not pruned\n", why.c_str());
  } else if (!prune_counts_.objects_kept_because.empty()) {
    std::fprintf(stderr, "torvane-publish: warning: %s; no object is pruned\n",
                 prune_counts_.objects_kept_because.c_str());
  }
  return true;
}

bool store_publish::report() {
  std::printf("torvane-publish: %zu files, %llu bytes, listed in %s\n", files_.size(),
              static_cast<unsigned long long>(bytes_), layout_.served_manifest().c_str());
  std::printf("torvane-publish: store %s: %zu objects written (%llu bytes), %zu names put in place, %zu removed, "
              "%zu releases pruned, %zu objects pruned\n",
              request_.out.c_str(), objects_.written_count(),
              static_cast<unsigned long long>(objects_.written_bytes()), name_counts_.placed, name_counts_.removed,
              prune_counts_.releases_removed, prune_counts_.objects_removed);
  if (name_counts_.copies) {
    std::printf("torvane-publish: the file system of %s makes no hard links: the names are copies\n",
                request_.out.c_str());
  }
  // Printed when history_.serve reported through linked_ that it did not use links.
  if (!linked_) {
    std::printf("torvane-publish: the file system of %s makes no links: the manifest and its signature were put "
                "in place one after the other\n",
                request_.out.c_str());
  }
  return true;
}

}  // namespace

bool publish_store(const store_request &request) {
  // The publish lives only for this call, so the borrowed request outlives it.
  store_publish publish(request);
  return publish.run();
}
