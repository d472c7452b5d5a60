#!/usr/bin/env python3
"""Whole-program tests of the launcher's status line in a terminal.

Usage:
  launcher_terminal_tests.py --publish PATH --client PATH
                             [--update-root ROOT] [--update-manifest NAME] LAUNCHER

Runs in a private network namespace (scripts/in_netns.sh), like
launcher_update_tests.py, whose server and harness it uses. The launcher's
standard output is a pseudo-terminal of a set width; what the launcher
wrote there is read back twice: as the stream of every status text it drew,
and as the screen that a terminal shows at the end, where the status line
must have left no trace between the lines that a pipe gets. The same
downloads run with standard output in a pipe keep their percentage lines.

nginx sends at most SERVED_BYTES_PER_S, so that a download lasts several
seconds whatever the machine; small scripted servers stay silent for a
while before they answer, or stall in the middle of a file.
"""

import argparse
import errno
import fcntl
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import termios
import time

from launcher_test_kit import (CLIENT_GREETING, CaseFailure, count_line, expect_equal, expect_true,
                            run_cases)
from launcher_update_tests import (PARALLEL_VARIABLE, RUN_TIMEOUT_S, ChunkedLengthServer, Harness,
                                   update_count)

SERVED_BYTES_PER_S = 800 * 1024
# Four seconds of download at that rate.
SLOW_RELEASE = {
    "big/one.dat": bytes((i * 7 + 3) % 251 for i in range(2 * 1024 * 1024)),
    "big/two.dat": bytes((i * 13 + 5) % 241 for i in range(1024 * 1024)),
}
COLUMNS = 100
NARROW_COLUMNS = 60
# A pause in which the line must say that nothing arrives.
SILENCE_S = 3.5
ELLIPSIS = "\u2026"
CONNECTING = "Connecting to 127.0.0.1" + ELLIPSIS
STATUS_OF_A_FILE = re.compile(r"^ *(\d+\.\d)%  [\d.]+ (B|KiB|MiB) / [\d.]+ (B|KiB|MiB)  (.*)$")
PERCENT_LINE = re.compile(r"^ *\d+\.\d% complete\.\n", re.M)
TITLE_ESCAPE = re.compile(r"\x1b\][^\x07]*\x07")


class TerminalRun:
    def __init__(self, exit_code, raw):
        self.exit_code = exit_code
        self.raw = raw

    def drawn(self):
        """Every text written after a carriage return that did not end its
        line: the status texts, in their order, blanks cut."""
        texts = []
        lines = TITLE_ESCAPE.sub("", self.raw).split("\n")
        for index, line in enumerate(lines):
            pieces = line.split("\r")[1:]
            # What a line end follows is a line printed above the status.
            if index < len(lines) - 1:
                pieces = pieces[:-1]
            texts += [piece.rstrip(" ") for piece in pieces if piece.strip()]
        return texts

    def screen(self):
        """The lines that a terminal shows at the end: each carriage return
        goes back to the start of its line, and what is written overwrites."""
        lines = []
        row = []
        column = 0
        for char in TITLE_ESCAPE.sub("", self.raw):
            if char == "\n":
                lines.append("".join(row).rstrip(" "))
                row = []
                column = 0
            elif char == "\r":
                column = 0
            else:
                if column < len(row):
                    row[column] = char
                else:
                    row.append(char)
                column += 1
        lines.append("".join(row).rstrip(" "))
        return "\n".join(lines)


