// ovu_release_failure: why an update run could not take the release. The
// player's next step depends on it: a network that failed is waited for,
// while a server that answered but had no release, a manifest that cannot
// be read, or a release that its checks refuse, are for the game's
// operators to mend; the launcher says which.
#ifndef TORVANE_UPDATER_RELEASE_RELEASE_FAILURE_H
#define TORVANE_UPDATER_RELEASE_RELEASE_FAILURE_H

#include <cstdint>

#include "updater/release/release_check.h"

// How the download of a release file (the manifest, its signature) ended.
enum ovu_fetch_failure {
  OVU_FETCH_SUCCEEDED = 0,
  // No whole answer: the host name did not resolve, no connection was
  // made, it broke before the answer was complete, or a time bound ran out.
  OVU_FETCH_UNREACHABLE,
  // The server answered with another status than 200 (404 and the like).
  OVU_FETCH_NOT_PUBLISHED,
  // The answer came whole, or as far as its bytes were taken, but they are
  // not what a launcher can read: a damaged stream, a syntax error, a bound
  // passed.
  OVU_FETCH_UNREADABLE,
};

// What became of the release of a run.
struct ovu_release_failure {
  ovu_fetch_failure fetch = OVU_FETCH_SUCCEEDED;
  // With OVU_FETCH_NOT_PUBLISHED: the status the server answered.
  int32_t status = 0;
  // OVU_RELEASE_ACCEPTED, or why a release that arrived was refused.
  ovu_release_verdict verdict = OVU_RELEASE_ACCEPTED;
};

// ovu_classify_fetch_failure says how a download that did not succeed
// failed: |status| is the status of the answer whose header section
// arrived (0: none), |bytes_refused| tells that its receiver refused the
// body's bytes. Bytes refused outweigh how the connection ended, and an
// answer other than 200 outweighs the rest.
ovu_fetch_failure ovu_classify_fetch_failure(int32_t status, bool bytes_refused);

#endif
