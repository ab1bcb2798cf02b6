#!/usr/bin/env bash
# pytest with its temporary files under a folder of this run's own, removed when it ends:
# pytest keeps its last few base folders on purpose, and a test run leaves nothing behind.
# Usage: run_pytest.sh PYTHON PYTEST_ARGUMENTS...
set -u
python=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/scenario.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
"$python" -m pytest --basetemp="$work/tmp" "$@"
