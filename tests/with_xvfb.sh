#!/bin/sh
# Runs a command against a private Xvfb server:  with_xvfb.sh <command> [args...]
# The server picks its own display number and reports it through -displayfd, taking the number with its lock
# file atomically, so runs started at the same moment (ctest in parallel, other programs' X servers) never try
# to share a display the way a search for a free number followed by a start can.
set -eu

dir=$(mktemp -d "${TMPDIR:-/tmp}/solvane-xvfb.XXXXXX")
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!

# The number arrives, followed by a newline, once the server accepts connections.
i=0
until grep -q . "$dir/display" 2>/dev/null && [ "$(wc -l <"$dir/display")" -ge 1 ]; do
    i=$((i + 1))
    if [ "$i" -gt 300 ] || ! kill -0 "$server" 2>/dev/null; then
        echo "with_xvfb.sh: Xvfb did not start:" >&2
        cat "$dir/log" >&2
        exit 1
    fi
    sleep 0.1
done
DISPLAY=:$(head -n 1 "$dir/display")
export DISPLAY

status=0
"$@" || status=$?
exit "$status"
