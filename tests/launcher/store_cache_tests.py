#!/usr/bin/env python3
"""Whole-program tests of release stores behind a real cache.

Usage:
  store_cache_tests.py --publish PATH --keyed-launcher PATH --client PATH
                       --release-key KEYFILE [--update-root ROOT]
                       [--update-manifest NAME]

varnish listens on 127.0.0.1:80 in front of nginx on 127.0.0.1:8080, the
origin, which sends the cache headers that the README gives operators:
objects may be kept for ever, the manifest, its signature and the files by
name must be asked for again each time. This runs in a private network
namespace (scripts/in_netns.sh) where port 80 is free. Releases are
published with torvane-publish --store and signed with KEYFILE; the keyed
launcher (built with its public half) updates one installation after each.

One case plays an operator who publishes by name, in place, behind a cache
that keeps files for an hour: the cache then serves a changed file's old
bytes beside the new manifest, which the launcher refuses. It shows that
the cache of these tests really caches.
"""

import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

from launcher_test_kit import CLIENT_GREETING, CaseFailure, count_line, expect_equal, expect_true, run_cases

CLIENT = "BRUXclient.exe"
CACHE_PORT = 80
ORIGIN_PORT = 8080
RUN_TIMEOUT_S = 60
START_TIMEOUT_S = 20
LOG_WAIT_S = 3
NGINX = "/usr/sbin/nginx"
VARNISHD = "/usr/sbin/varnishd"
# The cache's memory: far more than the releases of these tests.
CACHE_MEMORY = "64m"
BIG_SIZE = 8 * 1024 * 1024
FAILURE_MARKS = ("Unable to update", "failed verification", "cannot be verified", "Error", "refused")

MANIFEST_HEADER = (b"# This is an automatically generated file - do not modify\n"
                   b"# It contains a list of the files currently managed by the\n"
                   b"# updater.  Changing or deleting it may cause your next\n"
                   b"# update to download far more things than it needs.\n"
                   b"\n")


def wait_for_port(port, process, what):
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline:
        probe = subprocess.run(["curl", "-s", "-o", "/dev/null", "http://127.0.0.1:%d/" % port])
        if probe.returncode == 0:
            return
        if process.poll() is not None:
            break
        time.sleep(0.05)
    raise CaseFailure("%s did not start on 127.0.0.1:%d" % (what, port))


def stop(process):
    if process is not None and process.poll() is None:
        process.terminate()
        process.wait()


