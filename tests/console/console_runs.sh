#!/usr/bin/env bash
# The bench as a program on the console image, in the cases where it used to mislead:
# an interrupted script run, bytes that arrived while no receive waited, an image without
# ucWaitForRX, two benches given one --link, a console no terminal opened, a client that
# holds the terminal and types nothing, and bytes piped into --console stdio.
# Every bench runs under `timeout`, so a broken one fails the case instead of hanging it.
# Usage: console_runs.sh BENCH IMAGE STRIP WORKDIR
set -u
bench=$1 image=$2 strip=$3 work=$4
mkdir -p "$work"
failures=0
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
}
trap cleanup EXIT

check() { # NAME CONDITION-STATUS MESSAGE
    if [ "$2" -ne 0 ]; then
        echo "FAIL $1: $3"
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}
contains() { grep -qF -- "$2" "$1"; }

# Ctrl-C in a script run: status 3, and the verdict says how far the script got. The waits
# run instruction by instruction (passed over, thousands of seconds of waiting take
# milliseconds), and the step lies far enough on that the run is still going a second later.
out=$work/interrupted.out
timeout -k 5 60 "$bench" --no-delay-skip --send "at 5000s 0x01" --limit 10000s "$image" >"$out" 2>&1 &
pid=$!
pids+=("$pid")
sleep 1
kill -INT "$pid"
wait "$pid"
status=$?
check interrupted-status "$([ "$status" -eq 3 ]; echo $?)" "status $status: $(tail -3 "$out")"
contains "$out" "Result: interrupted by a stop signal at"
check interrupted-verdict $? "$(grep Result "$out")"
contains "$out" "the script had sent 0 of its 1 step; the next, line 1, waited for its time to come"
check interrupted-progress $? "$(grep Result "$out")"

# A byte that arrives during bring-up, long before the first receive waits, is lost.
out=$work/lost.out
timeout -k 5 60 "$bench" --send "at 1ms 0x55" "$image" >"$out" 2>&1
contains "$out" "1 from the host (0 landed while a receive waited, 1 lost as none waited)"
check lost-byte $? "$(grep Console: "$out")"

# Without ucWaitForRX: a script of wait steps is refused at once; timed steps run, with a
# note, and the run ends when they are done instead of at the 120 s limit.
stripped=$work/stripped.elf
"$strip" -o "$stripped" "$image"
out=$work/stripped-wait.out
timeout -k 5 60 "$bench" --send "wait 0x04" "$stripped" >"$out" 2>&1
status=$?
check no-flag-wait-status "$([ "$status" -eq 2 ]; echo $?)" "status $status"
contains "$out" "mirvex-bench: $stripped: no symbol ucWaitForRX"
check no-flag-wait-message $? "$(cat "$out")"
out=$work/stripped-timed.out
timeout -k 5 60 "$bench" --send "at 1ms 0x55" "$stripped" >"$out" 2>&1
status=$?
check no-flag-timed-ends "$([ "$status" -ne 124 ] && contains "$out" "Console: the script is done"; echo $?)" \
    "status $status: $(tail -3 "$out")"
contains "$out" "no symbol ucWaitForRX"
check no-flag-timed-note $? "$(head -3 "$out")"

# Two benches, one link: the second is refused and the link stays the first one's.
link=$work/console
rm -f "$link"
timeout -k 5 60 "$bench" --console pty --link "$link" "$image" >"$work/first.out" 2>&1 &
first=$!
pids+=("$first")
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
target=$(readlink "$link")
timeout -k 5 20 "$bench" --console pty --link "$link" "$image" >"$work/second.out" 2>&1
status=$?
check second-refused "$([ "$status" -eq 2 ]; echo $?)" "status $status: $(cat "$work/second.out")"
grep -qE "console: $link is in use by another bench \(process [0-9]+\); end that run" \
    "$work/second.out"
check second-says-why $? "$(cat "$work/second.out")"
check link-kept "$([ "$(readlink "$link")" = "$target" ] && [ -n "$target" ]; echo $?)" \
    "the link now leads to $(readlink "$link"), not $target"
kill -INT "$first"
wait "$first"
status=$?
check link-removed-by-owner "$([ ! -L "$link" ]; echo $?)" "the link was left behind"
# No terminal ever opened the line, so the firmware never ran: an interrupted run, said so.
check no-terminal-status "$([ "$status" -eq 3 ]; echo $?)" "status $status: $(grep Result "$work/first.out")"
contains "$work/first.out" \
    "Result: interrupted by a stop signal before the firmware ran: no terminal ever opened the console ($link) (exit status 3)"
check no-terminal-verdict $? "$(grep Result "$work/first.out")"
ln -s /dev/null "$link" # a link left by a run that was killed is replaced
timeout -k 5 60 "$bench" --console pty --link "$link" "$image" >"$work/third.out" 2>&1 &
third=$!
pids+=("$third")
for _ in $(seq 100); do [[ "$(readlink "$link")" == /dev/pts/* ]] && break; sleep 0.05; done
check stale-link-replaced "$([[ "$(readlink "$link")" == /dev/pts/* ]]; echo $?)" \
    "the link leads to $(readlink "$link"): $(cat "$work/third.out")"
kill -INT "$third"
wait "$third"

# A client holds the terminal open and types nothing: emulated time goes on with the wall
# clock while the firmware waits for a byte, so --until comes.
out=$work/idle-client.out
rm -f "$link"
timeout -k 5 60 "$bench" --console pty --link "$link" --until 1s "$image" >"$out" 2>&1 &
idle=$!
pids+=("$idle")
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
exec 3<>"$link" # held open, never read or written
wait "$idle"
status=$?
exec 3>&-
check idle-client-until "$([ "$status" -eq 0 ]; echo $?)" "status $status: $(grep -E 'Result|Emulated' "$out")"
contains "$out" "Emulated time 1000.000" # the last block may end a cycle or two past
check idle-client-time $? "$(grep Emulated "$out")"
contains "$out" "Result: ran as asked"
check idle-client-verdict $? "$(grep Result "$out")"

# Bytes piped into --console stdio go to the receive waits one by one: the three bytes of
# the first two prompts all land, and the third prompt is asked.
out=$work/piped.out
printf '\x04\x02\x49' | timeout -k 5 60 "$bench" --console stdio "$image" >"$out" 2>&1
status=$?
check piped-status "$([ "$status" -eq 0 ]; echo $?)" "status $status: $(tail -3 "$out")"
contains "$out" "3 from the host (3 landed while a receive waited, 0 lost as none waited)"
check piped-all-landed $? "$(grep Console: "$out")"
contains "$out" "Enter the FRAC value"
check piped-next-prompt $? "$(head -c 600 "$out")"

exit $((failures > 0))
