#!/usr/bin/env bash
# The program entry's exits: a failing demo-data batch prints one line on
# standard error and ends with 101; anything but the exact switch as the first
# argument starts the desktop, which without a display also ends with 101.
#   entry.sh PATH/TO/brindaso
set -uo pipefail
exe=$(realpath "$1")
fail() { echo "entry: $*"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for args in "--compute-demo-data" "--compute-demo-data $tmp/out" "--compute-demo-data $tmp/out extra args"; do
  # shellcheck disable=SC2086
  (cd "$tmp" && env -u DISPLAY -u WAYLAND_DISPLAY "$exe" $args >"$tmp/stdout" 2>"$tmp/stderr")
  status=$?
  if [ $status -ne 0 ]; then
    [ $status -eq 101 ] || fail "batch '$args' ended with $status"
    [ "$(wc -l <"$tmp/stderr")" -eq 1 ] || fail "batch '$args' wrote $(wc -l <"$tmp/stderr") lines on stderr"
    grep -qi 'display' "$tmp/stderr" && fail "batch '$args' started the desktop"
  fi
done
for args in "--COMPUTE-DEMO-DATA" "--compute-demo-data=out" "x --compute-demo-data"; do
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY "$exe" $args >"$tmp/stdout" 2>"$tmp/stderr"
  status=$?
  [ $status -eq 101 ] || fail "'$args' ended with $status"
  grep -q 'running the application failed' "$tmp/stderr" || fail "'$args' did not start the desktop: $(cat "$tmp/stderr")"
done
echo "entry: ok"
