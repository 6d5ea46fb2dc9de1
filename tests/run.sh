#!/bin/sh
# Runs the tests of one build through CTest, in a form a person reads: one line per test (at a
# terminal, a single line rewritten as the tests pass), a failing test's own output where it fails,
# CTest's list of failures at the end, and then in words which tests were skipped and why.
# Usage: sh tests/run.sh BUILD_DIR PRESET JOBS [more ctest options, such as -R NAME]
set -u
[ $# -ge 3 ] || { echo "usage: sh tests/run.sh BUILD_DIR PRESET JOBS [ctest options]" >&2; exit 2; }
build=$1 preset=$2 jobs=$3
shift 3
case $preset in
  sanitize) what="the sanitizer build (ASan+UBSan, $build/)" ;;
  *) what="the release build ($build/)" ;;
esac

if [ -t 1 ]; then
  tty=1
  columns=$(stty size 2>/dev/null </dev/tty | cut -d' ' -f2)
  [ -n "$columns" ] && [ "$columns" -gt 20 ] 2>/dev/null || columns=80
else
  tty=0 columns=0
fi

status=$(mktemp)
skipped=$(mktemp)
# Everything the tests make lies below a folder of this run's own (their TMPDIR), which `nobody`
# may search; as root, where some folder above TMPDIR may not be searched by others, what
# `nobody` must reach lies in a second one below /tmp (MORV_TEST_NOBODY_TMPDIR). What a test
# leaves in either (a test that was killed, one that forgets its files) is named, and removed with
# its tmux servers and its mounts; a test that forgets makes the run fail.
searchable_by_all() {
  d=$1
  while :; do
    case $(stat -L -c %A "$d" 2>/dev/null) in ?????????[xt]) ;; *) return 1 ;; esac
    [ "$d" = / ] && return 0
    d=$(dirname "$d")
  done
}
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/morv-tests.XXXXXX") || { rm -f "$status"; exit 2; }
chmod 0711 "$run_tmp"
nobody_tmp=
if [ "$(id -u)" -eq 0 ] && ! searchable_by_all "$run_tmp"; then
  nobody_tmp=$(mktemp -d /tmp/morv-tests.XXXXXX) || exit 2
  chmod 0711 "$nobody_tmp"
fi
sweep() {
  for folder in "$run_tmp" $nobody_tmp; do
    find "$folder" -type s 2>/dev/null | while read -r socket; do tmux -S "$socket" kill-server 2>/dev/null; done
    if [ "$(id -u)" -eq 0 ]; then
      awk -v below="$folder/" 'index($2, below) == 1 { print $2 }' /proc/self/mounts | sort -r |
        while read -r point; do umount -l "$(printf '%b' "$point")" 2>/dev/null; done  # "\040" is a space
    fi
    chmod -R u+rwx "$folder" 2>/dev/null
    rm -rf "$folder"
  done
}
trap 'sweep; rm -f "$status" "$skipped"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
echo "Testing $what"
{ TMPDIR=$run_tmp MORV_TEST_NOBODY_TMPDIR=$nobody_tmp ctest --preset "$preset" --parallel "$jobs" "$@" 2>&1; echo $? >"$status"; } | awk -v tty="$tty" -v columns="$columns" -v skipped="$skipped" '
  # CTest names each test as it starts and again with its result: the result line is enough.
  /^ *Start +[0-9]+: / { next }
  # Its list of skipped tests reads like a list of failures; the summary below says why instead.
  /^The following tests did not run:/ { listing = 1; next }
  listing && /^\t/ { next }
  { listing = 0 }
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    line = $0
    sub(/^ +/, "", line)
    gsub(/ \.\.+ */, "  ", line)   # the dot leaders, as wide as the longest name
    sub(/\*\*\*/, "", line)
    if (line ~ /  Skipped +[0-9.]+ sec$/) {
      name = substr(line, index(line, ": ") + 2)
      sub(/  .*/, "", name)
      print name > skipped
    }
    if (tty && line ~ /  (Passed|Skipped) +[0-9.]+ sec$/) {
      printf "\r%s\033[K", substr(line, 1, columns - 1)
      fflush()
      pending = 1
      next
    }
    if (pending) printf "\r\033[K"
    pending = 0
    print line
    fflush()
    next
  }
  {
    if (pending) printf "\r\033[K"
    pending = 0
    print
    fflush()
  }
  END { if (pending) printf "\r\033[K" }
'
result=$(cat "$status")
for folder in "$run_tmp" $nobody_tmp; do
  left=$(ls -A "$folder")
  if [ -n "$left" ]; then
    echo "The tests left behind in $folder, now removed:" $left
    [ "$result" -ne 0 ] || result=1
  fi
done

# The skipped tests, from the output of each that CTest kept, grouped by the reason the test gave.
# A reason that starts with "by design" is part of how this build is made; any other is something
# this machine does not allow (a run as root, a tmpfs mount). A skipped test whose reason is not
# found there fails the run: every skip says why.
log=$build/Testing/Temporary/LastTest.log
if [ -f "$log" ]; then
  awk -v what="$what" -v skipped="$skipped" '
    BEGIN { while ((getline n < skipped) > 0) unexplained[n] = 1 }
    /^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, ": ") + 2); reading = 0; reason = "" }
    /^[^ \t].*:[0-9]+: Skipped$/ { reading = 1; next }
    reading && /^\[  SKIPPED \]/ {
      reading = 0
      if (reason == "") next
      delete unexplained[name]
      if (!(reason in count)) order[++reasons] = reason
      count[reason]++
      suite = name
      sub(/\..*/, "", suite)
      if (!((reason, suite) in seen)) {
        seen[reason, suite] = 1
        suites[reason] = suites[reason] (suites[reason] == "" ? "" : ", ") suite
      }
      total++
      next
    }
    reading { reason = reason (reason == "" ? "" : " ") $0 }
    # Words joined into lines of at most 100 characters, each indented by two spaces.
    function wrapped(text,    n, words, i, line, out) {
      n = split(text, words, " ")
      line = " "
      for (i = 1; i <= n; i++) {
        if (length(line) + 1 + length(words[i]) > 100) {
          out = out line "\n"
          line = " "
        }
        line = line " " words[i]
      }
      return out line
    }
    END {
      for (n in unexplained) missing = missing "\n  " n
      if (missing != "") {
        printf "Skipped in %s without a reason that this summary finds:%s\n", what, missing
        status = 1
      }
      if (total == 0) {
        if (missing == "") printf "No test was skipped in %s.\n", what
        exit status
      }
      for (i = 1; i <= reasons; i++) {
        r = order[i]
        n = count[r] == 1 ? "1 test" : count[r] " tests"
        if (r ~ /^by design/) {
          sub(/^by design[:,]? */, "", r)
          printf "Skipped by design in %s, %s:\n", what, n
        } else {
          printf "Skipped on this machine in %s, %s:\n", what, n
        }
        print wrapped("because " r ";")
        print wrapped("in the suites " suites[order[i]] ".")
      }
      exit status
    }
  ' "$log" || [ "$result" -ne 0 ] || result=1
fi
exit "$result"
