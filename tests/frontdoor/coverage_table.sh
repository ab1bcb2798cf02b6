#!/usr/bin/env bash
# scripts/coverage-table on a small pair of tracefiles: each row's figures from the DA and BRDA
# records (a branch whose instruction never ran, "-", and one never taken, 0, both uncovered and
# both in the total), a file on one side only shown "-" on the other, a file without branches
# "0/0", two records of one file added up, files outside drivers/ synth/ board/ startup/ app/
# left out, the totals; and a broken record refused in one line naming where it is.
# Usage: coverage_table.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/coverage-table-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
root=$work/project
mkdir -p "$root"

cat >"$work/bench.info" <<INFO
TN:
SF:$root/drivers/spilib.cpp
DA:10,3
DA:11,0
DA:12,1
BRDA:11,0,0,-
BRDA:11,0,1,-
BRDA:12,0,0,0
BRDA:12,0,1,4
BRF:4
BRH:1
LF:3
LH:2
end_of_record
TN:
SF:$root/startup/mirvex.S
DA:5,1
DA:6,1
LF:2
LH:2
end_of_record
TN:
SF:$root/app/ZorvanTest.cpp
DA:3,0
DA:4,1
end_of_record
TN:
SF:$root/app/../app/ZorvanTest.cpp
DA:3,2
end_of_record
TN:
SF:/usr/lib/gcc/arm-none-eabi/12.2.1/include/stdint.h
DA:1,1
end_of_record
TN:
SF:$root/tests/bench/Probe.cpp
DA:1,1
end_of_record
INFO

cat >"$work/host.info" <<INFO
TN:
SF:$root/drivers/spilib.cpp
DA:10,5
DA:11,5
DA:12,0
DA:13,0
BRDA:11,0,0,1
BRDA:11,0,1,0
end_of_record
TN:
SF:$root/synth/Zorvan.cpp
DA:1,1
BRDA:1,0,0,2
BRDA:1,0,1,2
end_of_record
INFO

"$src/scripts/coverage-table" "$root" "$work/bench.info" "$work/host.info" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "exited $status: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "wrote on standard error: $(cat "$work/err")"
# The columns' widths aside, each row as it must read.
tr -s ' ' <"$work/out" >"$work/rows"
expected="file bench lines bench branches host lines host branches
app/ZorvanTest.cpp 2/2 (100.0%) 0/0 - -
drivers/spilib.cpp 2/3 (66.7%) 1/4 (25.0%) 2/4 (50.0%) 1/2 (50.0%)
startup/mirvex.S 2/2 (100.0%) 0/0 - -
synth/Zorvan.cpp - - 1/1 (100.0%) 2/2 (100.0%)
total 6/7 (85.7%) 1/4 (25.0%) 3/5 (60.0%) 3/4 (75.0%)"
[ "$(cat "$work/rows")" = "$expected" ] ||
    fail "the table reads:
$(cat "$work/out")
expected (spaces squeezed):
$expected"

# A side with no tracefile at all (the bench's when no run wrote one): "-" in its totals too.
"$src/scripts/coverage-table" "$root" /dev/null "$work/host.info" >"$work/out" 2>"$work/err"
grep -q '^total  *-  *-  *3/5 (60.0%)  *3/4 (75.0%)$' "$work/out" ||
    fail "an empty bench side's totals: $(cat "$work/out")"

printf 'SF:%s/drivers/spilib.cpp\nDA:10,many\nend_of_record\n' "$root" >"$work/broken.info"
"$src/scripts/coverage-table" "$root" "$work/broken.info" "$work/host.info" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 1 ] || fail "a broken record exited $status, not 1"
[ ! -s "$work/out" ] || fail "a broken record still printed a table: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "broken.info:2: not a tracefile record: 'DA:10,many'" "$work/err" ||
    fail "a broken record: no one-line message naming it: $(cat "$work/err")"

[ $failed -eq 0 ] && echo "coverage-table: rows, one-sided files, totals and a broken record as expected"
exit $failed