class Origin:
    """nginx on 127.0.0.1:8080 serving WORK/docroot with the README's cache
    headers for a store at |root|, or, with |by_name_for| seconds, every
    file of |root| cacheable that long, as an operator who publishes by name
    set it up. Its access log counts what reached the origin."""

    def __init__(self, work, root, manifest, by_name_for=None):
        self.work = work
        self.docroot = os.path.join(work, "docroot")
        self.log = os.path.join(work, "origin.log")
        os.makedirs(self.docroot)
        if by_name_for is None:
            # The README's server block.
            locations = ("location %s/ { add_header Cache-Control \"no-cache\"; }\n"
                         "location %s/objects/ { add_header Cache-Control \"public, max-age=31536000, immutable\"; }\n"
                         "location %s/.torvane-store/ { return 404; }\n"
                         % (root, root, root))
        else:
            locations = ("location = %s/%s { add_header Cache-Control \"no-cache\"; }\n"
                         "location = %s/%s.sig { add_header Cache-Control \"no-cache\"; }\n"
                         "location %s/ { add_header Cache-Control \"max-age=%d\"; }\n"
                         % (root, manifest, root, manifest, root, by_name_for))
        user = "user root;\n" if os.geteuid() == 0 else ""
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as out:
            out.write("daemon off;\nmaster_process on;\nworker_processes 1;\n%s"
                      "pid %s/nginx.pid;\nerror_log %s/error.log warn;\n"
                      "events { worker_connections 256; }\n"
                      "http {\n  log_format origin '$request $status';\n  access_log %s origin;\n"
                      "  client_body_temp_path %s/cb;\n  proxy_temp_path %s/px;\n"
                      "  fastcgi_temp_path %s/fc;\n  uwsgi_temp_path %s/uw;\n  scgi_temp_path %s/sc;\n"
                      "  default_type application/octet-stream;\n"
                      "  server {\n    listen 127.0.0.1:%d;\n    root %s;\n%s  }\n}\n"
                      % ((user, work, work, self.log) + (work,) * 5 + (ORIGIN_PORT, self.docroot, locations)))
        self.process = subprocess.Popen([NGINX, "-p", work + "/", "-c", conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(ORIGIN_PORT, self.process, "nginx")

    def sent(self, prefix):
        """path -> how many times the origin answered a GET for it with 200,
        for the paths that start with |prefix|."""
        counts = {}
        if os.path.exists(self.log):
            with open(self.log) as source:
                for line in source:
                    parts = line.split()
                    if len(parts) >= 4 and parts[0] == "GET" and parts[1].startswith(prefix) and parts[3] == "200":
                        counts[parts[1]] = counts.get(parts[1], 0) + 1
        return counts


class Cache:
    """varnish on 127.0.0.1:80 in front of the origin, with nothing but the
    built-in rules: what the origin's headers allow is kept that long."""

    def __init__(self, work):
        vcl = os.path.join(work, "cache.vcl")
        with open(vcl, "w") as out:
            out.write("vcl 4.1;\nbackend origin { .host = \"127.0.0.1\"; .port = \"%d\"; }\n" % ORIGIN_PORT)
        self.output = open(os.path.join(work, "varnish.out"), "w")
        self.process = subprocess.Popen([VARNISHD, "-F", "-j", "none", "-a", "127.0.0.1:%d" % CACHE_PORT,
                                         "-f", vcl, "-n", os.path.join(work, "varnish"), "-s",
                                         "malloc," + CACHE_MEMORY],
                                        stdout=self.output, stderr=subprocess.STDOUT)
        wait_for_port(CACHE_PORT, self.process, "varnish")


class Harness:
    def __init__(self, options):
        self.publish_program = os.path.abspath(options.publish)
        self.launcher = os.path.abspath(options.keyed_launcher)
        self.client_program = os.path.abspath(options.client)
        self.release_key = os.path.abspath(options.release_key)
        self.root = options.update_root
        self.manifest = options.update_manifest
        self.work = None
        self.origin = None
        self.cache = None

    def begin(self):
        self.work = tempfile.mkdtemp(prefix="torvane-store-cache-tests-")
        os.chmod(self.work, 0o755)

    def end(self):
        for server in (self.cache, self.origin):
            if server is not None:
                stop(server.process)
        if self.cache is not None:
            self.cache.output.close()
        self.cache = self.origin = None
        shutil.rmtree(self.work, ignore_errors=True)

    def serve(self, by_name_for=None):
        self.origin = Origin(os.path.join(self.work, "origin"), self.root, self.manifest, by_name_for)
        self.cache = Cache(self.work)

    def served(self):
        return os.path.join(self.origin.docroot, self.root.lstrip("/"))

    def new_installation(self, name):
        game = os.path.join(self.work, name)
        os.mkdir(game)
        with open(os.path.join(game, "update_manifest.lst"), "wb") as out:
            out.write(MANIFEST_HEADER)
        return game

    def write_source(self, directory, files):
        """Makes |directory| hold exactly |files| (name -> bytes) and the
        client; returns the files with the client."""
        shutil.rmtree(directory, ignore_errors=True)
        with open(self.client_program, "rb") as client:
            files = dict(files, **{CLIENT: client.read()})
        for name, data in files.items():
            path = os.path.join(directory, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
        return files

    def publish(self, files, serial, store=True):
        """Publishes |files| as signed release |serial|: into the store the
        origin serves, or by name in place there. Returns the files with
        the client."""
        if store:
            source = os.path.join(self.work, "source")
            files = self.write_source(source, files)
            arguments = ["--store", self.served(), source]
        else:
            files = self.write_source(self.served(), files)
            arguments = [self.served()]
        completed = subprocess.run([self.publish_program, "--manifest", self.manifest, "--serial", str(serial),
                                    "--sign", self.release_key] + arguments,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT_S)
        expect_equal("torvane-publish exit code (%r)" % completed.stdout, completed.returncode, 0)
        return files

    def run(self, game):
        completed = subprocess.run([self.launcher], cwd=game, input=b"\n\n\n", stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT_S)
        return completed.stdout.decode("latin-1")

    @staticmethod
    def installed(game, name):
        path = os.path.join(game, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as source:
            return source.read()

    def expect_installed(self, what, game, files):
        for name, data in files.items():
            expect_true("%s: %s is not installed as published" % (what, name), self.installed(game, name) == data)

    def wait_for_origin_log(self, prefix, requests):
        """nginx logs a request after its answer: waits a little until
        |requests| answers for paths under |prefix| are logged."""
        deadline = time.monotonic() + LOG_WAIT_S
        while sum(self.origin.sent(prefix).values()) < requests and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.origin.sent(prefix)


def update_count(count):
    return "One file to update.\n" if count == 1 else "%d files to update.\n" % count


def changed_in_the_middle(data, position):
    return data[:position] + bytes([data[position] ^ 0x5a]) + data[position + 1:]


def releases():
    """Three releases: same-size changes, a removed file, an added one, and
    a large file changed in its middle each time."""
    big = hashlib.sha256(b"big").digest() * (BIG_SIZE // 32)
    first = {
        "readme.txt": b"Welcome to Torvane, release one.\n",
        "data/maps/level 1.map": bytes(range(256)) * 400,
        "data/maps/level 2.map": b"level two " * 3000,
        "data/sounds/bell.wav": b"\x00\x01ding" * 999,
        "data/old.dat": b"dropped in release two",
        "big.bin": big,
    }
    second = dict(first)
    second["readme.txt"] = b"Welcome to Torvane, release two.\n"
    second["data/maps/level 1.map"] = bytes(range(255, -1, -1)) * 400
    del second["data/old.dat"]
    second["data/new.dat"] = b"added in release two"
    second["big.bin"] = changed_in_the_middle(big, BIG_SIZE // 2)
    third = dict(second)
    third["data/sounds/bell.wav"] = b"\x00\x02dong" * 999
    del third["data/maps/level 2.map"]
    third["data/newer.dat"] = b"added in release three"
    third["big.bin"] = changed_in_the_middle(second["big.bin"], BIG_SIZE // 2 + 4096)
    return [first, second, third]


def objects_named(h):
    with open(os.path.join(h.served(), h.manifest), "rb") as source:
        text = zlib.decompress(source.read()).decode("latin-1")
    hashes = set()
    for line in text.splitlines():
        if line and not line.startswith("#"):
            token = line.split(" ", 1)[0]
            hashes.add("%s/objects/%s/%s" % (h.root, token[:2], token))
    return hashes


# --- cases -------------------------------------------------------------------

def case_three_signed_store_releases_install_through_the_cache_with_each_object_sent_once(h):
    h.serve()
    game = h.new_installation("game")
    installed_before = {}
    requested = set()
    for serial, files in enumerate(releases(), start=1):
        files = h.publish(files, serial)
        changed = [name for name, data in files.items() if installed_before.get(name) != data]
        output = h.run(game)
        expect_equal("release %d output" % serial, output,
                     update_count(len(changed)) + count_line(len(changed), len(changed)) + CLIENT_GREETING)
        expect_true("release %d: a failure line in:\n%s" % (serial, output),
                    not any(mark in output for mark in FAILURE_MARKS))
        h.expect_installed("release %d" % serial, game, files)
        installed_before = dict(installed_before, **files)
        requested |= objects_named(h)
    # A second player installs the third release whole: every object comes
    # from the cache.
    newcomer = h.new_installation("newcomer")
    output = h.run(newcomer)
    expect_equal("newcomer output", output, update_count(len(files)) + count_line(len(files), len(files)) +
                 CLIENT_GREETING)
    h.expect_installed("newcomer", newcomer, files)
    sent = h.wait_for_origin_log(h.root + "/objects/", len(requested))
    expect_equal("objects the origin sent", set(sent), requested)
    expect_equal("objects the origin sent more than once",
                 sorted(path for path, count in sent.items() if count > 1), [])
    expect_equal("files the origin sent by name", h.origin.sent(h.root + "/data/"), {})


def case_by_name_a_cache_serves_old_bytes_beside_the_new_manifest(h):
    h.serve(by_name_for=3600)
    game = h.new_installation("game")
    first, second = releases()[0], releases()[1]
    h.publish(first, 1, store=False)
    output = h.run(game)
    expect_true("release one installs by name:\n" + output, output.endswith(CLIENT_GREETING))
    h.publish(second, 2, store=False)
    output = h.run(game)
    expect_true("the cache kept the old readme:\n" + output,
                "File 'readme.txt' failed verification: its SHA-256 differs from the published one." in output)


CASES = [
    case_three_signed_store_releases_install_through_the_cache_with_each_object_sent_once,
    case_by_name_a_cache_serves_old_bytes_beside_the_new_manifest,
]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--publish", required=True, help="torvane-publish of the same build")
    parser.add_argument("--keyed-launcher", required=True, help="the launcher with the tests' release key")
    parser.add_argument("--client", required=True, help="the compiled stand-in game client")
    parser.add_argument("--release-key", required=True, help="the tests' release key file")
    parser.add_argument("--update-root", default="/torvane")
    parser.add_argument("--update-manifest", default="manifest.lst.z")
    options = parser.parse_args()
    harness = Harness(options)
    return run_cases(harness, CASES, lambda case: None, harness.begin, harness.end)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(main())
