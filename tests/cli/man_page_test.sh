#!/bin/sh
# The man page says what --help says: for the program and each of its subcommands, the option lists of
# --help (Positionals and Options, each up to the blank line that ends it: every option, its value and notes,
# and its description; a closing paragraph after them the page says in words of its own) appear, in their
# order and word for word, in the page as groff renders it; and groff has no warnings about the page.
#   man_page_test.sh <program> <man page> [subcommand ...]
set -eu
program=$1
page=$2
shift 2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -s "$page" ] || fail "no man page at $page"
warnings=$(groff -t -man -Tascii -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns about $page: $warnings"
# The page as text, without hyphenation or emphasis, all white space one blank.
rendered=$(groff -t -man -Tascii -rHY=0 -P-bcou "$page" 2>/dev/null | tr -s ' \n\t' '   ')

# The option lists of `program ARGS --help`, all white space one blank.
listing() {
    "$program" "$@" --help | awk '
        /^[A-Za-z][A-Za-z ]*:$/ { listing = ($0 == "Options:" || $0 == "Positionals:"); next }
        /^$/ { listing = 0; next }
        listing { print }' | tr -s ' \n\t' '   ' | sed 's/^ //; s/ $//'
}

for command in "" "$@"; do
    # shellcheck disable=SC2086 # the empty command is no argument
    options=$(listing $command)
    [ -n "$options" ] || fail "no options in the help of $program $command"
    case $rendered in
    *"$options"*) ;;
    *)
        echo "The help of $program $command lists:" >&2
        echo "$options" >&2
        fail "$page does not say it word for word"
        ;;
    esac
    echo "ok: $program $command --help is in $page"
done
