#!/usr/bin/env bash
# The debug information lives in the ELF files only: the same tree built without it gives the
# same .bin and .hex, byte for byte, and the same sections and size report, for every image.
# Usage: debug_info_only_in_elf.sh SOURCE_DIR FIRMWARE_DIR WORKDIR OBJCOPY SIZE NM RAM_ORIGIN
set -u
src=$1 fw=$2 work=$3 objcopy=$4 size=$5 nm=$6 ram_origin=$7
failed=0
fail() { echo "FAIL: $*"; failed=1; }

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$fw/CMakeCache.txt")
[ -n "$build_type" ] || { echo "FAIL: no build type in $fw/CMakeCache.txt"; exit 1; }
echo "building the images without debug information ($build_type) in $work"
if ! cmake -S "$src" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" \
    -DCMAKE_BUILD_TYPE="$build_type" -DMIRVEX_DEBUG_INFO=OFF >"$work.log" 2>&1 ||
    ! cmake --build "$work" >>"$work.log" 2>&1; then
    echo "FAIL: the build without debug information failed:"; tail -30 "$work.log"; exit 1
fi

report() { # ELF: the size report, with the image's directory left out
    cp "$1" "$work/report.elf"
    cmake -DOBJCOPY="$objcopy" -DSIZE="$size" -DNM="$nm" -DELF="$work/report.elf" \
        -DRAM_ORIGIN="$ram_origin" -DFLASH_BUDGET=0x20000 -DRAM_BUDGET=0x2000 -P \
        "$src/app/SizeReport.cmake" 2>&1 | sed "s|$work/||"
}

compared=0
for elf in "$fw"/*.elf "$fw"/test-images/*.elf; do
    name=${elf#"$fw"/}
    plain="$work/$name"
    [ -e "$plain" ] || { fail "$name was not built without debug information"; continue; }
    "$size" -A "$elf" | grep -q '^\.debug_info ' || fail "$name has no debug information"
    if "$size" -A "$plain" | grep -q '^\.debug'; then
        fail "$name was built with debug information in $work: the comparison shows nothing"
    fi
    for kind in bin hex; do
        cmp "${elf%.elf}.$kind" "${plain%.elf}.$kind" || fail "${name%.elf}.$kind differs"
    done
    [ "$(report "$elf")" = "$(report "$plain")" ] || fail "the size report of $name differs"
    compared=$((compared + 1))
done
[ $failed -eq 0 ] && echo "$compared images: .bin, .hex and size report the same without -g"
exit $failed
