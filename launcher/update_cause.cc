/*
 * Turns the outcome of an update run into a launcher_cause and prints what that cause means to the
 * player. launcher_cause_of_run maps the updater's result, and for a failed fetch the release
 * failure, to a cause, keeping the server's status only where a message shows it. Each cause
 * indexes CAUSE_LINES, which holds two null-ended line lists. print_not_updated prints the first
 * before asking the player to press return and start the game; print_unable_to_start prints the
 * second after the start failed.
 */
#include "launcher/update_cause.h"

#include <cstdio>

#include "updater/updater.h"

namespace {

// The lines of one cause; a line may hold one "%d", the server's status.
// Both lists end with a null.
struct cause_lines {
  // Printed before the prompt to start the game.
  const char *const *not_updated;
  // Printed after the game start returned, which means it failed.
  const char *const *unable_to_start;
};

// A list longer than this does not compile, so a message can have at most four lines before its
// null.
constexpr int32_t MAX_CAUSE_LINES = 5;
using line_list = const char *const[MAX_CAUSE_LINES];

// Also used for LAUNCHER_CAUSE_NONE and for any cause index outside the table.
line_list NETWORK = {"Sorry, unable to contact server for updates.  Torvane will try\n",
                     "to update again next time you run it.\n", nullptr};
line_list NETWORK_START = {"Unable to start game.  Please try again when attached to a\n",
                           "network so I can update the game.\n", nullptr};

line_list BAD_CONFIGURATION = {"Sorry, this launcher's built-in settings are damaged, so it cannot\n",
                               "update the game.  Please install Torvane again.\n", nullptr};
line_list REINSTALL_START = {"Unable to start game.  Please install Torvane again so I can\n",
                             "update the game.\n", nullptr};

line_list NO_LOCAL_MANIFEST = {"Sorry, the list of installed files, 'update_manifest.lst', could not\n",
                               "be read, so the game was not updated.  Please install Torvane again.\n",
                               nullptr};

// The "%d" takes cause.status, which launcher_cause_of_run fills in only for this cause.
line_list NOT_PUBLISHED = {"Sorry, the update server has no release for this launcher (it\n",
                           "answered %d).  Torvane will try to update again next time you run\n",
                           "it; if this keeps happening, please contact the game developers.\n", nullptr};
// Shares the status with NOT_PUBLISHED through the same "%d".
line_list NOT_PUBLISHED_START = {"Unable to start game.  The update server has no release for this\n",
                                 "launcher (it answered %d); please contact the game developers.\n", nullptr};

line_list UNREADABLE = {"Sorry, the update server's release is damaged, so the game was not\n",
                        "updated.  Torvane will try again next time you run it; if this keeps\n",
                        "happening, please contact the game developers.\n", nullptr};
line_list UNREADABLE_START = {"Unable to start game.  The update server's release is damaged;\n",
                              "please contact the game developers.\n", nullptr};

line_list UNSIGNED = {"Sorry, the update server's release is not signed, so the game was\n",
                      "not updated.  Torvane will try again next time you run it; if this\n",
                      "keeps happening, please contact the game developers.\n", nullptr};
line_list UNSIGNED_START = {"Unable to start game.  The update server's release is not signed;\n",
                            "please contact the game developers.\n", nullptr};

// The longest list: four lines and the null fill all MAX_CAUSE_LINES entries.
line_list MISMATCH = {"Sorry, the update server's release does not match its signature, so\n",
                      "the game was not updated: it may have been changed on its way.\n",
                      "Torvane will try again next time you run it; if this keeps\n",
                      "happening, please contact the game developers.\n", nullptr};
line_list MISMATCH_START = {"Unable to start game.  The update server's release does not match\n",
                            "its signature; please contact the game developers.\n", nullptr};

line_list UNCHECKABLE = {"Sorry, the update server's release does not declare what this\n",
                         "launcher checks, so the game was not updated.  Please contact the\n",
                         "game developers.\n", nullptr};
line_list UNCHECKABLE_START = {"Unable to start game.  The update server's release cannot be\n",
                               "checked; please contact the game developers.\n", nullptr};

line_list EXPIRED = {"Sorry, the update server's release has expired, so the game was not\n",
                     "updated.  Please check your computer's date and time; if they are\n",
                     "right, please contact the game developers.\n", nullptr};
line_list EXPIRED_START = {"Unable to start game.  The update server's release has expired;\n",
                           "please check your computer's date and time, or contact the game\n",
                           "developers.\n", nullptr};

line_list OLDER = {"Sorry, the update server's release is older than the one installed,\n",
                   "so the game was not updated.  Torvane will try again next time you\n",
                   "run it; if this keeps happening, please contact the game developers.\n", nullptr};
line_list OLDER_START = {"Unable to start game.  The update server's release is older than\n",
                         "the one installed; please contact the game developers.\n", nullptr};

line_list NOT_WRITABLE = {"Sorry, the game's folder cannot be written, so the game was not\n",
                          "updated.  Please make sure the disk has room and the folder may be\n",
                          "changed, then run Torvane again.\n", nullptr};
line_list NOT_WRITABLE_START = {"Unable to start game.  Please make sure the game's folder can be\n",
                                "written, then run Torvane again so I can update the game.\n", nullptr};

line_list NOT_PREPARED = {"Sorry, the update could not be prepared, so the game was not updated.\n",
                          "Please run Torvane again.\n", nullptr};
line_list NOT_PREPARED_START = {"Unable to start game.  Please run Torvane again so I can update the\n",
                                "game.\n", nullptr};

// Indexed by launcher_cause; an attempt that ran to its end has no lines
// of its own, and the network's stand in.
const cause_lines CAUSE_LINES[LAUNCHER_CAUSE_COUNT] = {
    {NETWORK, NETWORK_START},                  // LAUNCHER_CAUSE_NONE
    {NETWORK, NETWORK_START},                  // LAUNCHER_CAUSE_NETWORK
    {BAD_CONFIGURATION, REINSTALL_START},      // LAUNCHER_CAUSE_BAD_CONFIGURATION
    {NO_LOCAL_MANIFEST, REINSTALL_START},      // LAUNCHER_CAUSE_NO_LOCAL_MANIFEST
    {NOT_PUBLISHED, NOT_PUBLISHED_START},      // LAUNCHER_CAUSE_NOT_PUBLISHED
    {UNREADABLE, UNREADABLE_START},            // LAUNCHER_CAUSE_UNREADABLE_RELEASE
    {UNSIGNED, UNSIGNED_START},                // LAUNCHER_CAUSE_UNSIGNED_RELEASE
    {MISMATCH, MISMATCH_START},                // LAUNCHER_CAUSE_SIGNATURE_MISMATCH
    {UNCHECKABLE, UNCHECKABLE_START},          // LAUNCHER_CAUSE_UNCHECKABLE_RELEASE
    {EXPIRED, EXPIRED_START},                  // LAUNCHER_CAUSE_EXPIRED_RELEASE
    {OLDER, OLDER_START},                      // LAUNCHER_CAUSE_OLDER_RELEASE
    {NOT_WRITABLE, NOT_WRITABLE_START},        // LAUNCHER_CAUSE_NOT_WRITABLE
    {NOT_PREPARED, NOT_PREPARED_START},        // LAUNCHER_CAUSE_NOT_PREPARED
};

// An index outside the table falls back to the network lines, so CAUSE_LINES is never read out of
// range.
const cause_lines &lines_of(const launcher_update_cause &cause) {
  int32_t index = cause.cause;
  if (index < 0 || index >= LAUNCHER_CAUSE_COUNT) {
    index = LAUNCHER_CAUSE_NETWORK;
  }
  return CAUSE_LINES[index];
}

// Each line serves as a printf format with the status as its one argument. Lines without "%d"
// ignore it, and a literal percent sign in a line would have to be written "%%".
void print_cause_lines(const char *const *lines, int32_t status) {
  // Stops at the null or after MAX_CAUSE_LINES entries, whichever comes first.
  for (int32_t i = 0; i < MAX_CAUSE_LINES && lines[i] != nullptr; i++) {
    std::printf(lines[i], static_cast<int>(status));
  }
}

// An accepted verdict, or a value the switch does not list, ends as the network cause.
launcher_cause cause_of_verdict(ovu_release_verdict verdict) {
  switch (verdict) {
    case OVU_RELEASE_ACCEPTED:
      break;
    case OVU_RELEASE_SIGNATURE_MISSING:
    // A missing signature and one that cannot be parsed both count as unsigned.
    case OVU_RELEASE_SIGNATURE_MALFORMED:
      return LAUNCHER_CAUSE_UNSIGNED_RELEASE;
    case OVU_RELEASE_SIGNATURE_WRONG:
      return LAUNCHER_CAUSE_SIGNATURE_MISMATCH;
    case OVU_RELEASE_NO_SERIAL:
    // Both missing fields leave the launcher unable to check the release.
    case OVU_RELEASE_NO_SHA256:
      return LAUNCHER_CAUSE_UNCHECKABLE_RELEASE;
    case OVU_RELEASE_ROLLBACK:
      return LAUNCHER_CAUSE_OLDER_RELEASE;
    case OVU_RELEASE_EXPIRED:
      return LAUNCHER_CAUSE_EXPIRED_RELEASE;
  }
  return LAUNCHER_CAUSE_NETWORK;
}

launcher_cause cause_of_fetch(const ovu_release_failure &failure) {
  // The verdict wins: a release that was fetched but rejected is reported by its verdict, not by
  // the fetch.
  if (failure.verdict != OVU_RELEASE_ACCEPTED) {
    return cause_of_verdict(failure.verdict);
  }
  switch (failure.fetch) {
    case OVU_FETCH_NOT_PUBLISHED:
      return LAUNCHER_CAUSE_NOT_PUBLISHED;
    case OVU_FETCH_UNREADABLE:
      return LAUNCHER_CAUSE_UNREADABLE_RELEASE;
    case OVU_FETCH_SUCCEEDED:
    // A successful fetch with an accepted verdict has no cause of its own here and counts as
    // network.
    case OVU_FETCH_UNREACHABLE:
      break;
  }
  return LAUNCHER_CAUSE_NETWORK;
}

}  // namespace

