#!/bin/sh
# Starts the program in a real X window (on a private Xvfb, see tests/with_xvfb.sh), waits for a window titled
# "Solvane" and has the probe check the grab: dark menu bar, a picture that is not all black. Both waits are
# for the condition itself, with a deadline, not for a fixed time: on a loaded machine (a parallel ctest on
# two cores) the start and the first batches take longer, and a fixed pause would fail there.
#   smoke_test.sh <solvane> <solvane_screen_probe> [screenshot.png]
set -eu
app=$1
probe=$2
shot=${3:-${TMPDIR:-/tmp}/solvane-smoke-$$.png}

QT_QPA_PLATFORM=xcb "$app" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT INT TERM

i=0
until xwininfo -name Solvane >/dev/null 2>&1; do
    i=$((i + 1))
    if [ "$i" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "no window titled Solvane appeared" >&2
        exit 1
    fi
    sleep 0.1
done
wid=$(xwininfo -name Solvane | awk '/Window id:/ { print $4 }')
echo "window $wid titled Solvane"

# The picture grows from the first batch on: look again every half second until the probe is content, for at
# most a minute; then its last complaint is the test's.
log=$shot.log
i=0
until QT_QPA_PLATFORM=xcb "$probe" "$wid" "$shot" >"$log" 2>&1; do
    i=$((i + 1))
    if [ "$i" -ge 120 ] || ! kill -0 "$pid" 2>/dev/null; then
        cat "$log" >&2
        exit 1
    fi
    sleep 0.5
done
cat "$log"
echo "screenshot: $shot"
