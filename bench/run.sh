#!/bin/sh
# Times the two programs against the tools a user would run instead, on the same data, measures
# their peak memory, checks the figures against their goals, then runs the micro-benchmarks.
#
#   sh bench/run.sh BIN_DIR BENCH_PROGRAM
#
# BIN_DIR holds morvbin and morvhex; BENCH_PROGRAM is the built morv_bench, with segments_floor and
# hex_floor beside it. Nothing is built here.
#
# The peers: xxd -p -u writing its listing to a file, as morvhex does; objcopy -I ihex -O binary on
# the same data as Intel HEX (linear addresses, the same 250-byte records), which is what one would
# run instead of morvbin; cp of the record file, the page-cache floor (it copies inside the kernel);
# and the C floors, plain loops that make the same files with 1 MiB reads and writes:
# segments_floor (bench/segments_floor.cpp; an open and a close a segment file, its bytes written as
# they come) for morvbin, on the big file as on many segments, and hex_floor (bench/hex_floor.cpp)
# for morvhex. Each figure against a peer is shown beside the floor's against the same peer.
# The timed commands run once each per round, in interleaved rounds whose medians count
# (bench/timing.py): each run in a fresh folder holding only links to its input, its standard input
# a pipe, its standard output a file there, with no terminal. Peak memory is taken with GNU time,
# also on the record file that makes the most segment files there can be (131072). Where valgrind
# is installed, callgrind counts each program's instructions per byte of a 1 MiB record file.
#
# Environment: MORV_BENCH_CPUS (the cores everything runs pinned to, by taskset; "0,1" by default,
# empty for none), MORV_BENCH_RUNS (timed rounds, 7 by default), MORV_BENCH_NO_SYNC=1 (no sync before
# each timed run), MORV_BENCH_NO_GNU_TIME=1 (peak memory through a python3 wrapper even where GNU
# time is installed), MORV_BENCH_NO_MICRO=1 (no micro-benchmarks), MORV_BENCH_ARGS (passed to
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
# Pinned to two cores, so that the figures do not depend on how many the machine has.
cpus=${MORV_BENCH_CPUS-0,1}
if [ -n "$cpus" ] && [ -z "${MORV_BENCH_PINNED:-}" ] && command -v taskset >/dev/null 2>&1; then
  MORV_BENCH_PINNED=1 exec taskset -c "$cpus" sh "$0" "$@"
fi

bin=$(cd "$1" && pwd)
bench_dir=$(cd "$(dirname "$2")" && pwd)
bench="$bench_dir/$(basename "$2")"
floor="$bench_dir/segments_floor"
hex_floor="$bench_dir/hex_floor"
here=$(cd "$(dirname "$0")" && pwd)
runs=${MORV_BENCH_RUNS:-7}
for program in "$bin/morvbin" "$bin/morvhex" "$bench" "$floor" "$hex_floor"; do
  [ -x "$program" ] || { echo "run.sh: $program is missing; build it first" >&2; exit 2; }
done
for tool in python3 xxd objcopy; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run.sh: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morv-bench.XXXXXX")
trap 'cd /; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
data="$work/data"
run="$work/run"
mkdir "$data"

echo "== input files"
python3 "$here/make_records.py" contiguous "$data/big.rec"
python3 "$here/make_records.py" ihex "$data/big.rec" "$data/big.hex"
python3 "$here/make_records.py" segments 6000 "$data/seg6000.rec"
python3 "$here/make_records.py" segments 60000 "$data/seg60000.rec"
# The most segment files a record file can make: every four-digit address as ...H and ...H2.
python3 "$here/make_records.py" segments 131072 "$data/pairs.rec" --twice
for f in big seg6000 seg60000 pairs; do
  printf '%s.REC\n' "$(echo "$f" | tr '[:lower:]' '[:upper:]')" > "$data/$f.answer"
done
for f in big.rec big.hex seg6000.rec seg60000.rec pairs.rec; do
  printf '  %-14s %10s bytes\n' "$f" "$(wc -c < "$data/$f" | tr -d ' ')"
done

# fresh FILE...: an empty run folder, made current, holding links to the FILEs of the data folder
# under their names in upper case.
fresh() {
  cd /
  rm -rf "$run"
  mkdir "$run"
  for file; do
    upper=$(echo "$file" | tr '[:lower:]' '[:upper:]')
    ln "$data/$file" "$run/$upper" 2>/dev/null || cp "$data/$file" "$run/$upper"
  done
  cd "$run"
}

