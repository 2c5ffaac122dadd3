#!/bin/sh
# Runs one table of solvane-render commands with two programs and compares every file they write byte for
# byte (cmp): a change that should leave the output alone (a move, a refactoring) is checked with
#   sh tools/compare-renders.sh OLD-PROGRAM NEW-PROGRAM [MPIEXEC]
# The table covers both precisions, orbit filters, importance sampling, one and two threads, a run resumed
# from its counts file, merge, tone with every curve, every picture format and depth, and with MPIEXEC
# (mpirun, say) a run shared between two processes. Small sizes: the whole table runs in about a minute.
# Prints one line per command and exits 1 if any file differs or any command fails.
# Counts files and pictures name the build that wrote them, its commit among it: to compare two commits,
# build each from an export of its tree (git archive COMMIT | tar -x -C DIR), which names no commit.
set -u
OLD=$1
NEW=$2
MPIEXEC=${3:-}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILED=0

# One case: a name and the arguments, in which @ stands for the program's output folder. Every file the
# command writes there is compared.
run_case() {
    NAME=$1
    shift
    for SIDE in old new; do
        mkdir -p "$WORK/$SIDE/$NAME"
        if [ "$SIDE" = old ]; then PROGRAM=$OLD; else PROGRAM=$NEW; fi
        ARGS=
        for A in "$@"; do ARGS="$ARGS '$(printf '%s' "$A" | sed "s|@|$WORK/$SIDE/$NAME|g")'"; done
        if ! eval "$PREFIX \"$PROGRAM\" $ARGS -q" >"$WORK/$SIDE/$NAME.log" 2>&1; then
            echo "FAIL    $NAME ($SIDE program failed: $(tail -n 1 "$WORK/$SIDE/$NAME.log"))"
            FAILED=1
            return
        fi
    done
    FILES=$(ls "$WORK/old/$NAME")
    if [ -z "$FILES" ] || [ "$FILES" != "$(ls "$WORK/new/$NAME")" ]; then
        echo "DIFFER  $NAME (files: $(echo $FILES) against $(echo $(ls "$WORK/new/$NAME")))"
        FAILED=1
        return
    fi
    for F in $FILES; do
        if ! cmp -s "$WORK/old/$NAME/$F" "$WORK/new/$NAME/$F"; then
            echo "DIFFER  $NAME: $F"
            FAILED=1
            return
        fi
    done
    echo "same    $NAME ($(echo $FILES))"
}

PREFIX=
BASE="--size 240x160 --limit 400 --samples 1M --seed 11"
ZOOM="--size 200x120 --limit 800 --samples 1M --seed 5 --region -0.7453,0.1127,0.01"
# shellcheck disable=SC2086
{
    run_case extended-1 $BASE --threads 1 -o @/p.png --counts @/c.fits
    run_case extended-2 $BASE --threads 2 -o @/p.png --counts @/c.fits
    run_case double-1 $BASE --precision double --threads 1 -o @/p.png --counts @/c.fits
    run_case double-2 $BASE --precision double --threads 2 -o @/p.png --counts @/c.fits
    run_case landscape-16bit $BASE --landscape --depth 16 --threads 2 -o @/p.png
    run_case bitmap $BASE --threads 2 -o @/p.bmp
    run_case tiff-16bit $BASE --depth 16 --threads 2 -o @/p.tif
    run_case exr $BASE --threads 2 -o @/p.exr
    run_case filter-extended $BASE --threads 2 --min-escape 20 --channel red=:200 --channel blue=50: \
        -o @/p.png --counts @/c.fits
    run_case filter-double $BASE --threads 2 --precision double --min-escape 10 --channel green=30:300 \
        -o @/p.png --counts @/c.fits
    run_case zoom-extended $ZOOM --threads 2 -o @/p.png --counts @/c.fits
    run_case importance-extended-1 $ZOOM --sampling importance --pilot 8 --threads 1 -o @/p.png --counts @/c.fits
    run_case importance-extended-2 $ZOOM --sampling importance --pilot 8 --threads 2 -o @/p.png --counts @/c.fits
    run_case importance-double $ZOOM --sampling importance --pilot 8 --precision double --threads 2 \
        --min-escape 5 -o @/p.png --counts @/c.fits
    for CURVE in linear sqrt log gamma=2.2; do
        run_case "curve-$CURVE" $BASE --threads 2 --curve "$CURVE" --clip 99 --black 10 -o @/p.png
    done
}

# Resume, merge and tone read counts files: each side works from the files its own program wrote.
resume_case() {
    NAME=$1
    shift
    for SIDE in old new; do
        if [ "$SIDE" = old ]; then PROGRAM=$OLD; else PROGRAM=$NEW; fi
        D="$WORK/$SIDE/$NAME"
        mkdir -p "$D"
        # shellcheck disable=SC2086
        "$PROGRAM" -q $BASE --threads 2 "$@" --counts "$D/a.fits" >/dev/null 2>&1 &&
            "$PROGRAM" -q --resume "$D/a.fits" --samples 2M --threads 2 -o "$D/resumed.png" >/dev/null 2>&1 &&
            "$PROGRAM" -q --size 240x160 --limit 400 --samples 1M --seed 12 --threads 1 "$@" \
                --counts "$D/b.fits" >/dev/null 2>&1 &&
            "$PROGRAM" merge -q "$D/a.fits" "$D/b.fits" --counts "$D/merged.fits" -o "$D/merged.png" \
                >/dev/null 2>&1 &&
            "$PROGRAM" tone "$D/merged.fits" --curve log --depth 16 -o "$D/toned.png" >/dev/null 2>&1 ||
            echo "program failed" >"$D/failed"
    done
}
resume_case resume-merge-tone
resume_case resume-merge-tone-importance --region -0.7453,0.1127,0.01 --sampling importance --pilot 8
for NAME in resume-merge-tone resume-merge-tone-importance; do
    if [ -f "$WORK/old/$NAME/failed" ] || [ -f "$WORK/new/$NAME/failed" ]; then
        echo "FAIL    $NAME"
        FAILED=1
    elif diff -r -q "$WORK/old/$NAME" "$WORK/new/$NAME" >/dev/null; then
        echo "same    $NAME ($(echo $(ls "$WORK/old/$NAME")))"
    else
        echo "DIFFER  $NAME: $(diff -r -q "$WORK/old/$NAME" "$WORK/new/$NAME" | head -n 1)"
        FAILED=1
    fi
done

if [ -n "$MPIEXEC" ]; then
    PREFIX="$MPIEXEC --oversubscribe $( [ "$(id -u)" = 0 ] && echo --allow-run-as-root ) -np 2"
    # shellcheck disable=SC2086
    {
        run_case mpi-extended $BASE --threads 1 -o @/p.png --counts @/c.fits
        run_case mpi-double $BASE --threads 2 --precision double --min-escape 10 -o @/p.png --counts @/c.fits
        run_case mpi-importance $ZOOM --sampling importance --pilot 8 --threads 1 -o @/p.png --counts @/c.fits
    }
fi
exit $FAILED
