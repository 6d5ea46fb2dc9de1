#!/bin/sh
# Runs each fuzz target for FUZZ_SECONDS (60 by default), one after the other: the seeds of
# fuzz/corpus/<target>/ first, then new inputs, which are kept in build-fuzz/corpus/<target>/.
# A failing input is written to build-fuzz/artifacts/ and the run goes on with the next target;
# the exit status is 1 when any target failed. FUZZ_TARGETS picks some of them.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-keys_fuzz editor_fuzz names_fuzz morvbin_fuzz morvhex_fuzz}

# The targets make their scratch folders under TMPDIR; a crash leaves its folder there to look at.
export TMPDIR="$build/scratch"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR" "$build/artifacts"
symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

# Input sizes: a typed name and a few host entries are short; a key sequence fills a line long
# before 1 KiB; a record file given byte for byte may pass the 32 KiB window twice (a generated one,
# its header says, reaches 255 KiB and thousands of segments from a few bytes).
options() {
  case $1 in
    names_fuzz) echo "-max_len=256 -len_control=0" ;;
    editor_fuzz) echo "-max_len=1024" ;;
    keys_fuzz) echo "-max_len=256" ;;
    *) echo "-max_len=65536" ;;
  esac
}

failed=
for target in $targets; do
  mkdir -p "$build/corpus/$target"
  log=$build/$target.log
  # shellcheck disable=SC2046
  if "$build/fuzz/$target" $(options "$target") -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    # The programs' targets tell the edges of the program that its runs reached: none means that
    # its coverage no longer comes back, and the fuzzing is blind to it.
    program=$(sed -n "s/^program fuzz: the program's runs reached \([0-9]*\) of its \([0-9]*\) edges/\1 of \2/p" "$log")
    case $target in
      morvbin_fuzz|morvhex_fuzz)
        if [ -z "$program" ] || [ "${program%% *}" -eq 0 ]; then
          echo "$target: FAILED, no coverage came back from the program (log $log)"
          failed="$failed $target"
          continue
        fi
        coverage="$coverage, program edges: $program" ;;
    esac
    echo "$target: ${seconds}s, $runs inputs, $coverage, no failure"
  else
    echo "$target: FAILED (log $log, input in $build/artifacts/)"
    grep -v '^ *#[0-9]* 0x\|^INFO:\|^#[0-9]' "$log" | tail -n 30
    failed="$failed $target"
  fi
done
[ -z "$failed" ] || { echo "failed:$failed"; exit 1; }
