#!/usr/bin/env bash
# The guest suite, run inside the guest by scripts/guest-test: starts udevd
# from the unpacked udev package, then the tests that need the kernel's uhid,
# hidraw, udev, USB storage and file systems. None of them may skip here.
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

# run_gtest NAME BINARY [ARG...]: passes when the binary passes, ran at least
# one test and skipped none.
run_gtest() {
  local name="$1" log="$results/run$((passed + failed)).log" status count
  shift
  "$@" --gtest_brief=1 >"$log" 2>&1
  status=$?
  grep -v -e 'plugged in for' -e '^portwatch-sim: ' "$log"
  count="$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$log")"
  if [ -z "$count" ] || [ "$count" = 0 ]; then status=1; echo "guest: $name ran no test"; fi
  if grep -q '^\[  SKIPPED \]' "$log"; then status=1; echo "guest: $name skipped a test"; fi
  note "$name (${count:-0} tests)" "$status"
}

# udevd is udevadm under another name; it acts on nothing in a chroot unless told.
(exec -a systemd-udevd "$udev/bin/udevadm" --daemon --resolve-names=never) 2>"$results/udevd.log"
note "udevd started" $?
"$udev/bin/udevadm" trigger --action=add >/dev/null 2>&1
"$udev/bin/udevadm" settle --timeout=30
note "udev settled" $?

# The hidraw back end, the monitor, the program and the USB stick.
# The whole preparations of the stick run on the normal build only, as the
# loop-image ones below: under emulation their sanitizer build takes minutes.
if [ -z "${ASAN_OPTIONS:-}" ]; then
  run_gtest test_guest "$build/tests/guest/test_guest"
else
  run_gtest "test_guest without the stick preparations" "$build/tests/guest/test_guest" --gtest_filter='-*/GuestPrepare.*'
fi

# The disk layer's loop-device tests, here on the kernel's own FAT, exFAT and
# NTFS drivers instead of the FUSE ones of the host.
cd /tmp
run_gtest "test_master_drive_disk on the kernel's file systems" "$build/tests/master_drive_disk/test_master_drive_disk"
# The whole preparation of a loop-image master (the tool and the window),
# here mounted through the kernel's drivers. Once is enough: under software
# emulation the sanitizer build of it takes minutes, and the host suite runs
# it under the sanitizers already.
if [ -z "${ASAN_OPTIONS:-}" ]; then
  run_gtest "test_master_drive_ui loop preparations on the kernel's file systems" \
    "$build/tests/master_drive_ui/test_master_drive_ui" --gtest_filter='*/LoopTool.*:LoopPrepare.*'
fi
cd - >/dev/null

# The hidraw tests that skip on a machine without the family's devices run
# here against a bridged machine.
bus="$(mktemp -d)"
"$build/sim/portwatch-sim" --bus "$bus" --name hidraw_test --profile old16 2>/dev/null &
sim=$!
socket=""
for _ in $(seq 100); do
  for found in "$bus"/*-hidraw_test.hid; do [ -S "$found" ] && { socket="$found"; break; }; done
  [ -n "$socket" ] && break
  sleep 0.1
done
"$build/sim/portwatch-uhid" --machine "$socket" --serial PW-hidraw-test 2>/dev/null &
bridge=$!
for _ in $(seq 100); do grep -qs HID_UNIQ=PW-hidraw-test /sys/class/hidraw/*/device/uevent && break; sleep 0.1; done
run_gtest "test_hid Hidraw.* with a bridged machine" "$build/tests/hid/test_hid" --gtest_filter='Hidraw.*'
kill "$bridge" "$sim" 2>/dev/null
wait "$bridge" "$sim" 2>/dev/null

"$udev/bin/udevadm" control --exit 2>/dev/null
rm -rf "$results" "$bus"
echo "guest: $passed passed, $failed failed"
[ "$failed" = 0 ]
