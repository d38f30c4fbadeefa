#!/bin/sh
# Draws the program's icon: a green shield with a stylised T whose stem is a
# thorn vine, at 16, 32, 48, 64 and 256 pixels, and packs the PNGs into
# thornvale.ico (PNG-compressed entries). Needs ImageMagick and python3; the
# build only uses the committed results.
set -eu
cd "$(dirname "$0")"

master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT

# Drawn on a 1024 canvas and scaled down, so every size comes from the same
# primitives.
convert -size 1024x1024 xc:none \
  -fill '#1d4d2b' -stroke '#0b2414' -strokewidth 28 \
  -draw "path 'M 512,60 L 900,170 C 900,560 780,800 512,964 C 244,800 124,560 124,170 Z'" \
  -fill '#2f7a45' -stroke none \
  -draw "path 'M 512,120 L 840,214 C 836,548 728,758 512,896 C 296,758 188,548 184,214 Z'" \
  -fill '#f2e6c4' -stroke '#0b2414' -strokewidth 14 \
  -draw "roundrectangle 270,250 754,360 30,30" \
  -draw "path 'M 452,340 L 572,340 L 560,800 C 540,840 484,840 464,800 Z'" \
  -fill '#8a1c1c' -stroke '#0b2414' -strokewidth 10 \
  -draw "path 'M 452,440 L 372,400 L 452,470 Z'" \
  -draw "path 'M 572,520 L 662,478 L 568,552 Z'" \
  -draw "path 'M 456,610 L 370,580 L 460,642 Z'" \
  -draw "path 'M 566,690 L 646,664 L 562,720 Z'" \
  -fill none -stroke '#8a1c1c' -strokewidth 22 \
  -draw "path 'M 300,305 C 380,250 420,370 512,305 C 600,250 650,370 724,305'" \
  "$master"

for size in 16 32 48 64 256; do
  convert "$master" -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time,tIME "PNG32:thornvale-${size}.png"
done

python3 - <<'PY'
import struct
sizes = [16, 32, 48, 64, 256]
images = [open(f"thornvale-{s}.png", "rb").read() for s in sizes]
offset = 6 + 16 * len(images)
out = struct.pack("<HHH", 0, 1, len(images))
for size, data in zip(sizes, images):
    dim = 0 if size == 256 else size
    out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("thornvale.ico", "wb").write(out + b"".join(images))
PY
