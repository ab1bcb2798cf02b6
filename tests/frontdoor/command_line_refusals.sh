#!/usr/bin/env bash
# Every program's refusal of its command line: one line on standard error, starting with the
# program's name and ending where its options are listed, any outside text in it escaped;
# nothing on standard output; exit status 2. --history above its cap is refused so too.
# Usage: command_line_refusals.sh BENCH BENCH_SPEED CONSOLE_SPEED ZORVAN
set -u
bench=$1 bench_speed=$2 console_speed=$3 zorvan=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/command-line-refusals-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
escape=$'\e'

# PROGRAM|ARGUMENTS (split at spaces; ~ stands for a space inside one)|what the line must hold
while IFS='|' read -r program args holds; do
    read -ra argv <<<"$args"
    argv=("${argv[@]//\~/ }")
    argv=("${argv[@]//ESC/$escape}")
    argv=("${argv[@]/#NOIMAGE/$work/no-such.elf}") # refused before the image is looked at
    name=$(basename "$program")
    timeout -k 5 20 "$program" "${argv[@]}" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    err=$(cat "$work/err")
    [ $status -eq 2 ] || fail "$name $args: exit $status, not 2: $err"
    [ ! -s "$work/out" ] || fail "$name $args wrote on standard output: $(cat "$work/out")"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name $args: not one line: $err"
    case $err in
    "$name: "*"$holds"*) ;;
    *) fail "$name $args: '$err' does not start with '$name: ' and hold '$holds'" ;;
    esac
    [[ $err != *"$escape"* ]] || fail "$name $args: a raw escape byte in: $err"
done <<TABLE
$bench|--flash-wait-states 3~|--flash-wait-states: Value 3  not in range 0 to 15; mirvex-bench --help lists the options
$bench|--bogus|--bogus; mirvex-bench --help lists the options
$bench|--history 1s|--history requires --gdb
$bench|--timing xESC[2J|x\x1B[2J
$bench|--gdb 0 --history 1000000s NOIMAGE|--history 1000000s: expected a time of at most 300s
$bench|--gdb 0 --history 301s NOIMAGE|--history 301s: expected a time of at most 300s
$bench_speed|--rounds 0|--rounds: Value 0 not in range 1 to 100; mirvex-bench-speed --help lists the options
$bench_speed|--bogus|mirvex-bench-speed --help lists the options
$console_speed|--repeat x|--repeat: Value x not in range 1 to 100000; mirvex-console-speed --help lists the options
$zorvan|program --pace|--pace: 1 required TEXT missing; zorvan --help lists the options
$zorvan||A subcommand is required; zorvan --help lists the options
$zorvan|serve --web 1|--port is required; zorvan --help lists the options
$bench|--web --vcd x.vcd NOIMAGE|--web with --vcd: the page runs the bench from its own buttons; leave --vcd out
$bench|--web 0 --console pty NOIMAGE|--web with --console: the page runs the bench
$bench|--web 0 --gdb 0 NOIMAGE|--gdb excludes --web
$bench|--web 70000 NOIMAGE|--web = 70000
TABLE

# The cap itself is taken (the run is refused for its missing image, not for the history).
timeout -k 5 20 "$bench" --gdb 0 --history 300s "$work/no-such.elf" >"$work/out" 2>"$work/err"
grep -q "no-such.elf" "$work/err" && ! grep -q -- "--history" "$work/err" ||
    fail "--history 300s refused: $(cat "$work/err")"

[ $failed -eq 0 ] && echo "command-line refusals: one line each, the program's name first"
exit $failed
