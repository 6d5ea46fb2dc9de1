#!/bin/sh
# Instructions per byte of record file for both programs, and where they go.
#
#   sh bench/profile.sh BIN_DIR [SIZE]
#
# Runs morvhex and morvbin under valgrind's callgrind on a record file of SIZE bytes (1 MiB by
# default) of 250-byte records, prints each program's instructions per byte of the file and the
# functions that take the most of them (callgrind_annotate, inclusive and exclusive). Hardware
# counters are not to be had on every machine; instruction counts do not vary from run to run.
# Programs built with -g give a profile by line too: MORV_PROFILE_LINES=1 prints it.
# MORV_PROFILE_KEEP=DIR keeps the callgrind files in DIR. MORV_PROFILE_PERF=1 adds where the wall
# time goes on a 16 MiB record file (perf record -e cpu-clock, which needs no hardware counters),
# by program, library and kernel, and by function.
set -eu
export LC_ALL=C

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: sh bench/profile.sh BIN_DIR [SIZE]" >&2
  exit 2
fi
if [ -z "${MORV_BENCH_DETACHED:-}" ] && command -v setsid >/dev/null 2>&1; then
  MORV_BENCH_DETACHED=1 exec setsid -w sh "$0" "$@"
fi
bin=$(cd "$1" && pwd)
size=${2:-1048576}
here=$(cd "$(dirname "$0")" && pwd)
for tool in valgrind callgrind_annotate python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "profile.sh: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morv-profile.XXXXXX")
trap 'cd /; rm -rf "$work"' EXIT
python3 "$here/make_records.py" contiguous "$work/rec.bin" --size "$size"
bytes=$(wc -c < "$work/rec.bin" | tr -d ' ')
echo "== record file: $bytes bytes"

for program in morvhex morvbin; do
  run="$work/$program"
  mkdir "$run"
  ln "$work/rec.bin" "$run/REC.BIN"
  (cd "$run" && printf 'REC.BIN\n' |
     valgrind --tool=callgrind --callgrind-out-file="$work/$program.out" "$bin/$program" \
       > out.txt 2> valgrind.txt) || { cat "$run/valgrind.txt" >&2; exit 1; }
  grep -q 'End of File Reached' "$run/out.txt" || { echo "profile.sh: $program did not finish" >&2; exit 1; }
  total=$(callgrind_annotate "$work/$program.out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  echo
  echo "== $program: $total instructions, $(python3 -c "print('%.1f' % ($total / $bytes))") a byte"
  echo "-- exclusive"
  callgrind_annotate --auto=no --threshold=98 "$work/$program.out" | sed -n '/^Ir/,$p' | sed '1,2d' | head -n 25
  echo "-- inclusive"
  callgrind_annotate --auto=no --inclusive=yes --threshold=99 "$work/$program.out" | sed -n '/^Ir/,$p' | sed '1,2d' | head -n 25
  if [ -n "${MORV_PROFILE_LINES:-}" ]; then
    echo "-- by line"
    callgrind_annotate --auto=yes --show-percs=no "$work/$program.out" 2>/dev/null | grep -v '^ *\. ' | head -n 400
  fi
done
if [ -n "${MORV_PROFILE_KEEP:-}" ]; then
  mkdir -p "$MORV_PROFILE_KEEP"
  cp "$work"/*.out "$MORV_PROFILE_KEEP"/
fi

if [ -n "${MORV_PROFILE_PERF:-}" ]; then
  command -v perf >/dev/null 2>&1 || { echo "profile.sh: perf is needed" >&2; exit 2; }
  python3 "$here/make_records.py" contiguous "$work/big.bin"
  for program in morvhex morvbin; do
    run="$work/$program-perf"
    mkdir "$run"
    ln "$work/big.bin" "$run/BIG.BIN"
    (cd "$run" && printf 'BIG.BIN\n' |
       perf record -q -e cpu-clock -F 20000 -o "$work/$program.perf" "$bin/$program" > out.txt 2> perf.txt) ||
      { cat "$run/perf.txt" >&2; exit 1; }
    echo
    echo "== $program on a 16 MiB record file: wall-time samples"
    perf report -i "$work/$program.perf" --stdio --sort dso 2>/dev/null | grep -v '^#' | grep -v '^$' | head -n 5
    perf report -i "$work/$program.perf" --stdio --sort sym 2>/dev/null | grep -v '^#' | grep -v '^$' | head -n 15
  done
fi
