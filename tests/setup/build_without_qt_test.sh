#!/bin/sh
# solvane-render built as on a cluster node: Qt hidden from CMake, MPI found through its compiler wrapper.
#   build_without_qt_test.sh <case> <source folder> <scratch folder> <C++ compiler> [compiler launcher]
# poster-renderer-alone  the configure succeeds without Qt and leaves the window out; solvane-render, the
#                        renderer's and its own tests remain; solvane-render builds, links no Qt and renders
# window-refused         -DSOLVANE_WINDOW=ON without Qt stops the configure and says how to build without it
set -eu
case_name=$1
src=$2
scratch=$3
compiler=$4
launcher=${5:-}

rm -rf "$scratch"
mkdir -p "$scratch"
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Unoptimised: what this checks is the configure and the link, and the optimised build of the same sources is
# the main build's; at -O0 the build takes about two thirds of the processor time.
build=$scratch/build
set -- -S "$src" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON \
    -DCMAKE_CXX_COMPILER="$compiler"
[ -z "$launcher" ] || set -- "$@" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"
mpicxx=$(command -v mpicxx || true)
[ -z "$mpicxx" ] || set -- "$@" -DMPI_CXX_COMPILER="$mpicxx"

case $case_name in
poster-renderer-alone)
    cmake "$@" >"$scratch/configure" 2>&1 || { cat "$scratch/configure"; fail "the configure without Qt failed"; }
    cat "$scratch/configure"
    grep -q "Building solvane-render without the window" "$scratch/configure" || fail "no word of the window left out"
    if [ -n "$mpicxx" ]; then
        grep -q "solvane-render with MPI: ON" "$scratch/configure" || fail "MPI not found through $mpicxx"
    fi
    cmake --build "$build" --target help >"$scratch/targets"
    for target in solvane-render solvane_render_tests solvane_files_tests solvane_poster_tests \
        solvane_render_program_tests solvane_render_mpi_tests; do
        grep -qx "\.\.\. $target" "$scratch/targets" || fail "no target $target"
    done
    for target in solvane solvane_shell solvane_platform solvane_theme solvane_make_icon solvane_stop_bench; do
        if grep -qx "\.\.\. $target" "$scratch/targets"; then fail "target $target needs Qt"; fi
    done
    qt=$(grep -rl "Qt6" "$build" --include=link.txt --include=flags.make || true)
    [ -z "$qt" ] || fail "compiled or linked with Qt: $qt"

    # As the README builds it on a cluster node: the program and its man page, then installed.
    cmake --build "$build" -j 2 --target solvane-render solvane-render_man_page >"$scratch/make" 2>&1 ||
        { cat "$scratch/make"; fail "solvane-render did not build"; }
    cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install" 2>&1 ||
        { cat "$scratch/install"; fail "cmake --install failed"; }
    [ -x "$scratch/prefix/bin/solvane-render" ] || fail "no solvane-render installed"
    [ -s "$scratch/prefix/share/man/man1/solvane-render.1" ] || fail "no man page installed"
    [ ! -e "$scratch/prefix/bin/solvane" ] || fail "the window was installed"

    if ldd "$build/cli/solvane-render" | grep -i "libQt"; then fail "solvane-render links Qt"; fi
    "$build/cli/solvane-render" --size 16x9 --limit 300 --samples 1 --seed 1 --quiet -o "$scratch/p.png" ||
        fail "solvane-render did not render"
    [ -s "$scratch/p.png" ] || fail "no picture"
    ;;
window-refused)
    if cmake "$@" -DSOLVANE_WINDOW=ON >"$scratch/configure" 2>&1; then
        cat "$scratch/configure"
        fail "the configure succeeded with SOLVANE_WINDOW=ON and no Qt"
    fi
    cat "$scratch/configure"
    grep -q "SOLVANE_WINDOW is on but Qt 6 Widgets" "$scratch/configure" || fail "no word of the missing Qt"
    grep -q "DSOLVANE_WINDOW=OFF" "$scratch/configure" || fail "no word of building without the window"
    [ ! -e "$build/Makefile" ] || fail "a build was generated"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
