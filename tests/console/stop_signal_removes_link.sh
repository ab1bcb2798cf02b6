#!/usr/bin/env bash
# Each signal that ends an interactive run (Ctrl-C, SIGTERM, a closed terminal) must end it
# cleanly: the bench exits of its own accord, with its report, and removes its --link.
# Usage: stop_signal_removes_link.sh BENCH IMAGE WORKDIR
set -u
bench=$1 image=$2 work=$3
mkdir -p "$work"
for sig in INT TERM HUP; do
    link="$work/console-$sig"
    rm -f "$link"
    "$bench" --console pty --link "$link" "$image" >"$work/stdout-$sig" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        [ -L "$link" ] && break
        sleep 0.05
    done
    if [ ! -L "$link" ]; then
        echo "SIG$sig: no link at $link"; kill -9 $pid; exit 1
    fi
    kill -s "$sig" $pid
    for _ in $(seq 100); do
        kill -0 $pid 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 $pid 2>/dev/null; then
        echo "SIG$sig: the bench is still running"; kill -9 $pid; exit 1
    fi
    wait $pid
    if [ -e "$link" ] || [ -L "$link" ]; then
        echo "SIG$sig: the link was left behind"; exit 1
    fi
    if ! grep -q "stopped by a signal" "$work/stdout-$sig"; then
        echo "SIG$sig: no report of the stop:"; cat "$work/stdout-$sig"; exit 1
    fi
    echo "SIG$sig: ended cleanly, link removed"
done
