#!/bin/sh
# The manual pages render cleanly (man -l, mandoc -T lint and lexgrog say nothing against them,
# and no rendered line runs past 80 columns), hold OPTIONS and EXAMPLES, and carry the date of the
# changelog's first entry. Exit status 77 (skipped) when man, mandoc or lexgrog is missing.
# Usage: manual_pages.sh SOURCE_DIR
set -eu
source_dir=$1
for tool in man mandoc lexgrog; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (Debian man-db, mandoc)"; exit 77; }
done
status=0
fail() { echo "$*"; status=1; }
# "Fri, 25 Dec 2026 12:00:00 +0000" on the first sign-off line.
released=$(sed -n 's/^ -- .*>  //p' "$source_dir/packaging/changelog" | head -n 1)
released=$(date -u -d "$released" +%Y-%m-%d)
for page in "$source_dir"/man/*.1; do
  name=$(basename "$page")
  lint=$(mandoc -T lint -W style "$page" 2>&1) || true
  [ -z "$lint" ] || fail "$name: mandoc -T lint: $lint"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
  [ -z "$warnings" ] || fail "$name: man --warnings: $warnings"
  wide=$(MANWIDTH=80 man -l "$page" 2>/dev/null | awk 'length > 80') || true
  [ -z "$wide" ] || fail "$name: rendered lines past 80 columns: $wide"
  lexgrog "$page" >/dev/null 2>&1 || fail "$name: lexgrog finds no NAME line"
  for section in OPTIONS EXAMPLES; do
    grep -q "^\.SH $section\$" "$page" || fail "$name: no $section section"
  done
  dated=$(sed -n 's/^\.TH [^ ]* [^ ]* \([^ ]*\) .*/\1/p' "$page")
  [ "$dated" = "$released" ] || fail "$name: dated $dated, the changelog $released"
done
[ $status -eq 0 ] && echo "the manual pages render cleanly and carry the changelog's date"
exit $status
