"""What the process-level tests of the launcher share: the launcher's own
texts as the player sees them, the checks, and the loop that runs cases."""

import os
import subprocess

PRODUCT_LINE = "This program updates and runs the STABLE version of Torvane.\n"
UNKNOWN_OPTION = "Sorry, unknown option.\n\n"
START_PROMPT = "\nPress return to start the game.\n"
NO_SERVER = ("Sorry, unable to contact server for updates.  Torvane will try\n"
             "to update again next time you run it.\n" + START_PROMPT)
UNABLE_TO_START = ("\n"
                   "Unable to start game.  Please try again when attached to a\n"
                   "network so I can update the game.\n")

# What ends an attempt that did not update for another cause than the
# network: (the lines up to the prompt to start the game, the lines after a
# game that could not start), by cause; "%d" is the server's status.
CAUSE_LINES = {
    "no_local_manifest": (
        "Sorry, the list of installed files, 'update_manifest.lst', could not\n"
        "be read, so the game was not updated.  Please install Torvane again.\n",
        "Unable to start game.  Please install Torvane again so I can\n"
        "update the game.\n"),
    "not_published": (
        "Sorry, the update server has no release for this launcher (it\n"
        "answered %d).  Torvane will try to update again next time you run\n"
        "it; if this keeps happening, please contact the game developers.\n",
        "Unable to start game.  The update server has no release for this\n"
        "launcher (it answered %d); please contact the game developers.\n"),
    "unreadable": (
        "Sorry, the update server's release is damaged, so the game was not\n"
        "updated.  Torvane will try again next time you run it; if this keeps\n"
        "happening, please contact the game developers.\n",
        "Unable to start game.  The update server's release is damaged;\n"
        "please contact the game developers.\n"),
    "unsigned": (
        "Sorry, the update server's release is not signed, so the game was\n"
        "not updated.  Torvane will try again next time you run it; if this\n"
        "keeps happening, please contact the game developers.\n",
        "Unable to start game.  The update server's release is not signed;\n"
        "please contact the game developers.\n"),
    "mismatch": (
        "Sorry, the update server's release does not match its signature, so\n"
        "the game was not updated: it may have been changed on its way.\n"
        "Torvane will try again next time you run it; if this keeps\n"
        "happening, please contact the game developers.\n",
        "Unable to start game.  The update server's release does not match\n"
        "its signature; please contact the game developers.\n"),
    "uncheckable": (
        "Sorry, the update server's release does not declare what this\n"
        "launcher checks, so the game was not updated.  Please contact the\n"
        "game developers.\n",
        "Unable to start game.  The update server's release cannot be\n"
        "checked; please contact the game developers.\n"),
    "expired": (
        "Sorry, the update server's release has expired, so the game was not\n"
        "updated.  Please check your computer's date and time; if they are\n"
        "right, please contact the game developers.\n",
        "Unable to start game.  The update server's release has expired;\n"
        "please check your computer's date and time, or contact the game\n"
        "developers.\n"),
    "older": (
        "Sorry, the update server's release is older than the one installed,\n"
        "so the game was not updated.  Torvane will try again next time you\n"
        "run it; if this keeps happening, please contact the game developers.\n",
        "Unable to start game.  The update server's release is older than\n"
        "the one installed; please contact the game developers.\n"),
    "not_writable": (
        "Sorry, the game's folder cannot be written, so the game was not\n"
        "updated.  Please make sure the disk has room and the folder may be\n"
        "changed, then run Torvane again.\n",
        "Unable to start game.  Please make sure the game's folder can be\n"
        "written, then run Torvane again so I can update the game.\n"),
}


def not_updated(cause, status=0):
    """What an attempt that did not update for |cause| prints, up to the
    prompt to start the game."""
    lines = CAUSE_LINES[cause][0]
    return (lines % status if "%d" in lines else lines) + START_PROMPT


def unable_to_start(cause, status=0):
    """What follows a game that could not start after such an attempt."""
    lines = CAUSE_LINES[cause][1]
    return "\n" + (lines % status if "%d" in lines else lines)
DAMAGED_CLIENT = ("Error - the main file, 'BRUXclient.exe', appears to be damaged.\n"
                  "I'll try to fix it next time you start the game.  Please restart now.\n"
                  "\n"
                  "If this problem persists, please contact the game developers.\n")
GIVE_UP = ("Unable to download updates.  Please try again later.\n"
           "\n"
           "Is there another copy of Torvane already running?\n"
           "This can cause updates to fail.\n"
           "\n")