# --- Each program does its work, the same work as its peer ---------------------------------------

failures=0
fail() {
  echo "run.sh: $*" >&2
  failures=$((failures + 1))
}

echo "== checking that each run goes to its end and writes what its peer writes"
fresh big.rec
"$bin/morvhex" < "$data/big.answer" > "$work/out.txt"
xxd -p -u BIG.REC | tr -d '\n' > "$work/xxd.txt"
if ! grep -q 'End of File Reached' "$work/out.txt"; then
  fail "morvhex did not list big.rec: $(tr -d '\r' < "$work/out.txt" | tail -n 3)"
elif ! tr -d '\r\n' < BIGHEX.HEX | cmp -s - "$work/xxd.txt"; then
  fail "morvhex and xxd -p -u give different digits for big.rec"
fi
"$hex_floor" BIG.REC FLOOR.HEX || fail "hex_floor failed on big.rec"
cmp -s BIGHEX.HEX FLOOR.HEX || fail "hex_floor does not write the listing morvhex writes of big.rec"
for n in 6000 60000; do
  fresh "seg$n.rec"
  "$bin/morvbin" < "$data/seg$n.answer" > "$work/out.txt"
  made=$(find . -name '*H.BIN' -o -name '*H2.BIN' | wc -l | tr -d ' ')
  if ! grep -q 'End of File Reached' "$work/out.txt" || [ "$made" -ne "$n" ]; then
    fail "morvbin made $made segment files of seg$n.rec, not $n"
  fi
done
# The floor makes what morvbin makes.
for f in seg60000 big; do
  fresh "$f.rec"
  upper=$(echo "$f" | tr '[:lower:]' '[:upper:]')
  mkdir "$work/floor"
  ln "$data/$f.rec" "$work/floor/$upper.REC"
  (cd "$work/floor" && "$floor" "$upper.REC") || fail "segments_floor failed on $f.rec"
  "$bin/morvbin" < "$data/$f.answer" > "$work/out.txt"
  diff -r -q . "$work/floor" > /dev/null || fail "segments_floor does not make the files morvbin makes of $f.rec"
  cd /
  rm -rf "$work/floor"
done
# The segment files hold the bytes objcopy writes: each one listed in BINFILES.TXT its share, at the
# place the sizes listed before it give, as far as no later segment of the same name wrote over it.
fresh big.rec big.hex
"$bin/morvbin" < "$data/big.answer" > "$work/out.txt"
objcopy -I ihex -O binary BIG.HEX "$work/objcopy.bin"
if ! grep -q 'End of File Reached' "$work/out.txt"; then
  fail "morvbin did not split big.rec"
elif ! python3 -c 'import sys
expected = open(sys.argv[1], "rb").read()
listed = [line.split() for line in open("BINFILES.TXT", newline="").read().split("\r\n")[1:-1]]
last, offset = {}, 0
for name, size, _ in listed:
    last[name] = (offset, int(size))
    offset += int(size)
sys.exit(offset != len(expected) or
         any(open(name, "rb").read(size) != expected[at:at + size] for name, (at, size) in last.items()))
' "$work/objcopy.bin"; then
  fail "the segment files of big.rec do not hold the bytes objcopy writes of big.hex"
fi
cd /
rm -f "$work/xxd.txt" "$work/objcopy.bin"
[ "$failures" -eq 0 ] || exit 1

# --- Timings ------------------------------------------------------------------------------------

echo "== timings: $runs interleaved rounds, after one to warm up"
sync_option=
[ -z "${MORV_BENCH_NO_SYNC:-}" ] || sync_option=--no-sync
# shellcheck disable=SC2086
python3 "$here/timing.py" --runs "$runs" --run-dir "$run" --data-dir "$data" $sync_option \
  --command morvhex big.rec "$data/big.answer" out.txt "'$bin/morvhex'" \
  --command xxd big.rec - BIG.TXT "xxd -p -u BIG.REC" \
  --command hex-floor big.rec - out.txt "'$hex_floor' BIG.REC BIGHEX.HEX" \
  --command morvbin big.rec "$data/big.answer" out.txt "'$bin/morvbin'" \
  --command objcopy big.hex - out.txt "objcopy -I ihex -O binary BIG.HEX BIG.BIN" \
  --command cp big.rec - out.txt "cp BIG.REC COPY.REC" \
  --command bin-floor big.rec - out.txt "'$floor' BIG.REC" \
  --command morvbin-60000 seg60000.rec "$data/seg60000.answer" out.txt "'$bin/morvbin'" \
  --command floor-60000 seg60000.rec - out.txt "'$floor' SEG60000.REC" \
  --command morvbin-6000 seg6000.rec "$data/seg6000.answer" out.txt "'$bin/morvbin'" \
  > "$work/times"
