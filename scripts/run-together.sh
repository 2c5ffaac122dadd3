#!/bin/sh
# Runs each argument as a shell command, all at the same time, and prints their outputs one after another in
# the order given once all have ended; fails, naming them, when any command failed. For test programs that
# each run on one core, so that a machine's cores are busy together.
#   run-together.sh 'command one' 'command two' ...
set -u

dir=$(mktemp -d "${TMPDIR:-/tmp}/solvane-together.XXXXXX")
trap 'rm -rf "$dir"' EXIT

i=0
for command in "$@"; do
    i=$((i + 1))
    sh -c "$command" >"$dir/$i.out" 2>&1 &
    echo $! >"$dir/$i.pid"
done

failed=""
i=0
for command in "$@"; do
    i=$((i + 1))
    if ! wait "$(cat "$dir/$i.pid")"; then failed="$failed
    $command"; fi
done

i=0
for command in "$@"; do
    i=$((i + 1))
    echo "==> $command"
    cat "$dir/$i.out"
done

if [ -n "$failed" ]; then
    echo "failed:$failed" >&2
    exit 1
fi
