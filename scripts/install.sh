#!/bin/sh
# Installs what `make` built into a prefix: the program, its desktop entry and its icons.
#   install.sh <build folder> <prefix>
# It never configures or builds anything, so `sudo make install` runs nothing as root in the build folder but
# the copy itself, and the one file CMake writes there (the list of installed files) is handed back to the
# folder's owner.
set -eu

build=$1
prefix=$2
# `make install PREFIX=~/.local` reaches here with the tilde unexpanded when the calling shell is not bash.
case $prefix in
"~") prefix=$HOME ;;
"~/"*) prefix=$HOME/${prefix#"~/"} ;;
esac

if [ ! -x "$build/app/solvane" ]; then
    echo "Nothing to install: $build/app/solvane has not been built." >&2
    echo "Build it first as yourself (not as root) with \`make\`, then run \`make install\` again." >&2
    exit 1
fi
here=$(dirname "$0")
newer=$(find "$here/../app" "$here/../render" -newer "$build/app/solvane" -type f | head -n 1)
if [ -n "$newer" ]; then
    echo "Note: $newer is newer than the built program; run \`make\` to install the current sources." >&2
fi

# The nearest folder of the prefix that exists must be writable, or the copy would fail halfway with a bare
# permission error.
existing=$prefix
while [ ! -d "$existing" ]; do
    existing=$(dirname "$existing")
done
if [ ! -w "$existing" ]; then
    echo "Cannot install into $prefix: $existing is not writable for $(id -un)." >&2
    echo "Install for yourself with \`make install PREFIX=~/.local\`, or for everyone with \`sudo make install\`." >&2
    exit 1
fi

cmake --install "$build" --prefix "$prefix"

if [ "$(id -u)" -eq 0 ] && [ -f "$build/install_manifest.txt" ]; then
    chown --reference="$build" "$build/install_manifest.txt"
fi
