#!/usr/bin/env bash
# Runs the router under Wine with router_probe driving it from outside.
# Usage (inside scripts/wine-session):
#   run-router.sh smoke ROUTER PROBE
#     checks the notices at start, the window and Close (router_probe window),
#     then that the program ended with exit code 0
#   run-router.sh screenshot ROUTER PROBE OUTPUT.png
#     takes a picture of the router window in a Wine virtual desktop, which
#     draws the title bar and frame that a bare X server does not
set -euo pipefail

die() { echo "run-router: $*" >&2; exit 1; }
[ "$#" -ge 3 ] || die "usage: $0 smoke|screenshot ROUTER PROBE [OUTPUT.png]"
[ -n "${WINE:-}" ] || die "run me inside scripts/wine-session"
mode=$1
router=$2
probe=$3
wine_run="$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run"
desktop=router-screenshot

case $mode in
  smoke) [ "$#" -eq 3 ] || die "usage: $0 smoke ROUTER PROBE"; start=("$router") ;;
  screenshot)
    [ "$#" -eq 4 ] || die "usage: $0 screenshot ROUTER PROBE OUTPUT.png"
    command -v xdotool >/dev/null && command -v import >/dev/null || die "xdotool and ImageMagick are needed (make deps-wine)"
    output=$4
    start=(explorer /desktop="$desktop",520x260 "$router") ;;
  *) die "unknown mode: $mode (smoke or screenshot)" ;;
esac

log=$(mktemp)
router_pid=""
cleanup() {
  [ -z "$router_pid" ] || kill "$router_pid" 2>/dev/null || true
  rm -f "$log" "$log.probe"
}
trap cleanup EXIT
# What the program and Wine printed, when something went wrong.
show_log() { sed 's/^/midi-router: /' "$log" >&2; }

timeout -k 5 90 "$WINE" "${start[@]}" </dev/null >"$log" 2>&1 &
router_pid=$!

if [ "$mode" = screenshot ]; then
  "$wine_run" 60 "$probe" start "$desktop" >"$log.probe" 2>&1 \
    || { cat "$log.probe" >&2; show_log; die "the router did not start as expected"; }
  sleep 1  # the last repaint after the notices
  window=$(xdotool search --name "^$desktop - " | head -n 1)
  [ -n "$window" ] || die "no X window of the Wine desktop $desktop"
  mkdir -p "$(dirname "$output")"
  import -window "$window" "$output" || die "ImageMagick could not capture the desktop"
  "$wine_run" 30 "$probe" close "$desktop" >"$log.probe" 2>&1 || { cat "$log.probe" >&2; die "the router did not close"; }
  echo "run-router: $output"
  exit 0
fi

probe_rc=0
"$wine_run" 60 "$probe" window || probe_rc=$?
[ "$probe_rc" -eq 0 ] || { show_log; die "$probe_rc check(s) of the running program failed"; }

router_rc=0
wait "$router_pid" || router_rc=$?
router_pid=""
[ "$router_rc" -eq 0 ] || show_log
[ "$router_rc" -ne 124 ] || die "the program did not end after Close"
[ "$router_rc" -eq 0 ] || die "the program ended with exit code $router_rc"
echo "ok: the program ended with exit code 0"
