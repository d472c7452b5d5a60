#!/bin/bash
# Release store benchmark, in one run on one file system:
#
#   (a) a release of STORE_FILES (default 10000) files totalling STORE_MIB
#       (default 2048) MiB, published into an empty store with
#       `torvane-publish --store`, against `cp -r` of the same tree (and,
#       for what the flush costs, `cp -r` followed by `sync`, since the
#       publisher puts every object on the disk before anything names it);
#   (b) the next release, with STORE_CHANGED_PERCENT (default 1) of the
#       files rewritten at their size, published into that store, against
#       (a): only the changed files are read and written.
#
# RUNS (default 3) rounds, the order of the copy and the publishes
# alternating from round to round; prints the medians and the ratios of the
# same run. The tree is written once, then left alone for a few seconds, as
# an operator's build output is before it is published. Not a test: it fails
# only when something cannot be set up or a publish goes wrong, never on
# timing.
#
# Environment: BUILD_DIR (default build-bench under the source tree), RUNS,
# STORE_FILES, STORE_MIB, STORE_CHANGED_PERCENT, and WORK_DIR (default
# /tmp), where the tree, its copy and the store go: about three times
# STORE_MIB of free space.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/bench_lib.sh
. "$ROOT/bench/bench_lib.sh"

BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
RUNS=${RUNS:-3}
STORE_FILES=${STORE_FILES:-10000}
STORE_MIB=${STORE_MIB:-2048}
STORE_CHANGED_PERCENT=${STORE_CHANGED_PERCENT:-1}
WORK_DIR=${WORK_DIR:-/tmp}
FIRST_TARGET=1.5
SECOND_TARGET=0.2
# Longer than the window in which the publisher reads a file again because
# it was written just before the publish that recorded it.
SETTLE_SECONDS=4

require_tools cmake python3 cp sync

echo "Building torvane-publish in $BUILD_DIR ..."
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j2 --target torvane-publish >/dev/null
PUBLISH=$BUILD_DIR/tools/torvane-publish

WORK=$(mktemp -d "$WORK_DIR/torvane_store_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
TREE=$WORK/tree

# make_release DIR COUNT TOTAL writes COUNT files of random sizes that add
# up to TOTAL bytes into 50 folders under DIR; each file's bytes are its
# own (a number, then pieces of a random pool at random places).
make_release() {
  python3 - "$@" <<'PY'
import os, random, sys
root, count, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(count)
pool = os.urandom(64 << 20)
weights = [rng.random() for _ in range(count)]
scale = total / sum(weights)
sizes = [int(w * scale) for w in weights]
sizes[-1] += total - sum(sizes)
for i, size in enumerate(sizes):
    folder = os.path.join(root, "d%02d" % (i % 50))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as out:
        out.write((b"%d\n" % i)[:size])
        left = size - min(size, len(b"%d\n" % i))
        while left > 0:
            n = min(left, 1 << 20)
            at = rng.randrange(0, len(pool) - n)
            out.write(pool[at:at + n])
            left -= n
PY
}

# change_files DIR PERCENT ROUND rewrites PERCENT % of the files under DIR
# at their size with other bytes (other files each ROUND).
change_files() {
  python3 - "$@" <<'PY'
import os, random, sys
root, percent, round_number = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
names = sorted(os.path.join(d, f) for d, _, files in os.walk(root) for f in files)
rng = random.Random(round_number)
for name in rng.sample(names, max(1, len(names) * percent // 100)):
    size = os.path.getsize(name)
    with open(name, "wb") as out:
        out.write(os.urandom(size))
PY
}

# seconds COMMAND... runs COMMAND and prints its wall time in seconds.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$WORK/last.out" 2>&1 || { cat "$WORK/last.out" >&2; return 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

echo "Writing $STORE_FILES files of $STORE_MIB MiB in all to $TREE ..."
make_release "$TREE" "$STORE_FILES" $((STORE_MIB * 1024 * 1024))
sync
sleep "$SETTLE_SECONDS"

changed_files=$((STORE_FILES * STORE_CHANGED_PERCENT / 100))
: >"$WORK/copy.times"; : >"$WORK/copy_sync.times"; : >"$WORK/first.times"; : >"$WORK/second.times"
for round in $(seq "$RUNS"); do
  copy_once() {
    sync
    local copy flush
    copy=$(seconds cp -r "$TREE" "$WORK/copy")
    flush=$(seconds sync)
    echo "$copy" >>"$WORK/copy.times"
    awk -v a="$copy" -v b="$flush" 'BEGIN { printf "%.3f\n", a + b }' >>"$WORK/copy_sync.times"
    rm -rf "$WORK/copy"
    sync
  }
  publish_twice() {
    sync
    seconds "$PUBLISH" --store "$WORK/store" "$TREE" >>"$WORK/first.times"
    change_files "$TREE" "$STORE_CHANGED_PERCENT" "$round"
    seconds "$PUBLISH" --store "$WORK/store" "$TREE" >>"$WORK/second.times"
    if ! grep -q "store $WORK/store: $changed_files objects written" "$WORK/last.out"; then
      echo "store_bench.sh: the second publish did not write $changed_files objects:" >&2
      cat "$WORK/last.out" >&2
      exit 1
    fi
    rm -rf "$WORK/store"
    sync
  }
  if [ $((round % 2)) = 1 ]; then copy_once; publish_twice; else publish_twice; copy_once; fi
  echo "round $round: cp -r $(tail -1 "$WORK/copy.times") s (with sync $(tail -1 "$WORK/copy_sync.times") s)," \
       "first publish $(tail -1 "$WORK/first.times") s, second $(tail -1 "$WORK/second.times") s"
done

copy=$(median <"$WORK/copy.times")
copy_sync=$(median <"$WORK/copy_sync.times")
first=$(median <"$WORK/first.times")
second=$(median <"$WORK/second.times")
first_ratio=$(ratio "$first" "$copy")
second_ratio=$(ratio "$second" "$first")
echo
echo "Medians of $RUNS rounds, $STORE_FILES files, $STORE_MIB MiB, $changed_files changed:"
echo "  cp -r                        $copy s"
echo "  cp -r, then sync             $copy_sync s"
echo "  first publish (empty store)  $first s"
echo "  second publish               $second s"
echo "  first publish / cp -r        $first_ratio (target <= $FIRST_TARGET: $(verdict "$first_ratio" "$FIRST_TARGET"))"
echo "  first publish / (cp + sync)  $(ratio "$first" "$copy_sync")"
echo "  second / first publish       $second_ratio (target <= $SECOND_TARGET: $(verdict "$second_ratio" "$SECOND_TARGET"))"
