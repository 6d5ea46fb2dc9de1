#!/bin/sh
# Runs both programs on the example record file in a scratch folder, answering the prompt from
# standard input as a script would, and explains what they show and make. Needs only POSIX tools.
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/morv-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
cp "$here/rec.bin" "$work/run/rec.bin"
cd "$work/run"

heading() { printf '\n== %s\n' "$1"; }
say() { printf '%s\n' "$@"; }
bytes_of() {  # a file's bytes as upper-case hex pairs on one line
  printf '%s\n' "$(od -An -v -tx1 "$1" | tr 'a-f\n' 'A-F ' | sed 's/  */ /g; s/^ //; s/ $//')"
}
indented() { sed 's/^./    &/'; }  # what the programs show and write, set off from the notes
size_of() { wc -c < "$1" | tr -d ' '; }

# Runs a program with "rec.bin" typed at its prompt and shows its standard output, whose CR LF
# line ends are shown here as plain line ends.
run() {
  status=0
  printf 'rec.bin\n' | "$bin/$1" > "$work/$1.out" || status=$?
  tr -d '\r' < "$work/$1.out" | indented
  say "(exit status $status)"
}

heading "rec.bin, the record file ($(size_of rec.bin) bytes)"
say 'Each record is a length byte L, L again, a word address (high byte first) and' \
    'L - 4 data bytes; a zero byte ends the file. A record whose address does not' \
    'follow on from the record before (two data bytes to the word) starts a segment.' ''
# shellcheck disable=SC2046
set -- $(bytes_of rec.bin)
record=0 previous_address=0 previous_length=0
while [ $# -ge 4 ] && [ "$1" != 00 ]; do
  record=$((record + 1)) length=$((0x$1)) word=$3$4
  address=$((0x$word)) line="$1 $2 $word"
  shift 4
  count=0
  while [ $count -lt $((length - 4)) ] && [ $# -gt 0 ]; do
    line="$line $1" count=$((count + 1))
    shift
  done
  # Compared in half words, so that an odd count of data bytes never follows on.
  if [ $((2 * address)) -eq $((2 * previous_address + previous_length - 4)) ]; then
    what='follows on'
  else
    what='starts a segment'
  fi
  printf '  %-24s record %d: %d data bytes at word %s, %s\n' "$line" $record $count $word "$what"
  previous_address=$address previous_length=$length
done
[ $# -gt 0 ] && printf '  %-24s the end record\n' "$1"

heading 'morvbin, with rec.bin typed at its prompt'
say 'Its standard output, the dialogue as plain text: the banner, the prompt with the' \
    'answer typed, the echo of the answer and, at the end record, the end message.' ''
run morvbin

heading 'BINFILES.TXT, the list of segment files with their counts of data bytes'
tr -d '\r' < BINFILES.TXT | indented
tr -d '\r' < BINFILES.TXT | sed 1d | while read -r name _; do
  heading "$name ($(size_of "$name") bytes)"
  bytes_of "$name" | indented
done
# shellcheck disable=SC2046
set -- $(tr -d '\r' < BINFILES.TXT | tail -n 1)
name=$1 count=$2
say '' "At the end record morvbin writes the last data byte once more behind the last" \
    "segment's data, a closing byte: so $name holds $(size_of "$name") bytes, one more than" \
    "the $count that BINFILES.TXT counts for it."

heading 'morvhex, with rec.bin typed at its prompt'
say 'The same dialogue, and the same end message.' ''
run morvhex

heading 'RECHEX.HEX, the hex listing'
tr -d '\r' < RECHEX.HEX | indented
say '' 'Named by the first three characters typed ("rec") and HEX.HEX: one line per' \
    "record, every byte as two hex digits, and the end record's 00 at the end of the" \
    'last line.'
