#!/bin/sh
# Makes one small file of each format the open gate checks, with the tools that write them,
# in the folder given as the first argument. Names are the kind's extension.
set -eu
cd "$1"
q="-hide_banner -loglevel error -y"

convert -size 24x16 gradient:red-blue a.png
for f in jpg gif bmp tif webp ico psd hdr ppm tga pcx dds; do convert a.png "a.$f"; done
convert a.png -colorspace Gray a.pgm
# farbfeld and QOI, which ImageMagick does not write: one red pixel each, the QOI one as an RGB
# run of one pixel behind its header, then the end marker.
printf 'farbfeld\0\0\0\1\0\0\0\1\377\377\0\0\0\0\377\377' > a.ff
printf 'qoif\0\0\0\1\0\0\0\1\3\0\376\377\0\0\0\0\0\0\0\0\1' > a.qoi
printf '<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>\n' > a.svg

ffmpeg $q -f lavfi -i sine=frequency=440:duration=1 a.wav a.mp3 a.ogg a.flac a.m4a a.aac a.wma
ffmpeg $q -f lavfi -i sine=frequency=440:duration=1 -c:a libopus a.opus
# A WAV written to a pipe: the writer cannot go back to fill in its sizes.
ffmpeg $q -f lavfi -i sine=frequency=440:duration=1 -f wav pipe:1 > streamed.wav
v="-f lavfi -i testsrc=size=32x24:rate=10:duration=1"
ffmpeg $q $v -pix_fmt yuv420p a.mp4 a.mkv a.mov
ffmpeg $q $v -c:v libvpx a.webm
ffmpeg $q $v -c:v mpeg4 a.avi
ffmpeg $q $v a.flv
ffmpeg $q $v -c:v mpeg2video a.mpg
ffmpeg $q $v -c:v mpeg2video a.ts
ffmpeg $q $v -c:v wmv2 a.wmv
ffmpeg $q -f lavfi -i testsrc=size=176x144:rate=10:duration=1 -c:v h263 a.3gp
# A fragmented MP4 with a fragment per frame: several hundred top-level boxes.
ffmpeg $q -f lavfi -i testsrc=size=16x16:rate=200:duration=1.5 -pix_fmt yuv420p -g 1 \
  -movflags frag_keyframe+empty_moov fragmented.mp4

qpdf --empty a.pdf
printf '# Title\n\nSome text.\n' > a.md
pandoc a.md -o a.epub --metadata title=t
pandoc a.md -o a.docx
pandoc a.md -o a.html --standalone --metadata title=t
zip -q a.zip a.md a.png
tar -cf a.tar a.md a.png
tar -czf a.tar.gz a.md a.png
gzip -c a.md > a.gz
/usr/bin/python3 - <<'PY'
from pykeepass import create_database
create_database("a.kdbx", password="pw").save()
PY
