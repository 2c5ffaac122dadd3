#!/bin/sh
# Builds solvane-render as it stood at an earlier commit (3b825dd unless given), Release, beside this
# checkout, for the whole-run benchmark to run it on the same arguments as today's program:
#   sh bench/build-baseline.sh [COMMIT] [DIR]   (DIR: build/baseline-COMMIT)
# The commit's sources are taken from this repository's history (git archive), so a fresh clone with its
# history is enough; the build leaves the window, the tests and the benchmarks out. Prints the program's path.
set -eu
COMMIT=${1:-3b825dd}
ROOT=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
DIR=${2:-$ROOT/build/baseline-$COMMIT}
mkdir -p "$DIR/src"
if [ ! -f "$DIR/src/CMakeLists.txt" ]; then
    git -C "$ROOT" archive "$COMMIT" | tar -x -C "$DIR/src"
fi
LAUNCHER=
if command -v ccache >/dev/null 2>&1; then LAUNCHER=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache; fi
cmake -S "$DIR/src" -B "$DIR/build" -DCMAKE_BUILD_TYPE=Release -DSOLVANE_WINDOW=OFF -DSOLVANE_BUILD_TESTS=OFF \
    -DSOLVANE_BUILD_BENCH=OFF -DSOLVANE_MPI=OFF $LAUNCHER >&2
cmake --build "$DIR/build" -j "${JOBS:-2}" --target solvane-render >&2
echo "$DIR/build/cli/solvane-render"
