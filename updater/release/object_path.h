// Where a release store keeps the bytes of a file: under the update root,
// in the objects folder, named by the lower-case hexadecimal SHA-256 of the
// bytes, in a folder of its first two digits:
//
//   objects/3a/3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b
//
// A name made from the bytes never has to change its bytes, so caches and
// mirrors may keep it for ever. The publisher puts each object there and the
// launcher asks for it there: both take the path from here, so they cannot
// drift apart.
#ifndef TORVANE_UPDATER_RELEASE_OBJECT_PATH_H
#define TORVANE_UPDATER_RELEASE_OBJECT_PATH_H

#include <cstdint>

#include "support/bounded_string.h"

// The folder of the objects under the update root, as the release
// declares it ("#torvane-objects objects").
constexpr char OVU_OBJECTS_FOLDER[] = "objects";
// Hex digits of an object's name, and of the folder that holds it.
constexpr int32_t OVU_OBJECT_NAME_LEN = 64;
constexpr int32_t OVU_OBJECT_FOLDER_NAME_LEN = 2;
// Characters of "objects/aa/" and the name.
constexpr int32_t OVU_OBJECT_PATH_LEN =
    static_cast<int32_t>(sizeof(OVU_OBJECTS_FOLDER) - 1) + 1 + OVU_OBJECT_FOLDER_NAME_LEN + 1 + OVU_OBJECT_NAME_LEN;

// ovu_is_object_name tells whether |hash| is the name of an object: exactly
// 64 lower-case hexadecimal digits. Returns 1 or 0 (also for null).
int ovu_is_object_name(const char *hash);

// ovu_append_object_path appends "objects/<first two digits>/<hash>" to
// |path|, relative to the update root. Returns 1; or 0, appending nothing,
// when |hash| is not an object name, or when the path did not fit.
int ovu_append_object_path(qarn_bounded_string_base &path, const char *hash);

#endif
