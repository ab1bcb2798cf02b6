#!/usr/bin/env bash
# scripts/coverage against stand-ins for lcov, genhtml and ctest whose captures take a while:
# standard error says every COVERAGE_PROGRESS_EVERY seconds (1 here) which step still runs,
# so that make coverage is never silent for long; standard output has the table alone.
# Usage: coverage_progress.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/coverage-progress-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir -p "$work/path" "$work/host" "$work/firmware"
touch "$work/host/a.gcda" "$work/firmware/ZorvanTest.elf" "$work/firmware/ZorvanConsole.elf"
# lcov writes a one-line tracefile wherever it is to write one; a capture takes 2.5 s.
cat >"$work/path/lcov" <<FAKE
#!/bin/sh
out=
capture=false
while [ \$# -gt 0 ]; do
    case \$1 in
    --output-file) out=\$2; shift ;;
    --capture) capture=true ;;
    esac
    shift
done
\$capture && sleep 2.5
[ -z "\$out" ] || printf 'SF:%s/drivers/spilib.cpp\nDA:1,1\nend_of_record\n' "$src" >"\$out"
FAKE
cat >"$work/path/ctest" <<'FAKE'
#!/bin/sh
printf 'SF:x\nDA:1,1\nend_of_record\n' >"$MIRVEX_BENCH_COVERAGE_DIR/ZorvanTest.1.1.info"
FAKE
printf '#!/bin/sh\nexit 0\n' >"$work/path/genhtml"
chmod +x "$work/path/"*

COVERAGE_PROGRESS_EVERY=1 PATH="$work/path:$PATH" "$src/scripts/coverage" "$work/host" \
    "$work/firmware" "$work/out" 2 >"$work/stdout" 2>"$work/stderr" </dev/null
status=$?
[ $status -eq 0 ] || fail "exited $status: $(cat "$work/stderr")"
for step in "taking the host build's baseline" "collecting the host build's counts"; do
    grep -Eq "^coverage: still $step \([12] s\)$" "$work/stderr" ||
        fail "no progress while $step: $(cat "$work/stderr")"
done
grep -q '^coverage: still' "$work/stdout" && fail "progress on standard output: $(cat "$work/stdout")"
grep -q '^total ' "$work/stdout" || fail "no table on standard output: $(cat "$work/stdout")"

[ $failed -eq 0 ] && echo "coverage progress: each long step says it still runs"
exit $failed
