#!/usr/bin/env bash
# Runs one test executable of the sanitizer build: run_test.sh <executable> [arguments...]
#
# LeakSanitizer stops every thread of the process for its leak check through a helper thread of
# its own, and that helper now and then crashes while it reads the stopped threads (it prints
# "Tracer caught signal" and "LeakSanitizer has encountered a fatal error"; a known fault of the
# sanitizer's runtime, seen on busy machines, not a finding about the program). A run that ends
# that way after every test has passed is run once more; any other ending stands as it is.
set -u
log=$(mktemp)
trap 'rm -f "$log"' EXIT

"$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ] && grep -q '^Tracer caught signal' "$log" &&
  grep -q 'LeakSanitizer has encountered a fatal error' "$log" &&
  grep -q '^\[  PASSED  \]' "$log" && ! grep -q '^\[  FAILED  \]' "$log"; then
  echo "run_test.sh: the leak check's tracer crashed after every test had passed; running again"
  "$@"
  rc=$?
fi
exit "$rc"
