#!/usr/bin/env bash
# Runs a command in a private X session: starts Xvfb on a display that no other
# server uses (the server picks it itself), runs the command there with Qt's
# xcb platform, stops the server and exits with the command's status.
#   run_on_xvfb.sh COMMAND [ARGUMENTS...]
set -euo pipefail

if ! command -v Xvfb >/dev/null; then
  echo "run_on_xvfb: Xvfb is missing (scripts/setup installs it)" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb=""
stop_server() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT

# -displayfd: the server takes the first free display and writes its number
# once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "run_on_xvfb: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb
"$@"
