#!/usr/bin/env python3
"""The configuration's checks of the launcher's deployment values.

Usage:
  build_settings_tests.py --cmake CMAKE --source SOURCE_DIR

Each case configures SOURCE_DIR in a scratch build directory with CMAKE and
one value given: the values that cannot work must stop the configuration
(a non-zero exit) with the message that names what is wrong; the values that
can must configure, and say in one line what the build enciphered.
"""

import argparse
import re
import shutil
import signal
import subprocess
import sys
import tempfile

CONFIGURE_TIMEOUT_S = 240

SCHEME = ("TORVANE_UPDATE_HOST '%s' holds a scheme; the launcher always uses plain HTTP: give the host alone, "
          "for example updates.example.org or 192.0.2.7.")
PORT = ("TORVANE_UPDATE_HOST '%s' holds a port; the launcher always connects to port 80: give the host alone, "
        "for example updates.example.org or 192.0.2.7.")
PATH = ("TORVANE_UPDATE_HOST '%s' holds a path; the path belongs in TORVANE_UPDATE_ROOT: give the host alone, "
        "for example updates.example.org or 192.0.2.7.")
BLANK = "TORVANE_UPDATE_HOST '%s' holds a blank: give the host alone, for example updates.example.org or 192.0.2.7."
NOT_A_NAME = ("TORVANE_UPDATE_HOST '%s' is not a host name or IPv4 address (letters, digits, '-' and '_', with '.' "
              "between labels): give the host alone, for example updates.example.org or 192.0.2.7.")
NO_SLASH = ("TORVANE_UPDATE_ROOT '%s' does not start with '/'; it is the path of the release on the server from "
            "its first '/', for example /%s.")

# (variable, value, the message that must stop the configuration)
REFUSED = [
    ("TORVANE_UPDATE_HOST", "http://updates.example.org/", SCHEME % "http://updates.example.org/"),
    ("TORVANE_UPDATE_HOST", "https://updates.example.org", SCHEME % "https://updates.example.org"),
    ("TORVANE_UPDATE_HOST", "updates.example.org:8080", PORT % "updates.example.org:8080"),
    ("TORVANE_UPDATE_HOST", "127.0.0.1:80", PORT % "127.0.0.1:80"),
    ("TORVANE_UPDATE_HOST", "updates.example.org/torvane", PATH % "updates.example.org/torvane"),
    ("TORVANE_UPDATE_HOST", "updates example.org", BLANK % "updates example.org"),
    ("TORVANE_UPDATE_HOST", "updates\texample.org", BLANK % "updates\texample.org"),
    ("TORVANE_UPDATE_HOST", "[::1]", NOT_A_NAME % "[::1]"),
    ("TORVANE_UPDATE_HOST", "-updates.example.org", NOT_A_NAME % "-updates.example.org"),
    ("TORVANE_UPDATE_HOST", "updates..example.org", NOT_A_NAME % "updates..example.org"),
    ("TORVANE_UPDATE_HOST", "", "TORVANE_UPDATE_HOST is empty; the launcher needs it to find its update server."),
    ("TORVANE_UPDATE_ROOT", "torvane", NO_SLASH % ("torvane", "torvane")),
    ("TORVANE_UPDATE_ROOT", "", "TORVANE_UPDATE_ROOT is empty; the launcher needs it to find its update server."),
]

# (host, root) that configure, and the line that says so.
ACCEPTED = [
    ("updates.example.org", "/torvane"),
    ("192.0.2.7", "/games/torvane"),
    ("update_server.lan.", "/"),
]
SUMMARY = ("-- Launcher configuration enciphered: update host '%s', root '%s', manifest 'manifest.lst.z'; "
           "no release key built in (releases are not checked)")


class CaseFailure(Exception):
    pass


def configure(cmake, source, definitions):
    build = tempfile.mkdtemp(prefix="torvane-build-settings-")
    try:
        command = [cmake, "-S", source, "-B", build, "-DTORVANE_BUILD_TESTS=OFF"]
        command += ["-D%s=%s" % pair for pair in definitions]
        completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=CONFIGURE_TIMEOUT_S)
        return completed.returncode, completed.stdout.decode(), completed.stderr.decode()
    finally:
        shutil.rmtree(build, ignore_errors=True)


def flat(text):
    """|text| with every run of white space made one blank: CMake wraps the
    lines of its error messages."""
    return re.sub(r"\s+", " ", text).strip()


def check_refused(cmake, source, variable, value, message):
    code, _, errors = configure(cmake, source, [(variable, value)])
    if code == 0:
        raise CaseFailure("%s=%r configured" % (variable, value))
    if flat(message) not in flat(errors):
        raise CaseFailure("%s=%r: the message\n  %s\nis not in\n%s" % (variable, value, message, errors))


def check_accepted(cmake, source, host, root):
    code, output, errors = configure(cmake, source, [("TORVANE_UPDATE_HOST", host), ("TORVANE_UPDATE_ROOT", root)])
    if code != 0:
        raise CaseFailure("host %r, root %r did not configure:\n%s" % (host, root, errors))
    lines = [line for line in output.splitlines() if "Launcher configuration" in line]
    if lines != [SUMMARY % (host, root)]:
        raise CaseFailure("host %r, root %r: the configuration said %r" % (host, root, lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    options = parser.parse_args()
    cases = [(check_refused, case) for case in REFUSED] + [(check_accepted, case) for case in ACCEPTED]
    failed = 0
    for check, arguments in cases:
        try:
            check(options.cmake, options.source, *arguments)
        except (CaseFailure, subprocess.TimeoutExpired) as failure:
            print("FAIL %r: %s" % (arguments, failure))
            failed += 1
            continue
        print("ok   %r" % (arguments,))
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(main())
