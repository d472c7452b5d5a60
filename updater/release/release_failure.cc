#include "updater/release/release_failure.h"

namespace {

// The one status whose body is a release file.
constexpr int32_t STATUS_OK = 200;
// No status line arrived.
constexpr int32_t NO_ANSWER = 0;

}  // namespace

ovu_fetch_failure ovu_classify_fetch_failure(int32_t status, bool bytes_refused) {
  if (status != NO_ANSWER && status != STATUS_OK) {
    return OVU_FETCH_NOT_PUBLISHED;
  }
  if (bytes_refused) {
    return OVU_FETCH_UNREADABLE;
  }
  return OVU_FETCH_UNREACHABLE;
}