def run_on_terminal(h, arguments=(), columns=COLUMNS, parallel="1"):
    """Runs the launcher with its standard output on a pseudo-terminal of
    |columns| columns; standard input is empty, so every prompt is
    answered at once."""
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    environment = dict(os.environ, **{PARALLEL_VARIABLE: parallel})
    try:
        process = subprocess.Popen(h.launcher + list(arguments), cwd=h.game, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal)
    finally:
        os.close(terminal)
    seen = b""
    deadline = time.monotonic() + RUN_TIMEOUT_S
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 0.5)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            try:
                piece = os.read(controller, 4096)
            except OSError as error:
                if error.errno != errno.EIO:  # the terminal's last writer has gone
                    raise
                break
            if not piece:
                break
            seen += piece
        else:
            process.kill()
            raise CaseFailure("the launcher did not end within %d s" % RUN_TIMEOUT_S)
        process.wait(timeout=RUN_TIMEOUT_S)
    finally:
        os.close(controller)
    return TerminalRun(process.returncode, seen.decode("utf-8").replace("\r\n", "\n"))


def expect_fits(texts, columns):
    for text in texts:
        expect_true("%r is wider than %d columns" % (text, columns - 1), len(text) <= columns - 1)


def percentages(texts):
    return [float(match.group(1)) for match in map(STATUS_OF_A_FILE.match, texts) if match]


# --- cases -------------------------------------------------------------------

def case_a_download_shows_one_line_rewritten_in_place(h):
    files = h.publish(SLOW_RELEASE)
    run = run_on_terminal(h)
    expect_equal("exit code", run.exit_code, h.client_exit_code())
    h.expect_installed(files)
    # The screen holds the lines a pipe gets, and nothing of the status.
    expect_equal("screen", run.screen(), update_count(3) + count_line(3, 3) + CLIENT_GREETING)
    expect_true("a percentage line on a terminal:\n" + run.raw, "% complete." not in run.raw)
    texts = run.drawn()
    statuses = [text for text in texts if STATUS_OF_A_FILE.match(text)]
    expect_true("fewer than four status texts in four seconds: %r" % texts, len(statuses) >= 4)
    expect_equal("texts that are not a status", [text for text in texts if text not in statuses], [])
    values = percentages(statuses)
    expect_true("percentages not growing: %r" % values, values == sorted(values) and values[-1] <= 100)
    for text in statuses:
        expect_true("%r names no file" % text, text.endswith(("big/one.dat", "big/two.dat", "BRUXclient.exe")))
        expect_true("%r is not of the whole release" % text, " / 3.0 MiB  " in text or " / 3.1 MiB  " in text)
    paced = [text for text in statuses if re.search(r"  [\d.]+ (KiB|MiB)/s  \d+:\d\d left  ", text)]
    expect_true("no status with a speed and a time left: %r" % statuses, paced)
    expect_fits(texts, COLUMNS)


def case_the_same_download_in_a_pipe_keeps_its_percentage_lines(h):
    files = h.publish(SLOW_RELEASE)
    result = h.run(parallel="1")
    expect_equal("output without its percentage lines", PERCENT_LINE.sub("", result.output),
                 update_count(3) + count_line(3, 3) + CLIENT_GREETING)
    expect_true("no percentage line in four seconds:\n" + result.output, PERCENT_LINE.search(result.output))
    expect_true("a carriage return in a pipe:\n%r" % result.output, "\r" not in result.output)
    h.expect_installed(files)


def case_a_narrow_terminal_cuts_the_file_name_from_its_start(h):
    long_name = "data/" + "a_rather_long_directory_name/" * 2 + "one.dat"
    files = h.publish({long_name: SLOW_RELEASE["big/one.dat"]})
    run = run_on_terminal(h, columns=NARROW_COLUMNS)
    expect_equal("screen", run.screen(), update_count(2) + count_line(2, 2) + CLIENT_GREETING)
    texts = run.drawn()
    expect_fits(texts, NARROW_COLUMNS)
    cut = [text for text in texts
           if ELLIPSIS in text and len(text.split(ELLIPSIS)[1]) >= 4 and long_name.endswith(text.split(ELLIPSIS)[1])]
    expect_true("no file name cut at its start to fit: %r" % texts, cut)
    h.expect_installed(files)


