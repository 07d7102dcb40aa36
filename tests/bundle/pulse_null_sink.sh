#!/bin/sh
# Starts (setup) or stops (cleanup) a private PulseAudio daemon with one null
# sink, so the bundle player has an audio output on a machine without sound.
# Everything lives in the given folder: its socket is <folder>/native.
set -u
action=$1
folder=$2
export PULSE_RUNTIME_PATH="$folder" HOME="$folder"
unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS PULSE_SERVER

stop_daemon() {
    [ -d "$folder" ] || return 0
    pulseaudio --kill >/dev/null 2>&1
    # --kill only signals; the daemon is gone when its pid is.
    pid=$(cat "$folder/pid" 2>/dev/null || true)
    i=0
    while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ $i -lt 200 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null; fi
    rm -rf "$folder"
}

case "$action" in
setup)
    # A daemon that an interrupted run of this build left behind.
    stop_daemon
    mkdir -p "$folder" && chmod 0700 "$folder" || exit 1
    pulseaudio --daemonize=yes --exit-idle-time=-1 -n --load=module-native-protocol-unix \
        --load="module-null-sink sink_name=lyro_null" || exit 1
    i=0
    while [ ! -S "$folder/native" ] && [ $i -lt 400 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    [ -S "$folder/native" ] || { echo "pulseaudio did not open $folder/native" >&2; exit 1; }
    ;;
cleanup)
    stop_daemon
    ;;
*)
    echo "usage: $0 setup|cleanup FOLDER" >&2
    exit 2
    ;;
esac
