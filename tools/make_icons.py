#!/usr/bin/env python3
"""Makes the program's icons from the product mark: 32x32, 128x128 and 128x128@2x PNGs,
icon.ico with six PNG images (32, 16, 24, 48, 64, 256, in this order, 32 bits per pixel),
and the default window icon: the ico's first image as 32 x 32 raw RGBA.

usage: make_icons.py MARK.png OUT_DIR
"""
import os
import struct
import subprocess
import sys


def render(mark, size, out):
    # Fixed options so that the same input gives the same bytes.
    subprocess.run(["convert", mark, "-resize", f"{size}x{size}", "-define", "png:color-type=6",
                    "-define", "png:bit-depth=8", "-strip", f"PNG32:{out}"], check=True)


def main():
    mark, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    if not os.path.exists(mark):
        # No mark yet: a plain square keeps the build going.
        mark = os.path.join(out_dir, "placeholder-mark.png")
        subprocess.run(["convert", "-size", "512x512", "xc:#e8743b", f"PNG32:{mark}"], check=True)
    render(mark, 32, os.path.join(out_dir, "32x32.png"))
    render(mark, 128, os.path.join(out_dir, "128x128.png"))
    render(mark, 256, os.path.join(out_dir, "128x128@2x.png"))

    sizes = [32, 16, 24, 48, 64, 256]
    images = []
    for s in sizes:
        p = os.path.join(out_dir, f"ico-{s}.png")
        render(mark, s, p)
        with open(p, "rb") as f:
            images.append(f.read())
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for s, data in zip(sizes, images):
        dim = 0 if s >= 256 else s
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(os.path.join(out_dir, "icon.ico"), "wb") as f:
        f.write(header + entries + b"".join(images))

    # The default window icon: the first image of the icon, decoded.
    raw = subprocess.run(["convert", os.path.join(out_dir, "ico-32.png"), "-depth", "8", "RGBA:-"],
                         check=True, capture_output=True).stdout
    if len(raw) != 32 * 32 * 4:
        sys.exit(f"default window icon has {len(raw)} bytes, expected 4096")
    with open(os.path.join(out_dir, "default-window-icon.rgba"), "wb") as f:
        f.write(raw)


if __name__ == "__main__":
    main()
