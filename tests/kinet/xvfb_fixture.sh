#!/bin/sh
# One Xvfb for the scene tests: `start DIR` leaves the display number in
# DIR/display and the server's pid in DIR/pid; `stop DIR` ends that server.
set -eu
dir=$2
case "$1" in
start)
  mkdir -p "$dir"
  rm -f "$dir/display" "$dir/pid"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  echo $! >"$dir/pid"
  tries=0
  while [ ! -s "$dir/display" ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 100 ] && { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  ;;
stop)
  [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
  rm -f "$dir/display" "$dir/pid"
  ;;
esac
