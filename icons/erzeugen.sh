#!/usr/bin/env bash
# Draws the app icon (a square mark on a dark rounded tile) and writes every
# size and format the app and its packages use. Needs ImageMagick and
# python3. Run it after changing the drawing; the results are committed.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The drawing, on a 1024 × 1024 canvas: the same tiles once as SVG (the
# scalable icon of the desktop's theme) and once drawn for the PNG sizes.
cat >icon.svg <<'SVG'
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">
  <rect x="48" y="48" width="928" height="928" rx="210" fill="#1d201e"/>
  <rect x="272" y="272" width="480" height="480" rx="72" fill="#2f7a4b"/>
  <rect x="328" y="328" width="368" height="368" rx="44" fill="#5fb47e"/>
  <rect x="408" y="408" width="208" height="208" rx="20" fill="#1d201e"/>
  <rect x="472" y="472" width="80" height="80" fill="#e9f5ec"/>
</svg>
SVG
convert -size 1024x1024 xc:none \
  -fill '#1d201e' -draw 'roundrectangle 48,48 976,976 210,210' \
  -fill '#2f7a4b' -draw 'roundrectangle 272,272 752,752 72,72' \
  -fill '#5fb47e' -draw 'roundrectangle 328,328 696,696 44,44' \
  -fill '#1d201e' -draw 'roundrectangle 408,408 616,616 20,20' \
  -fill '#e9f5ec' -draw 'rectangle 472,472 552,552' \
  "$tmp/master.png"

size() { convert "$tmp/master.png" -filter Lanczos -resize "$1x$1" -strip -depth 8 -define png:exclude-chunks=date,time "PNG32:$2"; }
size 32 32x32.png
size 48 48x48.png
size 64 64x64.png
size 128 128x128.png
size 256 128x128@2x.png
for s in 16 24 256 512; do size "$s" "$tmp/$s.png"; done
size 512 512x512.png

convert "$tmp/16.png" "$tmp/24.png" 32x32.png 48x48.png 64x64.png "$tmp/256.png" icon.ico

# Apple's icon container: a header, then (type, length, PNG) entries.
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
entries = [(b"icp5", "32x32.png"), (b"ic07", "128x128.png"), (b"ic08", tmp + "/256.png"), (b"ic09", tmp + "/512.png")]
body = b""
for kind, path in entries:
    data = open(path, "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
echo "icons written"
