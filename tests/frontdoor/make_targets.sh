#!/usr/bin/env bash
# The Makefile's front door (run, console, debug, bench, program) against stand-ins for cmake
# and the programs, in a build folder of its own: each target builds only the images and
# programs it runs, and gives the bench the options it should; a console of ARGS' own
# (--send, --script, --console) takes the place of the pseudo-terminal, so that the example
# of docs/debugging.md starts; make program ends with zorvan's status in its last line and
# make's own status 2 (GNU make's for any failed recipe).
# Usage: make_targets.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/make-targets-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

build=$work/build
mkdir -p "$work/path" "$build/bin" "$build/firmware" "$build/host"
touch "$build/firmware/CMakeCache.txt" "$build/host/CMakeCache.txt"
# cmake, the bench and zorvan record their arguments, one call a line.
for program in path/cmake build/bin/mirvex-bench build/bin/mirvex-bench-speed \
    build/bin/mirvex-console-speed build/bin/mirvex-python-speed build/bin/mirvex-studio-speed; do
    cat >"$work/$program" <<FAKE
#!/bin/sh
echo "\$(basename "\$0")\${*:+ \$*}" >>"$work/calls"
FAKE
done
# zorvan refuses nothing in `script` and fails on the line (status 3) in `program`.
cat >"$build/bin/zorvan" <<FAKE
#!/bin/sh
echo "zorvan \$*" >>"$work/calls"
[ "\$1" = script ] && exit 0
echo "zorvan program: no answer from the board" >&2
exit 3
FAKE
# The bench that make program starts opens its console at once and waits for the signal.
cat >"$work/program-bench" <<FAKE
#!/bin/sh
echo "mirvex-bench \$*" >>"$work/calls"
echo "console: /dev/null"
trap 'echo "Result: stopped"; exit 0' INT
while :; do sleep 0.1; done
FAKE
chmod +x "$work/path/"* "$build/bin/"* "$work/program-bench"

front_door() { # TARGET [VARIABLE=VALUE...]: sets calls, err and status
    rm -f "$work/calls"
    env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS PATH="$work/path:$PATH" \
        make --no-print-directory -C "$src" BUILD="$build" JOBS=2 "$@" \
        >"$work/out" 2>"$work/err" </dev/null
    status=$?
    calls=$(cat "$work/calls" 2>/dev/null) err=$(cat "$work/err")
}

# What each target builds, and how it runs the bench.
while IFS='|' read -r target firmware host runs; do
    front_door $target
    [ $status -eq 0 ] || fail "make $target exited $status: $err"
    grep -qx "cmake --build $build/firmware -j 2 --target $firmware" <<<"$calls" ||
        fail "make $target did not build the images $firmware alone: $calls"
    grep -qx "cmake --build $build/host -j 2 --target $host" <<<"$calls" ||
        fail "make $target did not build the programs $host alone: $calls"
    grep -qxF "$runs" <<<"$calls" || fail "make $target ran: $calls (not $runs)"
done <<TABLE
bench|ZorvanTest ZorvanConsole|mirvex-bench-speed mirvex-console-speed mirvex_python|mirvex-python-speed --console-image $build/firmware/ZorvanConsole.elf
run|ZorvanTest|mirvex-bench|mirvex-bench
console|ZorvanConsole|mirvex-bench|mirvex-bench --console pty --link $build/console $build/firmware/ZorvanConsole.elf
debug|ZorvanTest|mirvex-bench|mirvex-bench --gdb 0 --until never $build/firmware/ZorvanTest.elf
debug IMAGE=console|ZorvanConsole|mirvex-bench|mirvex-bench --gdb 0 --console pty --link $build/console $build/firmware/ZorvanConsole.elf
bench|ZorvanTest ZorvanConsole|mirvex-bench-speed mirvex-console-speed mirvex_python|mirvex-console-speed --console-image $build/firmware/ZorvanConsole.elf --power-on-image $build/firmware/ZorvanTest.elf
TABLE

# A host end in ARGS replaces the pseudo-terminal, in make console and make debug alike.
while IFS='|' read -r target args runs; do
    front_door $target ARGS="$args"
    [ $status -eq 0 ] || fail "make $target ARGS='$args' exited $status: $err"
    grep -qxF "$runs" <<<"$calls" || fail "make $target ARGS='$args' ran: $calls (not $runs)"
done <<TABLE
debug IMAGE=console|--send "wait 0x31"|mirvex-bench --gdb 0 --send wait 0x31 $build/firmware/ZorvanConsole.elf
debug IMAGE=console|--script my.script|mirvex-bench --gdb 0 --script my.script $build/firmware/ZorvanConsole.elf
console|--console stdio|mirvex-bench --console stdio $build/firmware/ZorvanConsole.elf
console|--send=wait|mirvex-bench --send=wait $build/firmware/ZorvanConsole.elf
console|--json|mirvex-bench --console pty --link $build/console --json $build/firmware/ZorvanConsole.elf
TABLE

front_door debug IMAGE=other
[ $status -eq 2 ] && grep -q "make debug: IMAGE=other: expected IMAGE=power-on" <<<"$err" ||
    fail "make debug IMAGE=other: exit $status: $err"

# make program: zorvan's 3 named in the last line of the script; make's status is its own 2.
cp "$work/program-bench" "$build/bin/mirvex-bench"
printf 'a = 1\n' >"$work/my.toml"
front_door program SETTINGS="$work/my.toml"
[ $status -eq 2 ] || fail "make program exited $status, not make's 2 for a failed recipe"
grep -qx "cmake --build $build/host -j 2 --target mirvex-bench zorvan" <<<"$calls" ||
    fail "make program did not build the bench and zorvan alone: $calls"
last=$(grep -v '^make: \*\*\*' <<<"$err" | tail -n 1)
[ "$last" = "make program: zorvan program failed on the line, as its message above says (exit status 3; make itself exits 2 after any failed recipe)" ] ||
    fail "make program's verdict: $err"
grep -q '^make: \*\*\* .*program\] Error 3$' <<<"$err" || fail "make's own line: $err"

front_door program
[ $status -eq 2 ] && grep -q "^make program: name the settings: make program SETTINGS=FILE" <<<"$err" ||
    fail "make program without SETTINGS: exit $status: $err"
[ -z "$calls" ] || fail "make program without SETTINGS built or ran: $calls"

[ $failed -eq 0 ] && echo "make targets: each builds what it runs; ARGS' host end replaces the pty"
exit $failed
