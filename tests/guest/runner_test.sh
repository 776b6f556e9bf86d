#!/usr/bin/env bash
# The guest runner's own checks: a command that fails and one that hangs must
# both come back as failures, whatever qemu itself says on leaving.
#   tests/guest/runner_test.sh [BUILD]
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
runner="$root/scripts/guest-test"
log="$(mktemp -d)"
trap 'rm -rf "$log"' EXIT

# Both at once: the hanging one spends most of its time waiting anyway.
"$runner" --build "$build" --timeout 150 -- /bin/sh -c 'echo guest-said-this; exit 1' >"$log/exit1" 2>&1 &
exit1_pid=$!
"$runner" --build "$build" --timeout 30 -- /bin/sleep 100000 >"$log/hang" 2>&1 &
hang_pid=$!
wait "$exit1_pid"; exit1_status=$?
wait "$hang_pid"; hang_status=$?

passed=0
failed=0
check() {  # check NAME CONDITION-STATUS
  if [ "$2" = 0 ]; then
    echo "runner: ok: $1"; passed=$((passed + 1))
  else
    echo "runner: FAILED: $1"; failed=$((failed + 1))
  fi
}
[ "$exit1_status" = 1 ]; check "a command exiting 1 makes the runner exit 1 (got $exit1_status)" $?
grep -q '^guest-said-this$' "$log/exit1"; check "the command's output is shown" $?
[ "$hang_status" != 0 ] && [ "$hang_status" != 77 ]; check "a hanging command is a failure (got $hang_status)" $?
grep -q 'timed out after 30 s' "$log/hang"; check "the hang is reported as a time-out" $?
if [ "$failed" != 0 ]; then
  for f in exit1 hang; do echo "--- $f"; cat "$log/$f"; done
fi
echo "runner: $passed passed, $failed failed"
[ "$failed" = 0 ]
