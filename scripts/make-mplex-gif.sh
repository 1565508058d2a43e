#!/bin/sh
# Makes the multiplexer graphic shown in the main window: a 148 x 180
# greyscale GIF89a with "MPlex" in bold black sans serif, centred on white.
# Usage: scripts/make-mplex-gif.sh [OUTPUT]   (default: src/window_parts/layout/mplex.gif)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../src/window_parts/layout/mplex.gif"}

command -v convert >/dev/null 2>&1 || {
    echo "make-mplex-gif: ImageMagick's convert is needed (apt-get install imagemagick)" >&2
    exit 1
}

convert -size 148x180 xc:white \
    -font DejaVu-Sans-Bold -pointsize 36 -fill black \
    -gravity center -annotate +0+0 MPlex \
    -colorspace Gray -colors 16 +dither -strip \
    GIF:"$out"
echo "wrote $out"
