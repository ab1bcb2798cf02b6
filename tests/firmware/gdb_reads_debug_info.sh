#!/usr/bin/env bash
# The images' debug information as a debugger uses it, read offline by gdb-multiarch from the
# ELF files: source lines, arguments by name, types, and a main with its source in every image.
# Usage: gdb_reads_debug_info.sh GDB SOURCE_DIR FIRMWARE_DIR
set -u
gdb=$1 src=$2 fw=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }
ask() { # ELF COMMAND...: what gdb prints for the commands, one -ex each
    local elf=$1
    shift
    local args=()
    for command in "$@"; do args+=(-ex "$command"); done
    timeout 60 "$gdb" -nx -batch "${args[@]}" "$elf" 2>&1
}
expect() { # WHAT OUTPUT PATTERN: the output must match the extended regular expression
    grep -Eq -- "$3" <<<"$2" || fail "$1: wanted /$3/ in: $2"
}

power_on="$fw/ZorvanTest.elf"
# A line inside Reg0's body, found in the source so that edits above it do not break the test.
line=$(grep -n 'SplitWord((MuxOut' "$src/synth/Zorvan.cpp" | head -1 | cut -d: -f1)
[ -n "$line" ] || { echo "FAIL: no Reg0 body in $src/synth/Zorvan.cpp"; exit 1; }

out=$(ask "$power_on" "info line synth/Zorvan.cpp:$line")
expect "source line" "$out" "^Line $line of \".*synth/Zorvan.cpp\" starts at address 0x[0-9a-f]+ <_Z4Reg0"
out=$(ask "$power_on" "break synth/Zorvan.cpp:$line")
expect "breakpoint at a source line" "$out" "^Breakpoint 1 at 0x[0-9a-f]+: file .*synth/Zorvan.cpp, line $line\."
out=$(ask "$power_on" "info line Reg0")
expect "function's line" "$out" "^Line [0-9]+ of \".*synth/Zorvan.cpp\" starts at address 0x[0-9a-f]+ <_Z4Reg0"
out=$(ask "$power_on" "info scope Reg0")
for argument in MuxOut INT_Value FRAC_Value r0; do
    expect "argument $argument by name" "$out" "^Symbol $argument is "
done
out=$(ask "$power_on" "ptype ZorvanSettings")
expect "settings type" "$out" "^type = struct ZorvanSettings \{"
for field in MuxOut INT_Value FRAC_Value PHASE_Value ClkDiv ClkDivVal; do
    expect "settings field $field" "$out" "^ +uint32_t $field;"
done
out=$(ask "$power_on" "ptype ucWaitForRX")
expect "console wait flag" "$out" "^type = volatile unsigned char$"

for elf in "$fw"/*.elf "$fw"/test-images/*.elf; do
    out=$(ask "$elf" "info line main")
    expect "$(basename "$elf") main" "$out" "^Line [0-9]+ of \".*(app|tests/console)/[A-Za-z]+\.cpp\" starts at address"
done
[ $failed -eq 0 ] && echo "gdb reads Reg0 at synth/Zorvan.cpp:$line, its arguments, ZorvanSettings"
exit $failed
