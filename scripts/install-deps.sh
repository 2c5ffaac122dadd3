#!/bin/sh
# Installs the Debian packages Solvane needs to build, test and run, skipping those already present.
# Runs apt-get as root, or through sudo otherwise.
set -eu

here=$(dirname "$0")
packages=$(grep -v '^#' "$here/debian-packages.txt" | tr -s ' \n' ' ')

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing missing packages:$missing"
if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "These packages are missing and neither root nor sudo is available:$missing" >&2
    exit 1
fi
$as_root apt-get update -q
# The variable goes through env, after sudo: sudo drops it from the caller's environment, and apt would then
# ask its configuration questions in the interactive text front end.
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
