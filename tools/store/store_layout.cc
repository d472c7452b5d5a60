/*
 * Derives every path of a release store from the store directory and the remote manifest's name,
 * always joining parts with "/". The constructor splits off the manifest's last component once, so
 * the signature name and the link targets can reuse it. The lock, digests, names, history,
 * incoming and scratch paths all lie under the private folder. store_name_problem refuses release
 * names whose first component matches one of the store's own folders.
 */
#include "tools/store/store_layout.h"

#include "support/bounded_string.h"
#include "updater/release/object_path.h"
#include "updater/release/release_signature.h"

namespace {

constexpr char LOCK_FILE[] = "lock";
constexpr char DIGESTS_FILE[] = "digests";
constexpr char NAMES_FILE[] = "names";
constexpr char HISTORY_FILE[] = "releases";
constexpr char INCOMING_FOLDER[] = "incoming";
constexpr char SCRATCH_FOLDER[] = "scratch";

// The store's own folders, which no name of the release may enter.
const char *const OWN_FOLDERS[] = {OVU_OBJECTS_FOLDER, STORE_RELEASES_FOLDER, STORE_PRIVATE_FOLDER};

// Windows and macOS servers find a name in any case: A to Z are folded,
// the only letters the folders' names hold.
bool equal_ignoring_case(const std::string &a, const char *b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; i++) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) {
      return false;
    }
  }
  // Only |a| is folded, and both texts must end together: "Releases" matches "releases", while
  // "releasesx" and "rel" do not.
  return i == a.size() && b[i] == '\0';
}

}  // namespace

store_layout::store_layout(const std::string &out, const std::string &manifest_name)
    : out_(out), manifest_name_(manifest_name) {
  size_t slash = manifest_name.rfind('/');
  // A name without "/" is its own base: "pub/manifest.lst.z" gives "manifest.lst.z".
  manifest_base_ = slash == std::string::npos ? manifest_name : manifest_name.substr(slash + 1);
}

std::string store_layout::objects() const { return in_out(OVU_OBJECTS_FOLDER); }

std::string store_layout::object(const std::string &hash) const {
  qarn_bounded_string relative;
  // A hash that ovu_append_object_path rejects yields an empty text, not a path under the store.
  if (!ovu_append_object_path(relative, hash.c_str())) {
    return "";
  }
  return in_out(relative.text());
}

std::string store_layout::releases() const { return in_out(STORE_RELEASES_FOLDER); }

std::string store_layout::signature_base() const { return manifest_base_ + OVU_SIGNATURE_SUFFIX; }

std::string store_layout::served_signature() const { return served_manifest() + OVU_SIGNATURE_SUFFIX; }

std::string store_layout::manifest_link_target(bool signature) const {
  std::string up;
  // Each "/" puts the link one folder deeper, so one "../" per slash climbs back to OUT: "pub/m.z"
  // gives "../releases/current/m.z".
  for (char c : manifest_name_) {
    if (c == '/') {
      up += "../";
    }
  }
  return up + STORE_RELEASES_FOLDER + "/" + STORE_CURRENT_RELEASE + "/" +
         (signature ? signature_base() : manifest_base_);
}

std::string store_layout::lock() const { return private_folder() + "/" + LOCK_FILE; }
std::string store_layout::digests() const { return private_folder() + "/" + DIGESTS_FILE; }
std::string store_layout::names() const { return private_folder() + "/" + NAMES_FILE; }
std::string store_layout::history() const { return private_folder() + "/" + HISTORY_FILE; }
std::string store_layout::incoming() const { return private_folder() + "/" + INCOMING_FOLDER; }
std::string store_layout::scratch() const { return private_folder() + "/" + SCRATCH_FOLDER; }

std::string store_name_problem(const std::string &name) {
  // Without "/", find returns npos and substr takes the whole name, so a bare "releases" is
  // refused too.
  std::string first = name.substr(0, name.find('/'));
  for (const char *folder : OWN_FOLDERS) {
    if (equal_ignoring_case(first, folder)) {
      return std::string("the store keeps its own folder '") + folder + "' there";
    }
  }
  return "";
}
