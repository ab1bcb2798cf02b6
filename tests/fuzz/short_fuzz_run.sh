#!/usr/bin/env bash
# The test fuzz_short_run: the console image fuzzed for a few seconds from the seeds alone, as
# make fuzz runs it (scripts/fuzz), in a folder of its own under TMPDIR, removed after. A
# finding fails it, its script shown (scripts/fuzz prints it); so does a last line that is not
# the run's figures.
# Usage: short_fuzz_run.sh SCRIPTS_FUZZ PROGRAM IMAGE SECONDS
set -uo pipefail
fuzz=$1 program=$2 image=$3 seconds=$4
dir=$(mktemp -d "${TMPDIR:-/tmp}/mirvex-fuzz-short-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT

# make fuzz's arguments checked first: a usage error is status 2, and nothing is fuzzed.
"$fuzz" "$program" "$image" "$dir/bad" 0 1 2>"$dir/err"
if [[ $? -ne 2 || -e $dir/bad ]]; then
    echo "FUZZ_TIME=0 was not refused with status 2: $(cat "$dir/err")" >&2
    exit 1
fi

"$fuzz" "$program" "$image" "$dir/run" "$seconds" 1 >"$dir/out"
status=$?
cat "$dir/out"
line='^mirvex-fuzz: [0-9]+ executions, [0-9]+ a second \(1 job\), [0-9]+ of [0-9]+ image blocks reached, 0 findings$'
if [[ $status -ne 0 ]]; then
    echo "the short fuzzing run ended with status $status" >&2
    tail -n 5 "$dir/run/fuzz.log" >&2
    exit 1
fi
if ! grep -Eq "$line" "$dir/out"; then
    echo "the short fuzzing run's last line is not its figures" >&2
    exit 1
fi
if [[ -z $(ls -A "$dir/run/corpus") ]]; then
    echo "the short fuzzing run kept no corpus" >&2
    exit 1
fi
