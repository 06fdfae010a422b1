#!/bin/sh
# Makes the release package the updater's end-to-end test downloads, with scripts/package: the
# testbed's sample sdk, and the game stand-in (which records its command line) as the setup program.
set -eu
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$build/update_release"
rm -rf "$out"
mkdir -p "$out"
"$build/wine-run" "$build/bin/testbed/make_world.exe" "Z:$(printf '%s' "$out/world" | tr / '\\')" >/dev/null
printed=$("$top/scripts/package" "$out/world/Setup/sdk" --exe "$build/bin/testbed/kvr.exe" --out "$out")
echo "$printed"
zip=$(echo "$printed" | sed -n 1p)
digest=$(echo "$printed" | sed -n 2p)
[ "$digest" = "sha256:$(sha256sum "$zip" | cut -d' ' -f1)" ] || { echo "printed digest '$digest' is not the zip's"; exit 1; }
# The end-to-end test gives the updater this printed digest as the release answer's.
printf '%s' "$digest" > "$out/digest.txt"
