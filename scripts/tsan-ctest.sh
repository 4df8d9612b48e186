#!/usr/bin/env bash
# Runs the tests of a ThreadSanitizer tree: scripts/tsan-ctest.sh TREE [CTEST ARG...], with the
# sanitizer's options taken from TSAN_OPTIONS (the suppressions, halt_on_error where wanted).
#
# Every process the tests start, helpers included, writes its reports to a file of its own in
# TREE/tsan-reports (log_path; "report.<program>.<pid>"), not to its standard error: a test's
# helper process may send that nowhere (the receiver processes of the two-namespace tests send
# their log to /dev/null), and a report there would only end the helper or pass unseen. After
# ctest, every report file is printed and any one fails the run, whatever ctest said.
set -uo pipefail
tree=$1
shift
reports="$(cd "$tree" && pwd)/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}log_path=$reports/report:log_exe_name=1"
ctest --test-dir "$tree" --output-on-failure "$@"
status=$?
found=0
for report in "$reports"/report*; do
  [ -s "$report" ] || continue
  found=$((found + 1))
  echo "== ThreadSanitizer output of ${report##*/}"
  cat "$report"
done
if [ "$found" != 0 ]; then
  echo "ThreadSanitizer reported in $found process(es) the tests started (above)"
  exit 1
fi
exit "$status"
