#!/usr/bin/env bash
# Runs a checker (desktop-file-validate, man --warnings) and fails on anything it reports: a failing
# status, or any text on stderr, and with --stdout also on stdout. Their hints and warnings come
# with a zero status, so the status alone would let them pass.
# Usage: quiet.sh [--stdout] COMMAND [ARGUMENT...]
set -uo pipefail
watch_stdout=false
if [ "${1:-}" = --stdout ]; then
    watch_stdout=true
    shift
fi
out_file=$(mktemp)
err_file=$(mktemp)
trap 'rm -f "$out_file" "$err_file"' EXIT
"$@" >"$out_file" 2>"$err_file"
status=$?
report=$(cat "$err_file")
$watch_stdout && report="$(cat "$out_file")$report"
if [ "$status" -ne 0 ] || [ -n "$report" ]; then
    echo "$* reported (status $status):"
    printf '%s\n' "$report"
    exit 1
fi
echo "${!#}: no warnings"
