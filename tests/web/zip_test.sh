#!/bin/sh
# Two checkouts in folders of different names and depths, built for the browser and zipped with one
# SOURCE_DATE_EPOCH, give the same bytes; index.html lies at the zip's root.
# Usage: zip_test.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work/one" "$work/two/a b/c"
for copy in "$work/one" "$work/two/a b/c"; do
    for part in engine game log sprite img tools web; do
        cp -R "$src/$part" "$copy/"
    done
done
export SOURCE_DATE_EPOCH=1700000000
for copy in "$work/one" "$work/two/a b/c"; do
    sh "$copy/tools/build-web" "$copy/out" >/dev/null
    python3 "$copy/tools/zip-web" "$copy/out" "$copy/game.zip" >/dev/null
done
if ! cmp "$work/one/game.zip" "$work/two/a b/c/game.zip"; then
    echo "FAIL: two builds zip to different bytes"
    exit 1
fi
names=$(python3 -c 'import sys, zipfile; print(" ".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$work/one/game.zip")
if [ "$names" != "index.html kestrovania.data kestrovania.js kestrovania.wasm" ]; then
    echo "FAIL: the zip holds: $names"
    exit 1
fi
echo "two builds, one zip: $(sha256sum < "$work/one/game.zip" | cut -c1-16)...; $names"
