#!/bin/sh
# make install then make uninstall, as the Makefile runs them, with the same PREFIX and DESTDIR:
# everything installed is there in between, and the prefix is left as it was, down to the files
# and folders of others that were there before (the test fails on a file left behind or one
# taken that install did not put).
# Usage: install_uninstall.sh SOURCE_DIR BINARY_DIR CMAKE
set -eu
source_dir=$1
binary_dir=$2
export CMAKE=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/morv-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# What a folder holds: each entry's type, path and, for a file, its bytes' checksum.
snapshot() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r f; do
    if [ -d "$f" ]; then echo "d $f"; else echo "f $f $(cksum < "$f")"; fi
  done)
}

installed="bin/morvbin bin/morvhex share/man/man1/morvbin.1.gz share/man/man1/morvhex.1.gz
share/doc/morv/copyright share/doc/morv/changelog.gz"

check() {  # check DESTDIR PREFIX WATCHED: install, look, uninstall, compare WATCHED
  root=$1$2
  before=$(snapshot "$3")
  DESTDIR=$1 "$CMAKE" --install "$binary_dir" --prefix "$2" >/dev/null
  for f in $installed; do
    [ -f "$root/$f" ] || { echo "install did not put $root/$f"; exit 1; }
  done
  DESTDIR=$1 sh "$source_dir/packaging/uninstall.sh" "$binary_dir" "$2" >/dev/null
  after=$(snapshot "$3")
  if [ "$before" != "$after" ]; then
    echo "$3 is not as it was after uninstall:"
    printf '%s\n' "$before" > "$work/before"
    printf '%s\n' "$after" > "$work/after"
    diff "$work/before" "$work/after" || true
    exit 1
  fi
}

# A prefix in use: other programs and pages in the same folders, which must stay.
mkdir -p "$work/used/bin" "$work/used/share/man/man1" "$work/used/share/doc/other"
echo other > "$work/used/bin/other"
echo page > "$work/used/share/man/man1/other.1.gz"
echo notice > "$work/used/share/doc/other/copyright"
mkdir "$work/used/share/empty"
check "" "$work/used" "$work/used"

# A fresh prefix under DESTDIR, as a package is staged: nothing of it is left.
mkdir -p "$work/stage/opt/morv"
check "$work/stage" /opt/morv "$work/stage"
echo "install and uninstall leave the prefix as it was"
