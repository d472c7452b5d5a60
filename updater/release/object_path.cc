#include "updater/release/object_path.h"

#include <cstring>

int ovu_is_object_name(const char *hash) {
  if (hash == nullptr) {
    return 0;
  }
  int32_t length = 0;
  for (; hash[length] != '\0'; length++) {
    char c = hash[length];
    // Upper-case digits would name another object on a server whose names
    // are case-sensitive.
    bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!digit || length == OVU_OBJECT_NAME_LEN) {
      return 0;
    }
  }
  return length == OVU_OBJECT_NAME_LEN ? 1 : 0;
}

int ovu_append_object_path(qarn_bounded_string_base &path, const char *hash) {
  // A bounded string that reaches its capacity counts as cut off.
  if (!ovu_is_object_name(hash) || path.capacity() - path.length() <= OVU_OBJECT_PATH_LEN) {
    return 0;
  }
  path.append(OVU_OBJECTS_FOLDER).append("/");
  path.append_bytes(hash, OVU_OBJECT_FOLDER_NAME_LEN);
  path.append("/").append(hash);
  return 1;
}