CONTACT_LINE = "If this keeps happening, please contact the game developers.\n"


def files_left(failed_downloads, failed_saves=0):
    """The lines after the give-up block that say which files were left."""
    text = ""
    if failed_downloads == 1:
        text += "One file could not be downloaded from the update server.\n"
    elif failed_downloads > 1:
        text += "%d files could not be downloaded from the update server.\n" % failed_downloads
    if failed_saves == 1:
        text += "One file could not be written into the game's folder.\n"
    elif failed_saves > 1:
        text += "%d files could not be written into the game's folder.\n" % failed_saves
    return text + CONTACT_LINE
LOCK_REFUSED = ("\n"
                "Sorry, it looks like there's a Torvane update already\n"
                "running.  Please wait until it's finished and try again.\n"
                "\n"
                "Press return to exit.\n")
FINAL_PROMPT = "\nPress return to exit.\n"
MISSING_CLIENT_NOTICE = "qarn_is_boot_file_bad() - cannot open image file 'BRUXclient.exe'.\n"
CLIENT_GREETING = "client running\n"
CLIENT_EXIT_CODE = 7
TITLE_ESCAPE = "\033]0;Torvane Launcher\007"

MANIFEST_HEADER = (b"# This is an automatically generated file - do not modify\n"
                   b"# It contains a list of the files currently managed by the\n"
                   b"# updater.  Changing or deleting it may cause your next\n"
                   b"# update to download far more things than it needs.\n"
                   b"\n")
# Start-up alarms of a build without TLS (the Windows build). The launcher
# never asks for TLS, so no start may show either line.
TLS_START_UP_ALARMS = ("Error in init_ssl(), unable to allocate context?",
                       "TLS support is not built into this program")
CONNECT_FAILED = "Error in qarn_http_downloader::download(), connect failed.\n"


def fetch_failed(root, manifest):
    return (CONNECT_FAILED +
            "Error fetching update file '%s/%s' from remote server, aborting update.\n" % (root, manifest))


def server_line(root, manifest):
    return ("Updater got server name '127.0.0.1', root path '%s', update list file name '%s'.\n"
            % (root, manifest))


def usage_text(program):
    return ("Usage:  %s [-h]       - this help\n"
            "Usage:  %s [-v]       - be more verbose\n"
            "Usage:  %s [-q]       - don't display certain startup messages\n"
            "Usage:  %s [-a]       - run with admin permissions\n"
            "Usage:  %s [-r]       - check every game file and repair damaged ones\n"
            "\n") % (program, program, program, program, program)


def count_line(saved, expected):
    return "%d/%d files successfully updated.\n" % (saved, expected)


def retry_line(attempt):
    return "Some files not updated.  Trying again, attempt %d out of 3.\n" % attempt


class CaseFailure(Exception):
    pass


def expect_equal(what, actual, expected):
    if actual != expected:
        raise CaseFailure("%s:%s\n  expected %r\n  actual   %r" % (what, first_difference(actual, expected),
                                                                    expected, actual))


def first_difference(actual, expected):
    """Where two lists first differ, said up front: CI keeps only the start
    of a long failure."""
    if not isinstance(actual, list) or not isinstance(expected, list):
        return ""
    for index, (got, wanted) in enumerate(zip(actual, expected)):
        if got != wanted:
            return "\n  first difference at item %d: expected %r, actual %r" % (index, wanted, got)
    return "\n  the lists differ in length from item %d on: expected %d items, actual %d" % (
        min(len(actual), len(expected)), len(expected), len(actual))


def expect_true(what, condition):
    if not condition:
        raise CaseFailure(what)


def run_cases(harness, cases, skip_reason, begin, end):
    """Runs each case(harness) between begin() and end(), unless
    skip_reason(case) gives a reason to skip it; prints a line per case and
    the totals. Returns the exit code: 1 when a case failed, else 0."""
    passed = failed = 0
    # A maintainer runs some cases only with CASES=word: those whose name
    # holds the word.
    wanted = os.environ.get("CASES", "")
    for case in cases:
        name = case.__name__[len("case_"):]
        if wanted not in name:
            continue
        reason = skip_reason(case)
        if reason:
            print("skip %s (%s)" % (name, reason))
            continue
        begin()
        try:
            case(harness)
        except CaseFailure as failure:
            print("FAIL %s: %s" % (name, failure))
            failed += 1
            continue
        except subprocess.TimeoutExpired as timeout:
            print("FAIL %s: timed out: %s" % (name, timeout))
            failed += 1
            continue
        finally:
            end()
        print("ok   %s" % name)
        passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0
