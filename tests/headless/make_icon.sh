#!/usr/bin/env bash
# The icon tool: the game's icon images give exactly the committed
# resources/icon/thornvale.ico (the file the Linux build embeds, the one the
# Windows build makes); its directory follows each image's PNG header; images
# that are no PNG or no icon size are refused by name and leave the icon file
# as it was.
#   make_icon.sh <quorel_make_icon> <resources/icon folder>
set -u
tool=$1
icons=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Bytes given as hex digits, written as they are.
bytes() {
  local hex=$1 out=""
  while [ -n "$hex" ]; do
    out+="\\x${hex:0:2}"
    hex=${hex:2}
  done
  printf "$out"
}

# A PNG signature and IHDR chunk: png <width> <height> <bit depth> <colour type> [<chunk type>]
png() {
  bytes 89504e470d0a1a0a0000000d
  printf '%s' "${5:-IHDR}"
  bytes "$(printf '%08x%08x%02x%02x' "$1" "$2" "$3" "$4")000000"
  bytes 00000000
}

hex_of() { od -An -v -tx1 "$1" | tr -d ' \n'; }

# The game's icon.
"$tool" "$work/thornvale.ico" "$icons"/thornvale-{16,32,48,64,256}.png 2>"$work/err" ||
  fail "the game's icon images were refused: $(cat "$work/err")"
cmp -s "$work/thornvale.ico" "$icons/thornvale.ico" ||
  fail "the icon made from the images differs from the committed thornvale.ico"

# Sizes and bits per pixel come from each image's header, 256 written as 0,
# in the order given.
png 1 1 8 2 >"$work/rgb-1.png"
png 256 32 8 6 >"$work/rgba-256x32.png"
png 48 48 4 3 >"$work/palette-48.png"
if "$tool" "$work/small.ico" "$work/rgb-1.png" "$work/rgba-256x32.png" "$work/palette-48.png" \
  2>"$work/err"; then
  # ICONDIR, then width, height, colours, reserved, planes, bits, bytes, offset per image.
  expected=000001000300
  expected+=01010000010018002100000036000000
  expected+=00200000010020002100000057000000
  expected+=30300000010004002100000078000000
  expected+=$(hex_of "$work/rgb-1.png")$(hex_of "$work/rgba-256x32.png")$(hex_of "$work/palette-48.png")
  actual=$(hex_of "$work/small.ico")
  [ "$actual" = "$expected" ] || fail "icon of three images: got $actual, want $expected"
else
  fail "images of 1x1, 256x32 and 48x48 were refused: $(cat "$work/err")"
fi

# Refused images: file|expected words on standard error.
printf 'not an image\n' >"$work/text.png"
bytes 89504e470d0a1a0a >"$work/signature-only.png"
png 16 16 8 6 IDAT >"$work/no-header.png"
png 512 16 8 6 >"$work/wide.png"
png 0 16 8 6 >"$work/empty.png"
png 257 257 8 6 >"$work/big.png"
png 16 16 4 6 >"$work/depth.png"
cases=(
  "text.png|text.png is not a PNG image"
  "signature-only.png|signature-only.png is not a PNG image"
  "no-header.png|no-header.png is not a PNG image"
  "wide.png|wide.png: 512x16 is no icon size"
  "empty.png|empty.png: 0x16 is no icon size"
  "big.png|big.png: 257x257 is no icon size"
  "depth.png|depth.png is not a PNG image (colour type 6 at bit depth 4)"
  "missing.png|cannot read $work/missing.png"
  "$icons/thornvale-16.png|thornvale-16.png: a second image of 16x16"
)
for case in "${cases[@]}"; do
  image=${case%%|*}
  words=${case#*|}
  [[ $image == /* ]] || image=$work/$image
  printf 'the icon before\n' >"$work/kept.ico"
  if "$tool" "$work/kept.ico" "$icons/thornvale-16.png" "$image" 2>"$work/err"; then
    fail "$image was accepted"
  fi
  grep -qF -- "$words" "$work/err" || fail "$image: want '$words', got '$(cat "$work/err")'"
  [ "$(cat "$work/kept.ico")" = "the icon before" ] || fail "$image: the icon file was changed"
  [ ! -e "$work/kept.ico.part" ] || fail "$image: a partial icon file was left"
done

# From one square PNG: every size of the icon, and the .ico of them in that order.
mkdir -p "$work/from"
"$tool" --from "$icons/thornvale-256.png" "$work/from" 2>"$work/err" ||
  fail "--from the game's 256-pixel image: $(cat "$work/err")"
for size in 16 32 48 64 256; do
  image="$work/from/icon-$size.png"
  [ -s "$image" ] || { fail "--from made no icon-$size.png"; continue; }
  # IHDR: width and height, 8-bit RGBA.
  want=$(printf '%08x%08x0806' "$size" "$size")
  [ "$(hex_of "$image" | cut -c33-52)" = "$want" ] || fail "icon-$size.png is not ${size}x$size RGBA"
done
"$tool" "$work/from/check.ico" "$work"/from/icon-{16,32,48,64,256}.png 2>"$work/err" ||
  fail "the made images do not make an icon: $(cat "$work/err")"
cmp -s "$work/from/check.ico" "$work/from/game.ico" || fail "--from: game.ico is not the icon of its images"
# Refused squares leave every output as it was.
for case in "$icons/thornvale-64.png|64x64 is not a square of at least 256" \
    "$work/depth.png|the PNG chunk IHDR is damaged" "$work/signature-only.png|cut short" \
    "$work/missing.png|cannot read"; do
  image=${case%%|*}
  words=${case#*|}
  cp "$work/from/game.ico" "$work/game.ico.before"
  if "$tool" --from "$image" "$work/from" 2>"$work/err"; then
    fail "--from $image was accepted"
  fi
  grep -qF -- "$words" "$work/err" || fail "--from $image: want '$words', got '$(cat "$work/err")'"
  cmp -s "$work/game.ico.before" "$work/from/game.ico" || fail "--from $image: game.ico was changed"
done

"$tool" "$work/none.ico" 2>"$work/err" && fail "no images were accepted"
grep -q usage "$work/err" || fail "no images: no usage line"
[ ! -e "$work/none.ico" ] || fail "no images: an icon file was written"

[ "$failures" -eq 0 ] && echo "icon tool: all checks passed"
exit $((failures > 0))