printf '  %-14s %9s %9s %9s %9s %9s  (s)\n' command median min max user system
while read -r name median low high user system; do
  printf '  %-14s %9s %9s %9s %9s %9s\n' "$name" "$median" "$low" "$high" "$user" "$system"
done < "$work/times"
median_of() { awk -v name="$1" '$1 == name { print $2 }' "$work/times"; }

# --- Peak memory --------------------------------------------------------------------------------

# peak_of PROGRAM RECORDS: the peak resident size of one run in the current folder, in KiB. The
# answer comes through a pipe, as in the timed runs.
# shellcheck disable=SC2002
if [ -z "${MORV_BENCH_NO_GNU_TIME:-}" ] && /usr/bin/time -f %M -o "$work/mem" true 2>/dev/null; then
  memory_tool="GNU time"
  peak_of() {
    cat "$data/$2.answer" | /usr/bin/time -f %M -o "$work/mem" "$bin/$1" > out.txt
    tail -n 1 "$work/mem"
  }
else
  # A child counts the size of the process it was spawned from until it runs its own program, so
  # the peak never reads below this wrapper's own size; hence a lean interpreter (-S -E) and
  # posix_spawn. Below the 16 MiB goal that changes no verdict: it only hides smaller peaks.
  cat > "$work/peak.py" <<'EOF'
import os, resource, sys
out = [(os.POSIX_SPAWN_OPEN, 1, sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
pid = os.posix_spawn(sys.argv[2], sys.argv[2:], os.environ, file_actions=out)
_, status = os.waitpid(pid, 0)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(os.waitstatus_to_exitcode(status))
EOF
  memory_tool="getrusage of the children; a peak reads at least $(python3 -S -E "$work/peak.py" /dev/null /bin/true) KiB, the wrapper's size"
  peak_of() { cat "$data/$2.answer" | python3 -S -E "$work/peak.py" out.txt "$bin/$1"; }
fi
echo "== peak memory ($memory_tool)"
peak=0
for job in "morvhex big" "morvbin big" "morvbin seg60000" "morvbin pairs"; do
  # shellcheck disable=SC2086
  set -- $job
  fresh "$2.rec"
  kib=$(peak_of "$1" "$2") || kib=
  case $kib in
    '' | *[!0-9]*) fail "no peak memory of $1 on $2.rec"; continue ;;
  esac
  printf '  %-8s %-13s %8s KiB\n' "$1" "$2.rec" "$kib"
  if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
done
made=$(find . -name '*H.BIN' -o -name '*H2.BIN' | wc -l | tr -d ' ')
[ "$made" -eq 131072 ] || fail "morvbin made $made segment files of pairs.rec, not 131072"
cd /

# --- Instructions per byte ----------------------------------------------------------------------

# Load-independent, unlike the times: what callgrind counts of a whole run on a 1 MiB record file
# (bench/profile.sh shows where they go).
instructions_morvhex=
instructions_morvbin=
instructions_hex_floor=
instructions_bin_floor=
# counted PROGRAM ARG...: the instructions of one run in the current folder, its standard input
# the answer; nothing when it did not run to its end.
counted() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" < "$data/mib.answer" > out.txt \
    2> "$work/valgrind.txt" || return 0
  awk '/^summary:/ { print $2 }' "$work/callgrind.out"
}
if command -v valgrind >/dev/null 2>&1; then
  echo "== instructions per byte (callgrind, 1 MiB record file)"
  python3 "$here/make_records.py" contiguous "$data/mib.rec" --size 1048576
  printf 'MIB.REC\n' > "$data/mib.answer"
  mib_bytes=$(wc -c < "$data/mib.rec" | tr -d ' ')
  for program in morvhex morvbin; do
    fresh mib.rec
    if valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$bin/$program" \
         < "$data/mib.answer" > out.txt 2> "$work/valgrind.txt" && grep -q 'End of File Reached' out.txt; then
      total=$(awk '/^summary:/ { print $2 }' "$work/callgrind.out")
      per_byte=$(python3 -c "print('%.1f' % ($total / $mib_bytes))")
      printf '  %-8s %12s instructions, %s a byte\n' "$program" "$total" "$per_byte"
      eval "instructions_$program=$per_byte"
    else
      fail "$program did not run to its end under callgrind"
    fi
  done
  for job in "hex_floor $hex_floor MIB.REC MIB.HEX" "bin_floor $floor MIB.REC"; do
    # shellcheck disable=SC2086
    set -- $job
    fresh mib.rec
    name=$1
    shift
    total=$(counted "$@")
    if [ -n "$total" ]; then
      per_byte=$(python3 -c "print('%.1f' % ($total / $mib_bytes))")
      printf '  %-8s %12s instructions, %s a byte\n' "$name" "$total" "$per_byte"
      eval "instructions_$name=$per_byte"
    else
      fail "$name did not run to its end under callgrind"
    fi
  done
  cd /
