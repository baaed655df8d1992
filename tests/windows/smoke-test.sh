#!/usr/bin/env bash
# Starts the router under Wine, checks its notices and window from outside
# with router_probe, and then that Close ended the program with exit code 0.
# Usage (inside scripts/wine-session): smoke-test.sh ROUTER PROBE
set -euo pipefail

die() { echo "smoke-test: $*" >&2; exit 1; }
[ "$#" -eq 2 ] || die "usage: $0 ROUTER PROBE"
[ -n "${WINE:-}" ] || die "run me inside scripts/wine-session"
router=$1
probe=$2
wine_run="$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run"

log=$(mktemp)
router_pid=""
cleanup() {
  [ -z "$router_pid" ] || kill "$router_pid" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT

timeout -k 5 90 "$WINE" "$router" </dev/null >"$log" 2>&1 &
router_pid=$!

probe_rc=0
"$wine_run" 60 "$probe" window || probe_rc=$?
[ "$probe_rc" -eq 0 ] || die "$probe_rc check(s) of the running program failed"

router_rc=0
wait "$router_pid" || router_rc=$?
router_pid=""
[ -s "$log" ] && sed 's/^/midi-router: /' "$log"
[ "$router_rc" -ne 124 ] || die "the program did not end after Close"
[ "$router_rc" -eq 0 ] || die "the program ended with exit code $router_rc"
echo "ok: the program ended with exit code 0"
