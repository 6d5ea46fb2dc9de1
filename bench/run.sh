#!/bin/sh
# Times the two programs against the standard tools on the same record files, measures their peak
# memory, checks the figures against their goals, then runs the micro-benchmarks.
#
#   sh bench/run.sh BIN_DIR BENCH_PROGRAM
#
# BIN_DIR holds morvbin and morvhex; BENCH_PROGRAM is the built morv_bench. Nothing is built here.
# Every run of a program starts in a fresh, empty folder holding only links to record files, so
# that each run creates its output files anew. Peak memory is also taken on the record file that
# makes the most segment files there can be (131072). Timings use hyperfine when it is installed, else
# interleaved runs of each command, of which the median counts.
#
# Environment: MORV_BENCH_RUNS (runs per command, 5 by default), MORV_BENCH_NO_HYPERFINE=1 (time
# with the plain loop even where hyperfine is installed), MORV_BENCH_NO_GNU_TIME=1 (peak memory
# through the python3 wrapper even where GNU time is installed), MORV_BENCH_ARGS (passed to
# BENCH_PROGRAM).
# The exit status is 1 when a figure misses its goal or a program does not run to its end.
set -eu
export LC_ALL=C

usage() {
  echo "usage: sh bench/run.sh BIN_DIR BENCH_PROGRAM" >&2
  exit 2
}
[ $# -eq 2 ] || usage

# Both programs draw on the controlling terminal, when there is one, even with their standard
# output redirected: run everything in a session of its own, away from any terminal.
if [ -z "${MORV_BENCH_DETACHED:-}" ] && command -v setsid >/dev/null 2>&1; then
  MORV_BENCH_DETACHED=1 exec setsid -w sh "$0" "$@"
fi

bin=$(cd "$1" && pwd)
bench_dir=$(cd "$(dirname "$2")" && pwd)
bench="$bench_dir/$(basename "$2")"
here=$(cd "$(dirname "$0")" && pwd)
runs=${MORV_BENCH_RUNS:-5}
for program in "$bin/morvbin" "$bin/morvhex" "$bench"; do
  [ -x "$program" ] || { echo "run.sh: $program is missing; build it first" >&2; exit 2; }
done
for tool in python3 xxd; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run.sh: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morv-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
data="$work/data"
run="$work/run"
mkdir "$data"

echo "== record files"
python3 "$here/make_records.py" contiguous "$data/big.rec"
python3 "$here/make_records.py" segments 6000 "$data/seg6000.rec"
python3 "$here/make_records.py" segments 60000 "$data/seg60000.rec"
# The most segment files a record file can make: every four-digit address as ...H and ...H2.
python3 "$here/make_records.py" segments 131072 "$data/pairs.rec" --twice
for f in big seg6000 seg60000 pairs; do
  printf '%s.REC\n' "$(echo "$f" | tr '[:lower:]' '[:upper:]')" > "$data/$f.answer"
  printf '  %-14s %10s bytes\n' "$f.rec" "$(wc -c < "$data/$f.rec" | tr -d ' ')"
done

# fresh NAME...: an empty run folder holding NAME.REC, a link to the record file NAME.rec, for each
# NAME given.
printf "run='%s'\ndata='%s'\n" "$run" "$data" > "$work/fresh"
cat >> "$work/fresh" <<'EOF'
rm -rf "$run" && mkdir "$run" || exit 1
for name; do
  typed=$(echo "$name" | tr '[:lower:]' '[:upper:]').REC
  ln "$data/$name.rec" "$run/$typed" 2>/dev/null || cp "$data/$name.rec" "$run/$typed" || exit 1
done
EOF

# One command line per measured command, run in the run folder.
cmd_morvhex() { echo "cd '$run' && '$bin/morvhex' < '$data/$1.answer' > /dev/null"; }
cmd_morvbin() { echo "cd '$run' && '$bin/morvbin' < '$data/$1.answer' > /dev/null"; }
cmd_xxd() { echo "cd '$run' && xxd -p -u '$data/$1.rec' > /dev/null"; }
cmd_cp() { echo "cd '$run' && cp '$data/$1.rec' copy"; }

# A stand-in for GNU time and for a clock: runs one shell command line, prints its wall time in
# seconds and the peak resident size of what it ran, in KiB. A child counts the size of the process
# it was spawned from until it runs its own program, so the peak never reads below this wrapper's
# own size; hence a lean interpreter (-S -E) and posix_spawn.
cat > "$work/clock.py" <<'EOF'
import os, resource, sys, time
start = time.perf_counter()
pid = os.posix_spawn("/bin/sh", ["sh", "-c", sys.argv[1]], os.environ)
_, status = os.waitpid(pid, 0)
elapsed = time.perf_counter() - start
print("%.6f %d" % (elapsed, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status))
EOF
clock() { python3 -S -E "$work/clock.py" "$1"; }

# --- The programs run to their end --------------------------------------------------------------

failures=0
fail() {
  echo "run.sh: $*" >&2
  failures=$((failures + 1))
}

echo "== checking that each run goes to its end"
sh "$work/fresh" big
(cd "$run" && "$bin/morvhex" < "$data/big.answer" > "$work/out.txt")
if ! grep -q 'End of File Reached' "$work/out.txt" || [ ! -s "$run/BIGHEX.HEX" ]; then
  fail "morvhex did not list big.rec: $(tr -d '\r' < "$work/out.txt" | tail -n 3)"
fi
for n in 6000 60000; do
  sh "$work/fresh" "seg$n"
  (cd "$run" && "$bin/morvbin" < "$data/seg$n.answer" > "$work/out.txt")
  made=$(find "$run" -name '*H.BIN' -o -name '*H2.BIN' | wc -l | tr -d ' ')
  if ! grep -q 'End of File Reached' "$work/out.txt" || [ "$made" -ne "$n" ]; then
    fail "morvbin made $made segment files of seg$n.rec, not $n"
  fi
done
sh "$work/fresh" big
(cd "$run" && "$bin/morvbin" < "$data/big.answer" > "$work/out.txt")
if ! grep -q 'End of File Reached' "$work/out.txt"; then fail "morvbin did not split big.rec"; fi
[ "$failures" -eq 0 ] || exit 1

# --- Timings ------------------------------------------------------------------------------------

use_hyperfine=no
if command -v hyperfine >/dev/null 2>&1 && [ -z "${MORV_BENCH_NO_HYPERFINE:-}" ]; then
  use_hyperfine=yes
fi

# median FILE: the middle one of the numbers in FILE, one a line.
median() {
  count=$(wc -l < "$1")
  sort -n "$1" | sed -n "$(((count + 1) / 2))p"
}

# compare LABEL "RECORDS..." CMD_A CMD_B: sets time_a and time_b, each command's median time in
# seconds. Each run has a fresh run folder holding the links to RECORDS.
compare() {
  label=$1 records=$2 a=$3 b=$4
  echo "== $label"
  if [ "$use_hyperfine" = yes ]; then
    json="$work/$label.json"
    hyperfine --warmup 2 --min-runs "$runs" --export-json "$json" --style basic \
      --prepare "sh '$work/fresh' $records" "$a" "$b"
    # shellcheck disable=SC2046
    set -- $(python3 -c 'import json, sys
results = json.load(open(sys.argv[1]))["results"]
print(" ".join("%.6f" % r["median"] for r in results))' "$json")
    time_a=$1 time_b=$2
  else
    : > "$work/a.times"
    : > "$work/b.times"
    i=0
    while [ "$i" -le "$runs" ]; do  # run 0 warms up
      # shellcheck disable=SC2086
      sh "$work/fresh" $records
      ta=$(clock "$a" | cut -d' ' -f1)
      # shellcheck disable=SC2086
      sh "$work/fresh" $records
      tb=$(clock "$b" | cut -d' ' -f1)
      if [ "$i" -gt 0 ]; then
        echo "$ta" >> "$work/a.times"
        echo "$tb" >> "$work/b.times"
      fi
      i=$((i + 1))
    done
    time_a=$(median "$work/a.times")
    time_b=$(median "$work/b.times")
    printf '  %s\n    median of %s runs: %s s\n  %s\n    median of %s runs: %s s\n' \
      "$a" "$runs" "$time_a" "$b" "$runs" "$time_b"
  fi
}

compare hex big "$(cmd_morvhex big)" "$(cmd_xxd big)"
hex_time=$time_a xxd_time=$time_b
compare split big "$(cmd_morvbin big)" "$(cmd_cp big)"
split_time=$time_a cp_time=$time_b
compare segments "seg60000 seg6000" "$(cmd_morvbin seg60000)" "$(cmd_morvbin seg6000)"
many_time=$time_a few_time=$time_b

# --- Peak memory --------------------------------------------------------------------------------

# peak_of PROGRAM RECORDS: the peak resident size of one run, in KiB.
if [ -z "${MORV_BENCH_NO_GNU_TIME:-}" ] && /usr/bin/time -f %M -o "$work/mem" true 2>/dev/null; then
  memory_tool="GNU time"
  peak_of() {
    (cd "$run" && /usr/bin/time -f %M -o "$work/mem" "$bin/$1" < "$data/$2.answer" > /dev/null)
    tail -n 1 "$work/mem"
  }
else
  # Below the 16 MiB goal the wrapper's own size changes no verdict: it only hides smaller peaks.
  memory_tool="getrusage of the children; a peak reads at least $(clock true | cut -d' ' -f2) KiB, the wrapper's size"
  peak_of() { clock "$(cmd_"$1" "$2")" | cut -d' ' -f2; }
fi
echo "== peak memory ($memory_tool)"
peak=0
for job in "morvhex big" "morvbin big" "morvbin seg60000" "morvbin pairs"; do
  # shellcheck disable=SC2086
  set -- $job
  sh "$work/fresh" "$2"
  kib=$(peak_of "$1" "$2")
  printf '  %-8s %-13s %8s KiB\n' "$1" "$2.rec" "$kib"
  if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
done
made=$(find "$run" -name '*H.BIN' -o -name '*H2.BIN' | wc -l | tr -d ' ')
[ "$made" -eq 131072 ] || fail "morvbin made $made segment files of pairs.rec, not 131072"

# --- Figures against their goals ----------------------------------------------------------------

verdict() {  # verdict VALUE OPERATOR LIMIT: PASS or FAIL
  python3 -c 'import sys
v, op, limit = float(sys.argv[1]), sys.argv[2], float(sys.argv[3])
print("PASS" if (v <= limit if op == "<=" else v < limit) else "FAIL")' "$1" "$2" "$3"
}
ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }

hex_ratio=$(ratio "$hex_time" "$xxd_time")
split_ratio=$(ratio "$split_time" "$cp_time")
segment_ratio=$(ratio "$many_time" "$few_time")

echo
echo "== figures"
printf '  median times: morvhex %s s, xxd %s s; morvbin %s s, cp %s s;\n' \
  "$hex_time" "$xxd_time" "$split_time" "$cp_time"
printf '                morvbin on 60000 segments %s s, on 6000 segments %s s\n' "$many_time" "$few_time"
printf '  %-34s %10s  %-12s %s\n' figure measured goal result
line() {
  result=$(verdict "$2" "$3" "$4")
  [ "$result" = PASS ] || failures=$((failures + 1))
  printf '  %-34s %10s  %-12s %s\n' "$1" "$2$5" "$3 $4$5" "$result"
}
line "morvhex / xxd -p -u (16 MiB)" "$hex_ratio" "<=" 0.5 ""
line "morvbin / cp (16 MiB)" "$split_ratio" "<=" 10 ""
line "peak memory (largest of four)" "$peak" "<" 16384 " KiB"
line "morvbin 60000 / 6000 segments" "$segment_ratio" "<=" 15 ""

# --- Micro-benchmarks ---------------------------------------------------------------------------

echo
echo "== micro-benchmarks"
# shellcheck disable=SC2086
TMPDIR="$work" "$bench" ${MORV_BENCH_ARGS:-} || failures=$((failures + 1))

[ "$failures" -eq 0 ]
