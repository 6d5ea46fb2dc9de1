#!/bin/sh
# Runs both programs on the example record file in a scratch folder, answering the prompt from
# standard input as a script would, and shows what they made.
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/morv-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here/rec.bin" "$work/rec.bin"
cd "$work"

show() { printf '\n== %s\n' "$1"; }

# Run as a script would, away from any terminal: with a terminal at hand the programs would also
# clear it and echo the typed name there.
detached() { if command -v setsid >/dev/null; then setsid -w "$@"; else "$@"; fi; }

show 'record file rec.bin'
xxd rec.bin

show 'morvbin, with "rec.bin" typed at the prompt'
printf 'rec.bin\n' | detached "$bin/morvbin" | tr -d '\r'

show 'BINFILES.TXT'
tr -d '\r' < BINFILES.TXT
for f in [0-9A-F][0-9A-F][0-9A-F][0-9A-F]H*.BIN; do
  show "$f"
  xxd "$f"
done

show 'morvhex, with "rec.bin" typed at the prompt'
printf 'rec.bin\n' | detached "$bin/morvhex" | tr -d '\r'

show 'RECHEX.HEX'
tr -d '\r' < RECHEX.HEX
