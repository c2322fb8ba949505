#!/usr/bin/env bash
# Regenerates the product mark PNG from its SVG source (needs rsvg-convert from
# librsvg2-bin). The output is the 512 x 512 8-bit RGBA, non-interlaced PNG that
# the launcher page, the installer plug-in and the program icons share.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="$here/web/mark/emberquaint-mark.svg"
out="${1:-$here/web/launcher/assets/emberquaint-mark-C0gAQyzw.png}"
tmp="$(mktemp "${out}.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
rsvg-convert --format=png --width=512 --height=512 --keep-aspect-ratio "$src" -o "$tmp"
# rsvg-convert always writes colour type 6 (RGBA), bit depth 8, no interlace;
# check the header anyway so a tool change cannot slip through unnoticed.
python3 - "$tmp" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(33)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
assert (w, h, depth, ctype, interlace) == (512, 512, 8, 6, 0), (w, h, depth, ctype, interlace)
PY
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "wrote $out"
