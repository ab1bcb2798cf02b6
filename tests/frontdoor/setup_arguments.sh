#!/usr/bin/env bash
# scripts/setup against fake package tools on PATH (every package missing, apt-get recording
# what it is asked): --help prints its usage and installs nothing, an unknown option exits 2
# and installs nothing, and a plain run installs the whole list, jq among it.
# Usage: setup_arguments.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat >"$work/bin/apt-get" <<FAKE
#!/bin/sh
echo "\$*" >>"$work/apt-get.calls"
FAKE
cat >"$work/bin/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
chmod +x "$work/bin/"*

setup() { # ARGS...: runs the script, sets out, err and status
    PATH="$work/bin:$PATH" "$src/scripts/setup" "$@" >"$work/out" 2>"$work/err"
    status=$?
    out=$(cat "$work/out") err=$(cat "$work/err")
}
installed_nothing() {
    [ ! -e "$work/apt-get.calls" ] || fail "$1 ran apt-get: $(cat "$work/apt-get.calls")"
}

setup --help
[ $status -eq 0 ] || fail "--help exited $status"
grep -q '^Usage: scripts/setup ' <<<"$out" || fail "--help printed no usage: $out"
[ -z "$err" ] || fail "--help wrote on standard error: $err"
installed_nothing --help

for bad in --bogus quiet -q; do
    setup $bad
    [ $status -eq 2 ] || fail "$bad exited $status, not 2"
    grep -q "^setup: unknown option $bad; scripts/setup --help lists the options$" <<<"$err" ||
        fail "$bad: no one-line message naming it: $err"
    [ -z "$out" ] || fail "$bad wrote on standard output: $out"
    installed_nothing "$bad"
done

setup --quiet
[ $status -eq 0 ] || fail "the installation exited $status: $err"
[ -z "$out" ] || fail "the installation wrote on standard output: $out"
install=$(grep '^install ' "$work/apt-get.calls")
for package in jq gdb-multiarch libunicorn-dev; do
    grep -qw -- "$package" <<<"$install" || fail "$package not installed: $install"
done

[ $failed -eq 0 ] && echo "setup: --help and unknown options install nothing; jq is in the list"
exit $failed
