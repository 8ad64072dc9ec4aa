#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders the icon artwork into the sizes the program and the desktop use.
# Needs rsvg-convert (Debian: librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --format png quenlar.svg > "MAINICON-$size.png"
done
