#!/usr/bin/env bash
# The guest suite, run inside the guest by scripts/guest-test: starts udevd
# from the unpacked udev package, then the tests that need the kernel's uhid,
# hidraw, udev and USB storage.
#   tests/guest/suite.sh BUILD
set -uo pipefail
build="$1"
udev="${PORTWATCH_GUEST_UDEV:?run through scripts/guest-test}"
results="$(mktemp -d)"

passed=0
failed=0
note() {  # note NAME STATUS
  if [ "$2" = 0 ]; then echo "guest: ok: $1"; passed=$((passed + 1)); else echo "guest: FAILED: $1"; failed=$((failed + 1)); fi
}

# udevd is udevadm under another name; it acts on nothing in a chroot unless told.
(exec -a systemd-udevd "$udev/bin/udevadm" --daemon --resolve-names=never) 2>"$results/udevd.log"
note "udevd started" $?
"$udev/bin/udevadm" trigger --action=add >/dev/null 2>&1
"$udev/bin/udevadm" settle --timeout=30
note "udev settled" $?

# The kernel-path tests of the HID layer, the monitor and the program.
"$build/tests/guest/test_guest" --gtest_brief=1 >"$results/test_guest.log" 2>&1
status=$?
cat "$results/test_guest.log"
count="$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$results/test_guest.log")"
if [ -z "$count" ] || [ "$count" = 0 ]; then status=1; echo "guest: test_guest ran no test"; fi
if grep -q '^\[  SKIPPED \]' "$results/test_guest.log"; then status=1; echo "guest: a test_guest test was skipped"; fi
note "test_guest (${count:-0} tests)" "$status"

# The hidraw test that is skipped on a machine without the family's devices
# runs here against a bridged machine, and must not skip.
bus="$(mktemp -d)"
"$build/sim/portwatch-sim" --bus "$bus" --name hidraw_test --profile old16 2>/dev/null &
sim=$!
for _ in $(seq 100); do [ -S "$bus/1209-0001-hidraw_test.hid" ] && break; sleep 0.1; done
socket="$(ls "$bus"/*-hidraw_test.hid 2>/dev/null | head -n1)"
"$build/sim/portwatch-uhid" --machine "$socket" --serial PW-hidraw-test 2>/dev/null &
bridge=$!
for _ in $(seq 100); do grep -qs HID_UNIQ=PW-hidraw-test /sys/class/hidraw/*/device/uevent && break; sleep 0.1; done
"$build/tests/hid/test_hid" --gtest_filter='Hidraw.*' >"$results/hidraw.log" 2>&1
status=$?
grep -E '^\[ +(OK|SKIPPED|FAILED) +\]' "$results/hidraw.log"
if grep -q SKIPPED "$results/hidraw.log"; then status=1; echo "guest: a hidraw test was skipped"; fi
note "test_hid Hidraw.* with a bridged machine, none skipped" "$status"
kill "$bridge" "$sim" 2>/dev/null
wait "$bridge" "$sim" 2>/dev/null

"$udev/bin/udevadm" control --exit 2>/dev/null
rm -rf "$results" "$bus"
echo "guest: $passed passed, $failed failed"
[ "$failed" = 0 ]
