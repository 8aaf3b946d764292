#!/usr/bin/env bash
# Draws the application icon and writes every size and format the package and
# the settings name: 32x32.png, 128x128.png, 128x128@2x.png, icon.ico,
# icon.icns. Needs ImageMagick and python3. The files are committed; run this
# again only to change the drawing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A blue rounded square with a white ring open to the right and a block in
# its opening: the server, in its container.
convert -size 512x512 xc:none \
  -fill '#2563eb' -draw 'roundrectangle 16,16 495,495 96,96' \
  -fill none -stroke white -strokewidth 56 -draw 'arc 120,120 392,392 40,320' \
  -stroke none -fill white -draw 'roundrectangle 300,222 380,290 10,10' \
  "$work/512.png"
for size in 16 32 48 64 128 256; do
  convert "$work/512.png" -resize "${size}x${size}" -strip "PNG32:$work/$size.png"
done
cp "$work/32.png" 32x32.png
cp "$work/128.png" 128x128.png
cp "$work/256.png" 128x128@2x.png
convert "$work/16.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/128.png" "$work/256.png" icon.ico

# icon.icns: the 'icns' container holding PNG images under their type codes.
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
entries = b''
for code, size in ((b'icp4', 16), (b'icp5', 32), (b'icp6', 64), (b'ic07', 128), (b'ic08', 256), (b'ic09', 512)):
    data = open(f'{work}/{size}.png', 'rb').read()
    entries += code + struct.pack('>I', len(data) + 8) + data
open('icon.icns', 'wb').write(b'icns' + struct.pack('>I', len(entries) + 8) + entries)
PY