class PacedServer(ChunkedLengthServer):
    """Serves DOCROOT as ChunkedLengthServer does (one request per
    connection), but keeps silent for |silence_s| before it answers the
    first request whose path ends with |silent_suffix|, and pauses
    |silence_s| in the middle of the body of |stalled_path|."""

    def __init__(self, docroot, silence_s, silent_suffix=None, stalled_path=None):
        super().__init__(docroot, "", 0)
        self.silence_s = silence_s
        self.silent_suffix = silent_suffix
        self.stalled_path = stalled_path

    def take(self, connection):
        with connection:
            connection.settimeout(RUN_TIMEOUT_S)
            try:
                head = self.read_head(connection)
                target = head.split(b"\r\n", 1)[0].split(b" ")[1].decode() if head.count(b" ") >= 2 else "/"
                answer = self.answer(head)
                if self.silent_suffix is not None and target.endswith(self.silent_suffix):
                    self.silent_suffix = None
                    time.sleep(self.silence_s)
                if target == self.stalled_path:
                    middle = len(answer) // 2
                    connection.sendall(answer[:middle])
                    time.sleep(self.silence_s)
                    answer = answer[middle:]
                connection.sendall(answer)
                connection.shutdown(socket.SHUT_WR)
            except OSError:
                pass


def case_a_server_that_does_not_answer_yet_shows_connecting(h):
    files = h.publish({"readme.txt": b"Welcome.\n"})
    h.server.stop()
    with PacedServer(h.server.docroot, SILENCE_S, silent_suffix=h.manifest):
        run = run_on_terminal(h)
    expect_equal("screen", run.screen(), update_count(2) + count_line(2, 2) + CLIENT_GREETING)
    expect_true("no %r while the server kept silent: %r" % (CONNECTING, run.drawn()), CONNECTING in run.drawn())
    h.expect_installed(files)


def case_a_download_that_stalls_says_so(h):
    files = h.publish({"big/one.dat": SLOW_RELEASE["big/one.dat"]})
    h.server.stop()
    with PacedServer(h.server.docroot, SILENCE_S, stalled_path=h.root + "/big/one.dat"):
        run = run_on_terminal(h)
    expect_equal("screen", run.screen(), update_count(2) + count_line(2, 2) + CLIENT_GREETING)
    stalled = [text for text in run.drawn() if re.search(r"  stalled, no data for [23] s  big/one\.dat$", text)]
    expect_true("no status said that the download stalled: %r" % run.drawn(), stalled)
    h.expect_installed(files)


def case_a_verbose_run_keeps_its_dots_and_lines(h):
    h.publish({"readme.txt": b"Welcome.\n"})
    run = run_on_terminal(h, ["-v"])
    expect_equal("status texts of a verbose run", run.drawn(), [])
    expect_true("no count line:\n" + run.raw, count_line(2, 2) in run.raw)


CASES = [
    case_a_download_shows_one_line_rewritten_in_place,
    case_the_same_download_in_a_pipe_keeps_its_percentage_lines,
    case_a_narrow_terminal_cuts_the_file_name_from_its_start,
    case_a_server_that_does_not_answer_yet_shows_connecting,
    case_a_download_that_stalls_says_so,
    case_a_verbose_run_keeps_its_dots_and_lines,
]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--publish", required=True, help="torvane-publish of the same build")
    parser.add_argument("--client", required=True, help="the compiled stand-in game client")
    parser.add_argument("--update-root", default="/torvane")
    parser.add_argument("--update-manifest", default="manifest.lst.z")
    parser.add_argument("launcher", help="the launcher program")
    options = parser.parse_args()
    # The harness's signed-release settings are not used here.
    options.emulator = None
    options.keyed_launcher = options.launcher
    options.release_key = os.devnull
    options.signer = os.devnull
    harness = Harness(options, "  limit_rate %d;\n" % SERVED_BYTES_PER_S)
    return run_cases(harness, CASES, lambda case: None, harness.begin, harness.end)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(main())
