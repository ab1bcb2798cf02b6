#!/usr/bin/env bash
# scripts/mirvex.gdb in gdb-multiarch: each of its commands is defined and documented, and
# mirvex-time's help tells how the bench counts time (board timing by default, the same words
# as the report's core line), not the one cycle per instruction of --timing instructions alone.
# Usage: gdb_commands.sh SOURCE_DIR GDB
set -u
src=$1 gdb=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for command in mirvex-connect mirvex-reset mirvex-time mirvex-report; do
    help=$(timeout -k 5 30 "$gdb" -nx -batch -x "$src/scripts/mirvex.gdb" -ex "help $command" 2>&1)
    [ -n "$help" ] && [[ $help != *"Undefined command"* ]] || fail "help $command: $help"
done
help=$(timeout -k 5 30 "$gdb" -nx -batch -x "$src/scripts/mirvex.gdb" -ex "help mirvex-time" 2>&1)
[[ $help == *"board timing"* && $help == *"--timing instructions"* ]] ||
    fail "mirvex-time's help does not say how the bench counts: $help"
[[ $help != *"(one cycle per instruction at 16 MHz)"* ]] ||
    fail "mirvex-time's help says one cycle per instruction: $help"

[ $failed -eq 0 ] && echo "mirvex.gdb: every command documented; mirvex-time says board timing"
exit $failed