else
  echo "== instructions per byte: valgrind is not installed, not counted"
fi

# --- Figures against their goals ----------------------------------------------------------------

verdict() {  # verdict VALUE OPERATOR LIMIT: PASS or FAIL
  python3 -c 'import sys
v, op, limit = float(sys.argv[1]), sys.argv[2], float(sys.argv[3])
print("PASS" if (v <= limit if op == "<=" else v < limit) else "FAIL")' "$1" "$2" "$3"
}
ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }

echo
echo "== figures (medians; 16 MiB record file of 250-byte records, its addresses wrapping)"
echo "   (C floor: the same figure for the plain C program that makes the same files)"
printf '  %-46s %-20s %9s  %-12s %-6s %s\n' figure times measured goal result "C floor"
line() {  # line FIGURE TIMES VALUE OPERATOR LIMIT UNIT [FLOOR]
  result=$(verdict "$3" "$4" "$5")
  [ "$result" = PASS ] || failures=$((failures + 1))
  printf '  %-46s %-20s %9s  %-12s %-6s %s\n' "$1" "$2" "$3$6" "$4 $5$6" "$result" "${7:+$7$6}"
}
pair_line() {  # pair_line FIGURE A B OPERATOR LIMIT [FLOOR]: the ratio of the median times of A and B
  a=$(median_of "$2") b=$(median_of "$3")
  floor_ratio=
  [ -z "${6:-}" ] || floor_ratio=$(ratio "$(median_of "$6")" "$b")
  line "$1" "$(printf '%.3f / %.3f s' "$a" "$b")" "$(ratio "$a" "$b")" "$4" "$5" "" "$floor_ratio"
}
pair_line "morvhex / xxd -p -u > file" morvhex xxd "<=" 0.15 hex-floor
pair_line "morvbin / objcopy -I ihex -O binary" morvbin objcopy "<=" 0.4 bin-floor
pair_line "morvbin / cp (the page-cache floor)" morvbin cp "<=" 3 bin-floor
line "peak memory of either program, any input" "" "$peak" "<" 16384 " KiB"
pair_line "morvbin on 60000 one-record segments / floor" morvbin-60000 floor-60000 "<=" 1.3
pair_line "morvbin on 60000 one-record segments / 6000" morvbin-60000 morvbin-6000 "<=" 12
[ -z "$instructions_morvhex" ] ||
  line "morvhex instructions a byte (callgrind, 1 MiB)" "" "$instructions_morvhex" "<=" 15 "" "$instructions_hex_floor"
[ -z "$instructions_morvbin" ] ||
  line "morvbin instructions a byte (callgrind, 1 MiB)" "" "$instructions_morvbin" "<=" 5 "" "$instructions_bin_floor"

# --- Micro-benchmarks ---------------------------------------------------------------------------

if [ -z "${MORV_BENCH_NO_MICRO:-}" ]; then
  echo
  echo "== micro-benchmarks"
  # shellcheck disable=SC2086
  TMPDIR="$work" "$bench" ${MORV_BENCH_ARGS:-} || failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
