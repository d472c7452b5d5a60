#!/usr/bin/env python3
"""Whole-program tests of the launcher against servers and installations
that someone set up to do harm.

Usage:
  launcher_hostile_server_tests.py --publish PATH --client PATH --keyed-launcher PATH
                                   --release-key KEYFILE --signer PATH [--emulator PROGRAM]
                                   [--update-root ROOT] [--update-manifest NAME] LAUNCHER

The arguments and the harness are those of launcher_update_tests.py: this
runs in a private network namespace (scripts/in_netns.sh), where port 80 on
127.0.0.1 is free, and in a mount namespace of its own. In nginx's place, a
scripted update server of this file answers on port 80 (ScriptedServer):
it serves the release's files as nginx would, over kept connections, and
misbehaves where a case tells it to.

The cases:
  - a manifest nobody signed that names huge sizes, and a server that
    breaks every download after a few bytes, must not fill the player's
    disk (Linux only: a tmpfs of SMALL_DISK_MIB of the case's own is the
    installation's disk);
  - a partial download planted as a link, or as a second name, of a file
    outside the installation must never be written;
  - interim answers (100 Continue, 103 Early Hints) before the final ones,
    for the manifest, its signature and the files, are passed over, and a
    flood of them is refused;
  - a server that sends one answer too many on a connection of a release
    without SHA-256 tokens must not shift the files after it into each
    other's names.
"""

import argparse
import hashlib
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib

from launcher_test_kit import (CLIENT_GREETING, MANIFEST_HEADER, NO_SERVER, count_line, expect_equal, expect_true,
                               run_cases)
from launcher_update_tests import CLIENT, RELEASE, Harness, LoopbackListener, update_count

MIB = 1024 * 1024
# The installation's own disk in the cases about disk space, and the room
# that setting a file's room aside leaves free on it
# (QARN_DOWNLOAD_RESERVE_MARGIN).
SMALL_DISK_MIB = 128
RESERVE_MARGIN = 64 * MIB
# How long the scripted server holds a connection it is about to break, so
# that the launcher has written what arrived and the disk can be looked at.
HOLD_BEFORE_BREAK_S = 0.4
# A connection of the scripted server gives up after this long without a
# request.
CONNECTION_IDLE_S = 20
HEADER_BOUND = "Warning in qarn_http_data_processor_oline::put_rx_data(), header section longer than 65536 bytes.\n"
MANIFEST_FETCH_FAILED = "Error fetching update file '%s/%s' from remote server, aborting update.\n"
INTERIM = (b"HTTP/1.1 100 Continue\r\n\r\n"
           b"HTTP/1.1 103 Early Hints\r\nLink: </torvane/readme.txt>; rel=preload\r\n\r\n")
