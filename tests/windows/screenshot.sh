#!/usr/bin/env bash
# Takes a screenshot of the router window under Wine. A Wine virtual desktop
# draws the title bar and frame, which a bare X server without a window
# manager does not. Usage (inside scripts/wine-session):
#   screenshot.sh ROUTER PROBE OUTPUT.png
set -euo pipefail

die() { echo "screenshot: $*" >&2; exit 1; }
[ "$#" -eq 3 ] || die "usage: $0 ROUTER PROBE OUTPUT.png"
[ -n "${WINE:-}" ] || die "run me inside scripts/wine-session"
command -v xdotool >/dev/null && command -v import >/dev/null || die "xdotool and ImageMagick are needed (make deps-wine)"
router=$1
probe=$2
output=$3
wine_run="$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run"
desktop=router-screenshot

log=$(mktemp)
explorer_pid=""
cleanup() {
  [ -z "$explorer_pid" ] || kill "$explorer_pid" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT

timeout -k 5 90 "$WINE" explorer /desktop="$desktop",520x260 "$router" </dev/null >"$log" 2>&1 &
explorer_pid=$!

"$wine_run" 60 "$probe" start "$desktop" >/dev/null || die "the router did not start as expected (router_probe start)"
sleep 1  # the last repaint after the notices
window=$(xdotool search --name "^$desktop - " | head -n 1)
[ -n "$window" ] || die "no X window of the Wine desktop $desktop"
mkdir -p "$(dirname "$output")"
import -window "$window" "$output" || die "ImageMagick could not capture the desktop"
"$wine_run" 30 "$probe" close "$desktop" >/dev/null || die "the router did not close"
echo "screenshot: $output"
