#!/bin/bash
# `make debug` starts the bench halted with its debug port printed; a port probe leaves it
# waiting; the attach command of docs/debugging.md, with that port, finds the core at the
# reset entry; `kill` ends the run with its report.
# Usage: make_debug_attaches.sh SOURCE_DIR BUILD_DIR GDB
set -u
src=$1
build=$2
gdb=$3
work=$(mktemp -d)
# make runs in a process group of its own, so that the bench under it goes with it.
setsid make --no-print-directory -C "$src" BUILD="$build" debug >"$work/out" 2>"$work/err" &
group=$!
trap 'kill -- -$group 2>/dev/null; wait $group 2>/dev/null; rm -rf "$work"' EXIT

port=
for _ in $(seq 600); do
    port=$(sed -n 's/.*waiting for the debugger on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/err")
    [ -n "$port" ] && break
    kill -0 $group 2>/dev/null || break
    sleep 0.5
done
if [ -z "$port" ]; then
    echo "make debug printed no port:"; cat "$work/err"; exit 1
fi
grep -q "gdb-multiarch .*ZorvanTest.elf -ex 'target remote :$port'" "$work/err" || {
    echo "make debug did not print the attach command:"; cat "$work/err"; exit 1
}
# A port probe (connects, sends nothing, closes) is no debugger: the bench goes on waiting.
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
sleep 0.3
kill -0 $group 2>/dev/null || { echo "a port probe ended make debug:"; cat "$work/err" "$work/out"; exit 1; }
out=$(timeout 60 "$gdb" -nx -batch "$build/firmware/ZorvanTest.elf" \
    -ex "target remote :$port" -ex "info registers pc" -ex "kill" 2>&1)
echo "$out"
grep -Eq "^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler>" <<<"$out" || { echo "not at the reset entry"; exit 1; }
for _ in $(seq 100); do
    kill -0 $group 2>/dev/null || break
    sleep 0.1
done
grep -q "killed by the debugger" "$work/out" || { echo "no report of the killed run:"; cat "$work/out"; exit 1; }
