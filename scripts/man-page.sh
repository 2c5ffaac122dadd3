#!/bin/sh
# Writes a man page from its template: every line "@HELP ARGS@" becomes the option list of
# `PROGRAM ARGS --help` (through help-to-roff.awk), so the options and their descriptions are always those
# the program itself gives; every other line is copied as it is.
#   man-page.sh <template> <man page to write> <program>
set -eu
template=$1
out=$2
program=$3
here=$(dirname "$0")
tmp=$out.tmp
: >"$tmp"
while IFS= read -r line || [ -n "$line" ]; do
    case $line in
    @HELP*@)
        args=${line#@HELP}
        args=${args%@}
        # shellcheck disable=SC2086 # the arguments are words of the template
        "$program" $args --help | awk -f "$here/help-to-roff.awk" >>"$tmp"
        ;;
    *) printf '%s\n' "$line" >>"$tmp" ;;
    esac
done <"$template"
mv "$tmp" "$out"
