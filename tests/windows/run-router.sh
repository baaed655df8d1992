#!/usr/bin/env bash
# Runs the router under Wine with router_probe driving it from outside.
# Usage (inside scripts/wine-session):
#   run-router.sh smoke ROUTER PROBE
#     checks the notices at start, the window and Close (router_probe window),
#     then that the program ended with exit code 0
#   run-router.sh forward ROUTER PROBE CHECK
#     picks the first device of a virtual raw MIDI card (snd-virmidi) as the
#     input and its second as the output, connects, and has CHECK
#     (raw-midi-check) write the end-to-end tests' table of messages into
#     the first raw device and read the second: the short messages pass
#     unchanged, system-exclusive ones do not; after Disconnect nothing passes
#   run-router.sh screenshot ROUTER PROBE OUTPUT.png
#     takes a picture of the router window in a Wine virtual desktop, which
#     draws the title bar and frame that a bare X server does not
set -euo pipefail

die() { echo "run-router: $*" >&2; exit 1; }
[ "$#" -ge 3 ] || die "usage: $0 smoke|forward|screenshot ROUTER PROBE [CHECK|OUTPUT.png]"
[ -n "${WINE:-}" ] || die "run me inside scripts/wine-session"
mode=$1
router=$2
probe=$3
wine_run="$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run"
desktop=router-screenshot
# Time limits against a hang, wide enough for Wine in an emulated guest on a
# busy machine: each probe and check, and the program's whole run.
limit=600
router_limit=1200

# The number of the first virtual raw MIDI card.
virtual_card() {
  local id
  for id in /proc/asound/card[0-9]*/id; do
    [ -r "$id" ] && [ "$(cat "$id")" = VirMIDI ] || continue
    id=${id%/id}
    echo "${id##*/card}"
    return 0
  done
  return 1
}

# The sequencer's subscriptions of the port of this name: "Connecting To"
# lists where it sends, "Connected From" who sends to it.
subscriptions() {
  awk -v port=": \"$1\" (" -v kind="$2: " '
    /^Client / { here = 0 }
    /^  Port / { here = index($0, port) > 0 }
    here && index($0, kind) { sub(".*" kind, ""); print }' /proc/asound/seq/clients
}

case $mode in
  smoke) [ "$#" -eq 3 ] || die "usage: $0 smoke ROUTER PROBE"; start=("$router") ;;
  forward)
    [ "$#" -eq 4 ] || die "usage: $0 forward ROUTER PROBE CHECK"
    check=$4
    card=$(virtual_card) || die "no virtual raw MIDI card (snd-virmidi) here: the forwarding check runs in the test guest (scripts/guest/run)"
    start=("$router") ;;
  screenshot)
    [ "$#" -eq 4 ] || die "usage: $0 screenshot ROUTER PROBE OUTPUT.png"
    command -v xdotool >/dev/null && command -v import >/dev/null || die "xdotool and ImageMagick are needed (make deps-wine)"
    output=$4
    start=(explorer /desktop="$desktop",520x260 "$router") ;;
  *) die "unknown mode: $mode (smoke, forward or screenshot)" ;;
esac

log=$(mktemp)
router_pid=""
cleanup() {
  [ -z "$router_pid" ] || kill "$router_pid" 2>/dev/null || true
  rm -f "$log" "$log.probe" "$log.step"
}
trap cleanup EXIT
# What the program and Wine printed, when something went wrong.
show_log() { sed 's/^/midi-router: /' "$log" >&2; }

timeout -k 5 "$router_limit" "$WINE" "${start[@]}" </dev/null >"$log" 2>&1 &
router_pid=$!

if [ "$mode" = screenshot ]; then
  rc=0
  "$wine_run" "$limit" "$probe" start "$desktop" >"$log.probe" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || { cat "$log.probe" >&2; show_log; die "the router did not start as expected (the probe's exit code: $rc)"; }
  sleep 1  # the last repaint after the notices
  window=$(xdotool search --name "^$desktop - " | head -n 1)
  [ -n "$window" ] || die "no X window of the Wine desktop $desktop"
  mkdir -p "$(dirname "$output")"
  import -window "$window" "$output" || die "ImageMagick could not capture the desktop"
  "$wine_run" "$limit" "$probe" close "$desktop" >"$log.probe" 2>&1 || { cat "$log.probe" >&2; die "the router did not close"; }
  echo "run-router: $output"
  exit 0
fi

# One step of the probe or the check; the first that fails ends the run.
# Each ends with a verdict line whose count of failed checks is its exit
# code. Another exit code means it crashed, did not start or did not end
# (Wine ends a program that crashed, even on its way out, with the low byte
# of the fault: 5 for an access violation). Wine's lines end in CR LF.
step() {
  local rc=0 failed
  ( "$@" ) >"$log.step" 2>&1 || rc=$?
  cat "$log.step"
  [ "$rc" -eq 0 ] && return 0
  show_log
  failed=$(sed -nE 's/^[a-z_-]+: [0-9]+ passed, ([0-9]+) failed.?$/\1/p' "$log.step" | tail -n 1)
  [ "$failed" = "$rc" ] && die "$rc check(s) of the running program failed"
  local verdict="no verdict"
  [ -z "$failed" ] || verdict="a verdict of $failed failed"
  die "$(printf '%s ' "${@##*/}")ended with exit code $rc and $verdict"
}
# The raw MIDI check, with the time limit the probe has from wine-run.
raw_check() {
  local rc=0
  timeout "$limit" "$check" "$@" || rc=$?
  [ "$rc" -ne 124 ] || echo "run-router: raw-midi-check did not end within $limit s" >&2
  return "$rc"
}

if [ "$mode" = smoke ]; then
  step "$wine_run" "$limit" "$probe" window
else
  input_port="VirMIDI $card-0"
  output_port="VirMIDI $card-1"
  step "$wine_run" "$limit" "$probe" start
  step "$wine_run" "$limit" "$probe" connect "$input_port" "$output_port"
  # Wine 8's winmm over ALSA carries six kinds wrongly, whatever the program
  # does: its input drops tune request and active sensing, and its output
  # sends other bytes for time code, song position, song select and reset.
  step raw_check forwards "/dev/snd/midiC${card}D0" "/dev/snd/midiC${card}D1" \
    --without F1,F2,F3,F6,FE,FF
  step "$wine_run" "$limit" "$probe" disconnect
  # Disconnect is done when the program has let go of both ports.
  for _ in $(seq 200); do
    [ -z "$(subscriptions "$input_port" "Connecting To")$(subscriptions "$output_port" "Connected From")" ] && break
    sleep 0.1
  done
  held="$(subscriptions "$input_port" "Connecting To") $(subscriptions "$output_port" "Connected From")"
  [ "$held" = " " ] || { show_log; die "the ports are still subscribed 20 s after Disconnect: $held"; }
  echo "ok: $input_port and $output_port have no subscriptions left"
  step raw_check blocks "/dev/snd/midiC${card}D0" "/dev/snd/midiC${card}D1"
  step "$wine_run" "$limit" "$probe" close
fi

# The window is gone; the program must end soon after.
for _ in $(seq 600); do
  kill -0 "$router_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$router_pid" 2>/dev/null && { show_log; die "the program did not end within 60 s of closing its window"; }
router_rc=0
wait "$router_pid" || router_rc=$?
router_pid=""
[ "$router_rc" -eq 0 ] || show_log
[ "$router_rc" -eq 0 ] || die "the program ended with exit code $router_rc"
echo "ok: the program ended with exit code 0"
