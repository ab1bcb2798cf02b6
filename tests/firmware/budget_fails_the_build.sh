#!/usr/bin/env bash
# An image over its budget must fail the build, with the section totals in the message, and
# leave no image behind that a later build or the bench could take for a good one.
# Usage: budget_fails_the_build.sh FIRMWARE_DIR SIZE_REPORT OBJCOPY SIZE NM RAM_ORIGIN WORKDIR
set -u
fw=$1 report=$2 objcopy=$3 size=$4 nm=$5 ram_origin=$6 work=$7
failed=0
fail() { echo "FAIL: $*"; failed=1; }
mkdir -p "$work"

# The console image held to the power-on budget, through the real build.
images="$fw/test-images"
for run in first again; do # again: a failed link must not leave an up-to-date image
    out=$(cmake --build "$fw" --target OverBudget 2>&1)
    status=$?
    [ $status -ne 0 ] || fail "$run build of OverBudget exited 0"
    grep -Eq '^OverBudget\.elf flash: .* = [0-9]+ of 4096 bytes \(-[0-9]+ left\)$' <<<"$out" ||
        fail "$run build: no flash total over the 4096-byte budget in: $out"
    grep -Eq '^OverBudget\.elf RAM: .* = [0-9]+ of 1600 bytes' <<<"$out" ||
        fail "$run build: no RAM total in the report"
    grep -q 'OverBudget.elf: OVER BUDGET, flash [0-9]* of 4096 bytes' <<<"$out" ||
        fail "$run build: the error does not name the totals"
    for kind in elf bin hex; do
        [ ! -e "$images/OverBudget.$kind" ] || fail "$run build left OverBudget.$kind behind"
    done
done

# The limit itself, on a copy of the power-on image: a total equal to its budget fits, one
# byte more does not, for flash and for RAM alike.
report_on() { # FLASH_BUDGET RAM_BUDGET: runs the report on a fresh copy, sets out and status
    cp "$fw/ZorvanTest.elf" "$work/Probe.elf"
    out=$(cmake -DOBJCOPY="$objcopy" -DSIZE="$size" -DNM="$nm" -DELF="$work/Probe.elf" \
        -DRAM_ORIGIN="$ram_origin" -DFLASH_BUDGET="$1" -DRAM_BUDGET="$2" -P "$report" 2>&1)
    status=$?
}
report_on 0x20000 0x2000
[ $status -eq 0 ] || fail "the power-on image does not fit the whole memory: $out"
flash=$(sed -n 's/^Probe\.elf flash: .* = \([0-9]*\) of .*/\1/p' <<<"$out")
ram=$(sed -n 's/^Probe\.elf RAM: .* = \([0-9]*\) of .*/\1/p' <<<"$out")
if [ -z "$flash" ] || [ -z "$ram" ]; then
    echo "FAIL: no totals in: $out"; exit 1
fi
while read -r flash_budget ram_budget expect; do
    report_on "$flash_budget" "$ram_budget"
    case $expect in
    fits)
        [ $status -eq 0 ] || fail "flash $flash/$flash_budget, RAM $ram/$ram_budget refused: $out"
        [ -e "$work/Probe.elf" ] || fail "an image within budget was removed" ;;
    over)
        [ $status -ne 0 ] || fail "flash $flash/$flash_budget, RAM $ram/$ram_budget accepted"
        grep -q "OVER BUDGET, flash $flash of $flash_budget bytes" <<<"$out" ||
            fail "the error does not name the totals: $out"
        [ ! -e "$work/Probe.elf" ] || fail "an image over budget was left behind" ;;
    esac
done <<<"$flash $ram fits
$((flash - 1)) $ram over
$flash $((ram - 1)) over"
[ $failed -eq 0 ] && echo "budget check: OverBudget refused; $flash/$ram fits, one byte less does not"
exit $failed
