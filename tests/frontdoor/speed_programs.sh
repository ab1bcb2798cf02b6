#!/usr/bin/env bash
# The benchmarks make bench runs, on short settings: each says on standard error what it times
# and each round as it starts (a whole make bench takes about a minute); mirvex-console-speed
# times the two paths in turn, round after round, keeps the fastest of each, and its status
# says whether the dialogue ended with its read-back, never how fast it went. No figure is
# checked: speed is for the benchmarks to show.
# Usage: speed_programs.sh BENCH_SPEED CONSOLE_SPEED FIRMWARE_DIR
set -u
bench_speed=$1 console_speed=$2 firmware=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/speed-programs-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

timeout -k 5 100 "$bench_speed" --rounds 2 --count 3000 "$firmware/ZorvanTest.elf" \
    >"$work/out" 2>"$work/err" </dev/null
status=$?
[ $status -eq 0 ] || fail "mirvex-bench-speed exited $status: $(cat "$work/err")"
expected="mirvex-bench-speed: Delay1(3000) on $firmware/ZorvanTest.elf: 2 rounds of 11 runs, then the board state
mirvex-bench-speed: round 1 of 2
mirvex-bench-speed: round 2 of 2"
[ "$(cat "$work/err")" = "$expected" ] || fail "mirvex-bench-speed's progress: $(cat "$work/err")"
grep -q "^Delay1(3000) on .*, fastest of 2 rounds$" "$work/out" &&
    grep -Eq "^  session, one call per 1 ms slice +[0-9]+ instructions in .*, [0-9.]+ % of the bench's speed$" "$work/out" ||
    fail "mirvex-bench-speed's figures: $(cat "$work/out")"

timeout -k 5 200 "$console_speed" --rounds 2 --repeat 3 --console-image "$firmware/ZorvanConsole.elf" \
    --power-on-image "$firmware/ZorvanTest.elf" >"$work/out" 2>"$work/err" </dev/null
status=$?
[ $status -eq 0 ] || fail "mirvex-console-speed exited $status: $(cat "$work/err") $(cat "$work/out")"
expected="mirvex-console-speed: round 1 of 2: the dialogue, then 3 power-on runs
mirvex-console-speed: round 2 of 2: the dialogue, then 3 power-on runs"
[ "$(cat "$work/err")" = "$expected" ] || fail "mirvex-console-speed's progress: $(cat "$work/err")"
grep -q "^core: .*; fastest of 2 rounds$" "$work/out" &&
    grep -q "^console dialogue: .*, read-back matches$" "$work/out" &&
    grep -q "^power-on path: .* instructions (3 runs)," "$work/out" &&
    grep -Eq "^console path's speed per instruction: [0-9.]+ % of the power-on path's \(the aim: at least 90 %" "$work/out" ||
    fail "mirvex-console-speed's figures: $(cat "$work/out")"

# A dialogue that never reads back fails, whatever the speed: the power-on image has none.
timeout -k 5 200 "$console_speed" --rounds 1 --repeat 1 --console-image "$firmware/ZorvanTest.elf" \
    --power-on-image "$firmware/ZorvanTest.elf" >"$work/out" 2>"$work/err" </dev/null
status=$?
[ $status -ne 0 ] || fail "a dialogue that never ran exited 0: $(cat "$work/out")"

[ $failed -eq 0 ] && echo "speed programs: progress on standard error, rounds alternated, status from the read-back"
exit $failed
