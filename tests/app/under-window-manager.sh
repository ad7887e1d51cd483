#!/bin/sh
# under-window-manager.sh COMMAND...: runs COMMAND on this X display with a window manager
# (twm) that frames and titles its windows, as a desktop does: a program then places its frame,
# not only its client area.
here=$(cd "$(dirname "$0")" && pwd)
twm -display "$DISPLAY" -f "$here/twmrc" >/dev/null 2>&1 &
wm=$!
# The manager has the screen once it has made its own windows on it.
for _ in $(seq 50); do
  xwininfo -root -tree 2>/dev/null | grep -q 'TWM Icon Manager' && break
  sleep 0.1
done
HV_WINDOW_MANAGER=twm "$@"
status=$?
kill "$wm" 2>/dev/null
exit $status