# More interim answers than the 64 KiB that a header section, theirs
# included, may take.
INTERIM_FLOOD = INTERIM * (80 * 1024 // len(INTERIM))


class ScriptedServer(LoopbackListener):
    """An update server on 127.0.0.1:80 in nginx's place, used as a context
    manager. It serves the files under DOCROOT as nginx does (200 with the
    whole file, 404 for a missing one), over connections that it keeps for
    as many requests as come, answering each in its turn. Where a case gives
    |answer_for| (a function of the server, the request's path and the
    number of the request on its connection), what that returns is sent
    instead (None: the usual answer). |interim| goes before every final
    answer."""

    def __init__(self, docroot, answer_for=None, interim=b""):
        super().__init__()
        self.docroot = docroot
        self.answer_for = answer_for
        self.interim = interim
        self.lock = threading.Lock()
        self.paths = []  # every request's path, in the order they came

    def take(self, connection):
        thread = threading.Thread(target=self.serve_connection, args=(connection,))
        thread.start()
        self.threads.append(thread)

    def serve_connection(self, connection):
        with connection:
            connection.settimeout(CONNECTION_IDLE_S)
            pending = b""
            count = 0
            try:
                while not self.stopping.is_set():
                    while b"\r\n\r\n" not in pending:
                        data = connection.recv(65536)
                        if not data:
                            return
                        pending += data
                    head, pending = pending.split(b"\r\n\r\n", 1)
                    count += 1
                    path = self.path_of(head)
                    with self.lock:
                        self.paths.append(path)
                    answer = self.answer_for(self, connection, path, count) if self.answer_for else None
                    if answer is None:
                        answer = self.file_answer(path)
                    if answer == b"":
                        return  # the case broke the connection
                    connection.sendall(self.interim + answer)
            except OSError:
                pass

    @staticmethod
    def path_of(head):
        line = head.split(b"\r\n", 1)[0].split(b" ")
        target = line[1] if len(line) >= 3 else b"/"
        # As nginx reads a target: the path ends at "?", escapes are decoded.
        return os.fsdecode(urllib.parse.unquote_to_bytes(target.split(b"?", 1)[0]))

    def body_of(self, path, limit=-1):
        """The bytes of the served file of |path| (the first |limit| of
        them, when given), or None."""
        file_name = os.path.join(self.docroot, path.lstrip("/"))
        if not os.path.isfile(file_name):
            return None
        with open(file_name, "rb") as source:
            return source.read(limit)

    def file_answer(self, path):
        body = self.body_of(path)
        if body is None:
            return b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
        return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body

    def requested(self, path):
        with self.lock:
            return self.paths.count(path)


def serve_scripted(h, **settings):
    """Stops nginx; the scripted server takes its place with |settings|."""
    h.server.stop()
    return ScriptedServer(h.server.docroot, **settings)


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


# --- disk space -----------------------------------------------------------

def give_small_disk(h):
    """Makes the installation's disk a tmpfs of SMALL_DISK_MIB, in the mount
    namespace of the tests (Harness.end unmounts it)."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % SMALL_DISK_MIB, "tmpfs", h.game], check=True)
    with open(os.path.join(h.game, "update_manifest.lst"), "wb") as out:
        out.write(MANIFEST_HEADER)


def free_bytes(path):
    status = os.statvfs(path)
    return status.f_bavail * status.f_frsize


def partial_room(h):
    """The disk room that the kept partial files take, and their sizes."""
    directory = os.path.join(h.game, "tmp", "partial")
    room, sizes = 0, []
    if os.path.isdir(directory):
        for name in sorted(os.listdir(directory)):
            if name.endswith(".part"):
                status = os.stat(os.path.join(directory, name))
                room += status.st_blocks * 512
                sizes.append(status.st_size)
    return room, sizes


class BrokenDownloads:
    """What a server that breaks downloads does to |paths| (path -> the
    length it declares, and how many bytes it sends of that): it declares
    the length, sends that many bytes, holds the connection while the disk
    of |game| is looked at (its free bytes go to |free_seen|), and breaks
    the connection."""

    def __init__(self, paths, game):
        self.paths = paths
        self.game = game
        self.free_seen = []

    def __call__(self, server, connection, path, count):
        if path not in self.paths:
            return None
        declared, sent = self.paths[path]
        body = server.body_of(path, sent) or b""
        body = (body + bytes(sent))[:sent]
        connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % declared + body)
        time.sleep(HOLD_BEFORE_BREAK_S)
        self.free_seen.append(free_bytes(self.game))
        return b""


def case_sizes_in_a_manifest_nobody_signed_set_no_room_aside(h):
    give_small_disk(h)
    # The sizes of the probe that filled a disk of 256 MiB, in a manifest
    # without a signature: 131, 65, 32 and 2 MiB declared, 100 bytes sent.
    declared = {"music/a.ogg": 131 * MIB, "music/b.ogg": 65 * MIB, "music/c.ogg": 32 * MIB,
                "data/d.pak": 2 * MIB}
    h.serve_by_hand([(name.encode(), b"%s: 100 bytes and no more" % name.encode()) for name in declared])
    with open(h.served(h.manifest), "rb") as source:
        text = zlib.decompress(source.read())
    for name, size in declared.items():
        line_start = text.index(b" " + name.encode() + b"\n")
        size_start = text.rindex(b" ", 0, line_start)
        text = text[:size_start + 1] + b"%d" % size + text[line_start:]
    with open(h.served(h.manifest), "wb") as out:
        out.write(zlib.compress(text))
    free_before = free_bytes(h.game)
    broken = BrokenDownloads({h.root + "/" + name: (size, 100) for name, size in declared.items()}, h.game)
    with serve_scripted(h, answer_for=broken):
        result = h.run()
    expect_true("the downloads did not fail:\n" + result.output,
                "Unable to update file 'music/a.ogg' - download failed.\n" in result.output)
    expect_true("no download was broken", len(broken.free_seen) >= len(declared))
    least_free = min(broken.free_seen)
    expect_true("the disk had %d bytes free during a download, of %d before" % (least_free, free_before),
                free_before - least_free < MIB)
    room, sizes = partial_room(h)
    expect_equal("partial files kept", sizes, [100] * len(declared))
    expect_true("the partial files take %d bytes of the disk" % room, room <= len(declared) * 64 * 1024)
    expect_true("the disk has %d bytes free after the run, of %d before" % (free_bytes(h.game), free_before),
                free_before - free_bytes(h.game) < MIB)


def signed_big_file(h, size):
    """Publishes a signed release with one file of |size| bytes beside the
    client, and returns its request path."""
    name = "music/theme.ogg"
    h.publish_signed({name: b"\x5a" * size}, ["--serial", "100"])
    return h.root + "/" + name


def case_a_signed_size_sets_room_aside_and_a_broken_download_gives_back_what_it_did_not_fill(h):
    give_small_disk(h)
    size = 32 * MIB
    path = signed_big_file(h, size)
    free_before = free_bytes(h.game)
    broken = BrokenDownloads({path: (size, MIB)}, h.game)
    with serve_scripted(h, answer_for=broken):
        result = h.run(keyed=True)
    expect_true("the download did not fail:\n" + result.output,
                "Unable to update file 'music/theme.ogg' - download failed.\n" in result.output)
    expect_true("the download was never broken", broken.free_seen)
    # While the bytes came, the file's whole room was set aside.
    expect_true("free bytes during the download: %r of %d before" % (broken.free_seen, free_before),
                all(free_before - free <= size + 2 * MIB and free_before - free >= size for free
                    in broken.free_seen))
    room, sizes = partial_room(h)
    expect_equal("partial files kept", sizes, [MIB])
    expect_true("the partial file of %d bytes takes %d bytes of the disk" % (MIB, room), room <= MIB + 64 * 1024)


def case_a_signed_size_that_would_leave_less_than_the_margin_free_sets_nothing_aside(h):
    give_small_disk(h)
    free_before = free_bytes(h.game)
    size = free_before - RESERVE_MARGIN + 8 * MIB
    path = signed_big_file(h, size)
    free_before = free_bytes(h.game)
    broken = BrokenDownloads({path: (size, MIB)}, h.game)
    with serve_scripted(h, answer_for=broken):
        h.run(keyed=True)
    expect_true("the download was never broken", broken.free_seen)
    expect_true("free bytes during the download: %r of %d before" % (broken.free_seen, free_before),
                all(free_before - free <= 2 * MIB for free in broken.free_seen))


# --- planted partial downloads --------------------------------------------

VICTIM_BYTES = b"43 bytes of a file outside the installation"


def entry_tag(name, size, sha):
    """The tag of a partial download of an entry: anyone computes it from the
    public manifest."""
    return sha256_hex(name.encode() + b"\0" + b"%d" % size + b"\0" + sha.encode() + b"\0").encode()


def expect_planted_partial_never_written(h, plant):
    """Plants a partial download of a published file with its tag (|plant|
    makes "0.part" of the victim), runs the launcher and expects the file
    fetched whole, the victim untouched and the store empty."""
    name = "music/theme.ogg"
    data = bytes(range(256)) * 4000
    h.publish({name: data})
    victim = os.path.join(h.work, "victim.txt")
    with open(victim, "wb") as out:
        out.write(VICTIM_BYTES)
    partial = os.path.join(h.game, "tmp", "partial")
    os.makedirs(partial)
    with open(os.path.join(partial, "0.entry"), "wb") as out:
        out.write(entry_tag(name, len(data), sha256_hex(data)))
    plant(victim, os.path.join(partial, "0.part"))
    result = h.run()
    expect_equal("output", result.output, update_count(2) + count_line(2, 2) + CLIENT_GREETING)
    expect_true("the victim is gone", os.path.exists(victim))
    with open(victim, "rb") as source:
        expect_equal("the victim's bytes", source.read(), VICTIM_BYTES)
    h.expect_installed({name: data})
    expect_equal("left in tmp/partial", os.listdir(partial), [])
    # Fetched whole at once: no request for the rest of the victim's bytes.
    expect_equal("requests for the file", h.server.requests(h.root + "/" + name, 1), 1)


def case_a_partial_download_planted_as_a_link_is_never_written(h):
    expect_planted_partial_never_written(h, os.symlink)


def case_a_partial_download_planted_as_a_second_name_is_never_written(h):
    expect_planted_partial_never_written(h, os.link)


# --- interim answers -------------------------------------------------------

def case_interim_answers_before_every_final_answer_are_passed_over(h):
    files = h.publish_signed(RELEASE, ["--serial", "100"])
    with serve_scripted(h, interim=INTERIM) as server:
        result = h.run(keyed=True)
    expect_equal("output", result.output, update_count(4) + count_line(4, 4) + CLIENT_GREETING)
    h.expect_installed(files)
    for path in (h.manifest, h.manifest + ".sig", "readme.txt"):
        expect_equal("requests for %s" % path, server.requested(h.root + "/" + path), 1)


def case_a_flood_of_interim_answers_is_refused(h):
    files = h.publish(RELEASE)
    h.run()
    h.publish(dict(RELEASE, **{"readme.txt": b"Release two.\n"}))
    manifest_path = h.root + "/" + h.manifest

    def flood_before_the_manifest(server, connection, path, count):
        if path != manifest_path:
            return None
        connection.sendall(INTERIM_FLOOD)
        return server.file_answer(path)

    started = time.monotonic()
    with serve_scripted(h, answer_for=flood_before_the_manifest):
        result = h.run(answers=b"\n")
    expect_true("the flood took %.1f s" % (time.monotonic() - started), time.monotonic() - started < 30)
    expect_equal("output", result.output,
                 HEADER_BOUND + MANIFEST_FETCH_FAILED % (h.root, h.manifest) + NO_SERVER + CLIENT_GREETING)
    h.expect_installed(files)


# --- one answer too many ---------------------------------------------------

MANY_FILES = {"many/part %02d.dat" % number: (b"%02d" % number) * (number * 37 + 1) for number in range(24)}
SMUGGLED = b"HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\nsmuggled bytes!\n"


def publish_without_hash_tokens(h, files):
    """Publishes |files| with a manifest as earlier publishers wrote it: no
    declarations, so no SHA-256 that a launcher could check."""
    published = h.publish(files)
    with open(h.served(h.manifest), "rb") as source:
        text = zlib.decompress(source.read())
    old_style = b"".join(line + b"\n" for line in text.splitlines() if not line.startswith(b"#torvane-"))
    with open(h.served(h.manifest), "wb") as out:
        out.write(zlib.compress(old_style))
    return published


def case_one_answer_too_many_shifts_no_file_of_a_release_without_hash_tokens(h):
    files = publish_without_hash_tokens(h, MANY_FILES)

    def one_too_many(server, connection, path, count):
        # After the second answer of each connection for the files: the
        # first a connection carries that requests may have gone ahead of.
        if count != 2 or not path.startswith(h.root + "/many/"):
            return None
        return server.file_answer(path) + SMUGGLED

    with serve_scripted(h, answer_for=one_too_many):
        result = h.run()
    expect_equal("output", result.output,
                 update_count(len(files)) + count_line(len(files), len(files)) + CLIENT_GREETING)
    for name, data in files.items():
        expect_equal("%s as installed" % name, h.installed(name), data)


CASES = [
    case_sizes_in_a_manifest_nobody_signed_set_no_room_aside,
    case_a_signed_size_sets_room_aside_and_a_broken_download_gives_back_what_it_did_not_fill,
    case_a_signed_size_that_would_leave_less_than_the_margin_free_sets_nothing_aside,
    case_a_partial_download_planted_as_a_link_is_never_written,
    case_a_partial_download_planted_as_a_second_name_is_never_written,
    case_interim_answers_before_every_final_answer_are_passed_over,
    case_a_flood_of_interim_answers_is_refused,
    case_one_answer_too_many_shifts_no_file_of_a_release_without_hash_tokens,
]

# Room set aside on the disk is a Linux matter: Windows leaves it to NTFS.
LINUX_DISK_CASES = {
    case_sizes_in_a_manifest_nobody_signed_set_no_room_aside,
    case_a_signed_size_sets_room_aside_and_a_broken_download_gives_back_what_it_did_not_fill,
    case_a_signed_size_that_would_leave_less_than_the_margin_free_sets_nothing_aside,
}


def skip_reason(harness, case):
    if case in LINUX_DISK_CASES and (harness.under_wine or os.geteuid() != 0):
        return "needs the Linux build run by root, to give the installation a small disk of its own"
    if case == case_a_partial_download_planted_as_a_link_is_never_written and harness.under_wine:
        # Wine shows a Linux link to a file as the file itself, and makes
        # no Windows links (reparse points) of its own.
        return "needs links that the program can see as links"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--publish", required=True, help="torvane-publish of the same build")
    parser.add_argument("--client", required=True, help="the compiled stand-in game client")
    parser.add_argument("--keyed-launcher", required=True, help="the launcher with the tests' release key")
    parser.add_argument("--release-key", required=True, help="the tests' release key file")
    parser.add_argument("--signer", required=True, help="the manifest_signer helper of the same build")
    parser.add_argument("--emulator", help="what runs the build's programs (wine)")
    parser.add_argument("--update-root", default="/torvane")
    parser.add_argument("--update-manifest", default="manifest.lst.z")
    parser.add_argument("launcher", help="the launcher program")
    options = parser.parse_args()
    harness = Harness(options)
    return run_cases(harness, CASES, lambda case: skip_reason(harness, case), harness.begin, harness.end)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(main())
