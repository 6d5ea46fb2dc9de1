#!/bin/sh
# Removes what `make install` puts under DESTDIR and PREFIX: the same install is staged in a scratch
# folder, and each file it holds is removed from the real place, then each of its folders that is
# left empty there, deepest first. Files that install does not put are never touched.
# Usage: uninstall.sh BUILD PREFIX (DESTDIR from the environment, as make install takes it).
set -eu
build=$1
prefix=$2
stage=$(mktemp -d "${TMPDIR:-/tmp}/morv-uninstall.XXXXXX")
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null
target=${DESTDIR:-}
cd "$stage"
find . ! -type d | while IFS= read -r f; do
  rel=${f#./}
  if [ -e "$target/$rel" ] || [ -L "$target/$rel" ]; then
    rm -f "$target/$rel"
    printf -- '-- Removed: %s\n' "$target/$rel"
  fi
done
# Folders deepest first; the prefix itself and the folders above it stay.
find . -mindepth 1 -type d | sort -r | while IFS= read -r d; do
  rel=${d#./}
  case "/$rel/" in "$prefix/"*) ;; *) continue ;; esac
  [ "/$rel" = "$prefix" ] && continue
  rmdir "$target/$rel" 2>/dev/null || true
done
