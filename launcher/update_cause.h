// Why an update attempt did not bring the installation up to date, and
// what the player is told about it at the end: the cause, and what to do.
// Only a network that failed asks the player to try again when attached to
// one; a release that the server lacks, that cannot be read or that its
// checks refuse, a local manifest that is missing, or a folder that cannot
// be written, each name themselves.
#ifndef TORVANE_LAUNCHER_UPDATE_CAUSE_H
#define TORVANE_LAUNCHER_UPDATE_CAUSE_H

#include <cstdint>

#include "updater/release/release_failure.h"

enum launcher_cause : int32_t {
  LAUNCHER_CAUSE_NONE = 0,             // the updater ran to its end
  LAUNCHER_CAUSE_NETWORK,              // the update server could not be reached
  LAUNCHER_CAUSE_BAD_CONFIGURATION,    // the built-in configuration did not decipher
  LAUNCHER_CAUSE_NO_LOCAL_MANIFEST,    // the local manifest is missing or unreadable
  LAUNCHER_CAUSE_NOT_PUBLISHED,        // the server answered the manifest's request with another status
  LAUNCHER_CAUSE_UNREADABLE_RELEASE,   // the manifest arrived but cannot be read
  LAUNCHER_CAUSE_UNSIGNED_RELEASE,     // its signature is missing or malformed
  LAUNCHER_CAUSE_SIGNATURE_MISMATCH,   // its signature does not match it
  LAUNCHER_CAUSE_UNCHECKABLE_RELEASE,  // it declares no SHA-256 hash tokens or no serial
  LAUNCHER_CAUSE_EXPIRED_RELEASE,      // its expiry time has passed
  LAUNCHER_CAUSE_OLDER_RELEASE,        // its serial is below the installed release's
  LAUNCHER_CAUSE_NOT_WRITABLE,         // the installation cannot be written, not even elevated
  LAUNCHER_CAUSE_NOT_PREPARED,         // the updater was not given its file names
  LAUNCHER_CAUSE_COUNT,
};

struct launcher_update_cause {
  launcher_cause cause = LAUNCHER_CAUSE_NONE;
  // With LAUNCHER_CAUSE_NOT_PUBLISHED: the status the server answered.
  int32_t status = 0;
};

// launcher_cause_of_run returns the cause of an updater run that returned
// |result| (an ovu_update_result) with |failure| as its release failure.
launcher_update_cause launcher_cause_of_run(int result, const ovu_release_failure &failure);

// print_not_updated prints the lines that end an attempt that did not
// update: the cause and what to do, a blank line and "Press return to
// start the game.". For a network that failed they are the lines players
// have always seen.
void print_not_updated(const launcher_update_cause &cause);

// print_unable_to_start prints, after a failed game start that followed
// such an attempt, a blank line and "Unable to start game." with what to
// do about |cause|.
void print_unable_to_start(const launcher_update_cause &cause);

#endif
