#!/usr/bin/env bash
# mirvex-python-speed (make bench) on short settings: its progress on standard error, its three
# figures on standard output, and a bad time refused in one line with status 2. No figure is
# checked: speed is for the benchmark to show.
# Usage: python_speed.sh PYTHON_SPEED CONSOLE_IMAGE
set -u
speed=$1 image=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/python-speed-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

"$speed" --console-image "$image" --rounds 2 --loads 20 --span 50ms --wait 50ms \
    >"$work/out" 2>"$work/err" </dev/null
status=$?
[ $status -eq 0 ] || fail "exited $status: $(cat "$work/err")"
[ "$(cat "$work/err")" = "mirvex-python-speed: round 1 of 2
mirvex-python-speed: round 2 of 2" ] || fail "progress: $(cat "$work/err")"
grep -Eq "^  the console fixture's restore: [0-9.]+ us \(median of 20 loads" "$work/out" &&
    grep -Eq "^  50ms of the dialogue in one call: [0-9.]+ s; in 1 ms slices: [0-9.]+ s, [0-9.]+ % " "$work/out" &&
    grep -Eq "^  an expect waiting 50ms in vain: [0-9.]+ s; a run of 50ms: [0-9.]+ s" "$work/out" ||
    fail "figures: $(cat "$work/out")"

"$speed" --console-image "$image" --span 2parsecs >"$work/out" 2>"$work/err" </dev/null
status=$?
[ $status -eq 2 ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "^mirvex-python-speed: 2parsecs: " "$work/err" ||
    fail "a bad time: exit $status: $(cat "$work/err")"

[ $failed -eq 0 ] && echo "python speed: progress on standard error, three figures, a bad time refused"
exit $failed
