#!/usr/bin/env bash
# Runs a command on a desktop of its own: an Xvfb server on a free display number with the
# openbox window manager, and Qt on its X11 platform. Both are stopped when the command
# ends, whatever its result, which is this script's result.
#
#   scripts/on-desktop.sh COMMAND [ARG...]
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
pids=()
work=$(mktemp -d)
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

# Xvfb picks the first free display number itself and writes it to the pipe.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <"$work/display" || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"

# The window manager is up once it has named itself on the root window.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "${pids[1]}" 2>/dev/null || { echo "openbox did not start:" >&2; cat "$work/openbox.log" >&2; exit 1; }
  sleep 0.1
done

export QT_QPA_PLATFORM=xcb
echo "on-desktop: $DISPLAY with openbox"
status=0
"$@" || status=$?
exit "$status"
