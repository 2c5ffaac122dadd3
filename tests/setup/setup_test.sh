#!/bin/sh
# Checks of the set-up a newcomer goes through, run against this source tree and its build folder:
#   setup_test.sh <case> <source folder> <build folder> <scratch folder>
# install-without-build  `make install` on a folder that holds no build refuses and builds nothing
# install-into-prefix    `make install PREFIX=...` puts the programs, their man pages, the desktop entry, the
#                        AppStream metainfo and every icon there
# run-without-display    `make run` with no display says what is needed and fails before building
# desktop-entry          desktop-file-validate finds nothing to say about the desktop entry
# metainfo               appstreamcli validate passes the AppStream metainfo, without the network
set -eu
case_name=$1
src=$2
build=$3
scratch=$4

rm -rf "$scratch"
mkdir -p "$scratch"
# Called from ctest under `make test`: the outer make's job server is no business of the make started here.
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

case $case_name in
install-without-build)
    mkdir "$scratch/build"
    if make -C "$src" --no-print-directory install BUILD_DIR="$scratch/build" PREFIX="$scratch/prefix" \
        >"$scratch/out" 2>&1; then
        cat "$scratch/out"
        fail "make install succeeded without a build"
    fi
    cat "$scratch/out"
    grep -q "Build it first" "$scratch/out" || fail "no word of building first"
    [ -z "$(ls -A "$scratch/build")" ] || fail "make install wrote into the build folder: $(ls -A "$scratch/build")"
    [ ! -e "$scratch/prefix" ] || fail "make install created the prefix"
    ;;
install-into-prefix)
    make -C "$src" --no-print-directory install BUILD_DIR="$build" PREFIX="$scratch/prefix" >"$scratch/out" 2>&1 ||
        { cat "$scratch/out"; fail "make install failed"; }
    cat "$scratch/out"
    if grep -E "Building|Linking|Configuring" "$scratch/out"; then fail "make install built something"; fi
    [ -x "$scratch/prefix/bin/solvane" ] || fail "no program in bin"
    [ -x "$scratch/prefix/bin/solvane-render" ] || fail "no solvane-render in bin"
    [ -f "$scratch/prefix/share/applications/solvane.desktop" ] || fail "no desktop entry"
    [ -f "$scratch/prefix/share/metainfo/io.github.solvane.Solvane.metainfo.xml" ] || fail "no AppStream metainfo"
    for page in solvane solvane-render; do
        cmp "$build/docs/$page.1" "$scratch/prefix/share/man/man1/$page.1" || fail "no man page of $page"
    done
    for size in 16 24 32 48 64 128 256; do
        icon=$scratch/prefix/share/icons/hicolor/${size}x$size/apps/solvane.png
        [ -f "$icon" ] || fail "no $size px icon"
    done
    ;;
run-without-display)
    if env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 \
        make -C "$src" --no-print-directory run BUILD_DIR="$scratch/build" >"$scratch/out" 2>&1; then
        cat "$scratch/out"
        fail "make run succeeded without a display"
    fi
    cat "$scratch/out"
    grep -q "xvfb-run make run" "$scratch/out" || fail "no word of xvfb-run"
    grep -q "desktop session" "$scratch/out" || fail "no word of a desktop session"
    [ ! -e "$scratch/build" ] || fail "make run configured or built before saying so"
    ;;
desktop-entry)
    # desktop-file-validate fails only on errors; its warnings and hints count here too.
    desktop-file-validate "$src/app/solvane.desktop" >"$scratch/out" 2>&1 || { cat "$scratch/out"; fail "invalid"; }
    [ ! -s "$scratch/out" ] || { cat "$scratch/out"; fail "desktop-file-validate has remarks"; }
    ;;
metainfo)
    # Pedantic remarks (an ID with capitals, no releases listed) are allowed; warnings and errors are not.
    appstreamcli validate --no-net --explain "$src/app/io.github.solvane.Solvane.metainfo.xml" >"$scratch/out" 2>&1 ||
        { cat "$scratch/out"; fail "invalid"; }
    cat "$scratch/out"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
