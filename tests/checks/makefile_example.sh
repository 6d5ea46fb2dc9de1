#!/bin/sh
# The README's Makefile (examples/firmware.mk) run for real: it makes every output, a run on other
# data leaves no segment file of the one before, and a failed run leaves no output at all.
# Usage: makefile_example.sh SOURCE_DIR BIN_DIR
set -eu
source_dir=$1
PATH=$2:$PATH
export PATH
work=$(mktemp -d "${TMPDIR:-/tmp}/morv-makefile-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# The README shows the very Makefile that is run here.
awk '/^```make$/ {on = 1; next} on && /^```$/ {exit} on' "$source_dir/README.md" > "$work/shown.mk"
cmp -s "$work/shown.mk" "$source_dir/examples/firmware.mk" ||
  fail "the README's Makefile is not examples/firmware.mk"

cd "$work"
cp "$source_dir/examples/firmware.mk" Makefile
records() { printf "$1" > fw.rec; }  # bytes as printf escapes
contents() { (cd build && find . -type f | LC_ALL=C sort | tr '\n' ' '); }

# Two segments: 0100 and 2000.
records '\10\10\1\0\21\42\63\104\6\6\40\0\252\273\0'
make -s || fail "make failed on a sound record file"
[ "$(contents)" = "./fw.hex ./fw/0100H.BIN ./fw/2000H.BIN ./fw/BINFILES.TXT " ] || fail "made: $(contents)"
[ "$(tr -d '\r' < build/fw.hex)" = "$(printf '0808010011223344\n06062000AABB00')" ] || fail "the listing differs"

# One segment now: the segment 2000 of the run before must not stay.
records '\10\10\1\0\21\42\63\104\0'
make -s -B || fail "make failed on the second record file"
[ "$(contents)" = "./fw.hex ./fw/0100H.BIN ./fw/BINFILES.TXT " ] || fail "after new data: $(contents)"

# Cut inside a record: both programs fail, and neither leaves a file.
records '\10\10\1\0\21\42'
if make -s -B -k 2>"$work/err"; then fail "make succeeded on a damaged record file"; fi
grep -q 'morvbin: fw.rec: Record file ends inside a record' "$work/err" || fail "morvbin said: $(cat "$work/err")"
[ "$(contents)" = "" ] || fail "a failed run left: $(contents)"
echo "the Makefile example makes every output and leaves none stale"
