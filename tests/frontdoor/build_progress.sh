#!/usr/bin/env bash
# The front door's build (scripts/build-with-progress) on a stand-in for make that prints what
# the real build prints: off a terminal, standard error names each stage with its percentage
# and the log, standard output stays empty, the log holds every line; an up-to-date build says
# nothing; a long stretch of one quarter shows its percentage now and then; a failed one shows
# its log and keeps its exit status.
# Usage: build_progress.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/build-progress-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
log=$work/build.log

build() { # STATUS LINE...: the stand-in prints the lines and exits STATUS; sets out, err, status
    local exit_status=$1
    shift
    printf '%s\n' "$@" >"$work/lines"
    "$src/scripts/build-with-progress" "$log" \
        sh -c 'cat "$1"; printf "a last line without its end"; exit "$2"' sh "$work/lines" \
        "$exit_status" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    out=$(cat "$work/out") err=$(cat "$work/err")
}

fresh=("-- The C compiler identification is GNU 12.2.0" "-- Configuring done"
    "cmake --build build/firmware -j 6" "[  4%] Building CXX object a.obj"
    "[ 30%] Building CXX object b.obj" "[ 40%] Linking CXX executable ZorvanTest.elf"
    "[100%] Built target ZorvanTest" "cmake --build build/host -j 6"
    "[ 60%] Building CXX object c.o" "[100%] Built target mirvex-bench")
build 0 "${fresh[@]}"
[ $status -eq 0 ] || fail "a good build exited $status: $err"
[ -z "$out" ] || fail "the build wrote on standard output: $out"
expected="build: configuring (log: $log)
build: the firmware images 4% (log: $log)
build: the firmware images 30% (log: $log)
build: the firmware images 100% (log: $log)
build: the host programs and tests 60% (log: $log)
build: the host programs and tests 100% (log: $log)"
[ "$(grep -v '^build: done' <<<"$err")" = "$expected" ] || fail "progress: $err"
grep -Eq "^build: done in [0-9]+ s \(log: $log\)$" <<<"$err" || fail "no last line: $err"
[ "$(cat "$log")" = "$(printf '%s\n' "${fresh[@]}" "a last line without its end")" ] ||
    fail "the log is not the build's whole output: $(cat "$log")"

build 0 "cmake --build build/firmware -j 6" "[100%] Built target ZorvanTest"
[ $status -eq 0 ] && [ -z "$err$out" ] || fail "an up-to-date build printed: $out $err"

# A small rebuild: the up-to-date targets before the work say nothing, the first line of work
# shows whatever its quarter, and a build that configures itself again keeps its stage.
build 0 "cmake --build build/host -j 6" "[  4%] Built target a" "-- Configuring done" \
    "[ 11%] Building CXX object b.o" "[100%] Built target c"
expected="build: configuring (log: $log)
build: the host programs and tests 11% (log: $log)
build: the host programs and tests 100% (log: $log)"
[ $status -eq 0 ] && [ "$(grep -v '^build: done' <<<"$err")" = "$expected" ] ||
    fail "a small rebuild showed: $err"
grep -q "^build: done in" <<<"$err" || fail "a small rebuild has no last line: $err"

# A long stretch inside one quarter, lines coming all the while: off a terminal a line once
# the percentage moved and BUILD_PROGRESS_EVERY seconds (2 here) passed since the last line;
# by the last of these lines, 3 s after the first, one such line was due.
BUILD_PROGRESS_EVERY=2 "$src/scripts/build-with-progress" "$log" sh -c '
    echo "cmake --build build/host -j 6"
    for p in 76 77 78 79 80 81; do echo "[ $p%] Building CXX object $p.o"; sleep 0.6; done
    echo "[100%] Built target f"' >"$work/out" 2>"$work/err" </dev/null
shown=$(grep -v '^build: done' "$work/err")
[ "$(head -n 1 <<<"$shown")" = "build: the host programs and tests 76% (log: $log)" ] &&
    [ "$(tail -n 1 <<<"$shown")" = "build: the host programs and tests 100% (log: $log)" ] &&
    grep -Eq "^build: the host programs and tests (7[7-9]|8[01])% \(log: $log\)$" <<<"$shown" &&
    ! grep -q "so far" <<<"$shown" || fail "a long quarter showed: $(cat "$work/err")"

# A build silent for longer than that (a long link): a line with the time so far; the
# front door's build of chosen programs names them so.
BUILD_PROGRESS_EVERY=2 "$src/scripts/build-with-progress" "$log" sh -c '
    echo "cmake --build build/host -j 6 --target mirvex-bench"
    echo "[ 91%] Linking CXX executable mirvex-bench"; sleep 2.5; echo "[100%] Built target x"' \
    >"$work/out" 2>"$work/err" </dev/null
expected="build: the host programs 91% (log: $log)
build: the host programs 91%, N s so far (log: $log)
build: the host programs 100% (log: $log)
build: done in N s (log: $log)"
# The seconds as N, once each is seen to be what the pauses make it.
[ "$(sed -E 's/, [1-3] s so far/, N s so far/; s/done in [23] s/done in N s/' "$work/err")" = "$expected" ] ||
    fail "a silent link showed: $(cat "$work/err")"

build 3 "cmake --build build/host -j 6" "[ 50%] Building CXX object c.o" "c.cpp:1: error: no"
[ $status -eq 3 ] || fail "a failed build exited $status, not its own 3"
grep -q "^c.cpp:1: error: no$" <<<"$err" || fail "the failed build's log not shown: $err"
grep -q "^make: the build failed (exit status 3); its output is in $log$" <<<"$err" ||
    fail "no verdict naming the log: $err"

[ $failed -eq 0 ] && echo "build progress: stages, percentages and the log on standard error only"
exit $failed
