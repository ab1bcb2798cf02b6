#!/usr/bin/env bash
# One scenario file in two pytest-xdist workers with --junitxml: every test passes, each in
# a worker process of its own (nothing shared), and the JUnit report counts them all.
# Usage: parallel_junit.sh PYTHON TEST_FILE PYTEST_OPTIONS...
set -u
python=$1 file=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/scenario-junit.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

"$python" -m pytest -n 2 --basetemp="$work/tmp" --junitxml="$work/report.xml" "$@" "$file" >"$work/out" 2>&1
status=$?
[ $status -eq 0 ] || fail "pytest -n 2 exited $status: $(tail -20 "$work/out")"
grep -q "^bringing up nodes" "$work/out" || fail "no workers: $(head -5 "$work/out")"
"$python" - "$work/report.xml" "$(grep -Eo '^[0-9]+ passed' "$work/out")" <<'PY' || failed=1
import sys
import xml.etree.ElementTree as ET

suite = ET.parse(sys.argv[1]).getroot().find("testsuite")
passed = int(sys.argv[2].split()[0]) if sys.argv[2] else 0
counts = {k: int(suite.get(k)) for k in ("tests", "failures", "errors", "skipped")}
if counts["tests"] == 0 or counts["tests"] != passed or counts["failures"] or counts["errors"]:
    print(f"FAIL: the JUnit report's counts {counts}, pytest's {passed} passed")
    sys.exit(1)
PY
[ $failed -eq 0 ] && echo "parallel scenarios: all passed in two workers, counted in the JUnit report"
exit $failed