// Only the updater's four listed results are told apart; any other result means the update could
// not be prepared.
launcher_update_cause launcher_cause_of_run(int result, const ovu_release_failure &failure) {
  launcher_update_cause cause;
  switch (result) {
    case OVU_UPDATE_DONE:
      cause.cause = LAUNCHER_CAUSE_NONE;
      break;
    case OVU_UPDATE_FETCH_FAILED:
      cause.cause = cause_of_fetch(failure);
      // Other causes keep status 0; their lines hold no "%d", so the value is never shown.
      cause.status = cause.cause == LAUNCHER_CAUSE_NOT_PUBLISHED ? failure.status : 0;
      break;
    case OVU_UPDATE_NOT_WRITABLE:
      cause.cause = LAUNCHER_CAUSE_NOT_WRITABLE;
      break;
    default:
      cause.cause = LAUNCHER_CAUSE_NOT_PREPARED;
      break;
  }
  return cause;
}

// The caller waits for return after this, so the prompt has to be flushed first.
void print_not_updated(const launcher_update_cause &cause) {
  print_cause_lines(lines_of(cause).not_updated, cause.status);
  std::printf("\n");
  std::printf("Press return to start the game.\n");
  std::fflush(stdout);
}

// The blank line sets these lines apart from whatever the failed start printed.
void print_unable_to_start(const launcher_update_cause &cause) {
  std::printf("\n");
  print_cause_lines(lines_of(cause).unable_to_start, cause.status);
  std::fflush(stdout);
}
