#!/usr/bin/env bash
# Regenerates the installer's page illustration from its SVG source (needs
# rsvg-convert from librsvg2-bin): a 1254 x 1254 8-bit RGBA, non-interlaced PNG.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$here/page-illustration.svg"
out="${1:-$here/page-illustration.png}"
tmp="$(mktemp "${out}.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
rsvg-convert --format=png --width=1254 --height=1254 --keep-aspect-ratio "$src" -o "$tmp"
python3 - "$tmp" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(33)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
assert (w, h, depth, ctype, interlace) == (1254, 1254, 8, 6, 0), (w, h, depth, ctype, interlace)
PY
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "wrote $out"
