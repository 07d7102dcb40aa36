#!/usr/bin/env bash
# Writes small seed files of every container the media adapter reads into the
# folder given (a fifth of a second of audio each, a few KB), for the media
# and Ogg/FLAC fuzz corpora. DSF, DSDIFF and TAK seeds come from their own
# targets' corpora, which the test builders made.
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -v error -y "$@"; }
tone=(-f lavfi -i "sine=frequency=440:duration=0.2:sample_rate=8000")
tags=(-metadata title=Seed -metadata artist=Artist -metadata album=Album -metadata track=3/12 -metadata date=2024)
ff -f lavfi -i "color=c=red:s=8x8:d=0.04" -frames:v 1 "$tmp/cover.png"
cat > "$tmp/chapters.txt" <<'META'
;FFMETADATA1
title=Seed
[CHAPTER]
TIMEBASE=1/1000
START=0
END=100
title=One
[CHAPTER]
TIMEBASE=1/1000
START=100
END=200
title=Two
META

ff "${tone[@]}" -i "$tmp/cover.png" -map 0:a -map 1:v -c:a flac -c:v png -disposition:v attached_pic "${tags[@]}" "$out/picture.flac"
ff "${tone[@]}" -c:a libvorbis "${tags[@]}" "$out/tags.ogg"
ff "${tone[@]}" -c:a libopus "${tags[@]}" "$out/tags.opus"
ff "${tone[@]}" -c:a libspeex "${tags[@]}" "$out/tags.spx"
ff "${tone[@]}" -c:a flac -f ogg "${tags[@]}" "$out/ogg-flac.oga"
ff "${tone[@]}" -i "$tmp/chapters.txt" -i "$tmp/cover.png" -map 0:a -map 2:v -map_metadata 1 -map_chapters 1 \
   -c:a aac -b:a 16k -c:v png -disposition:v attached_pic "${tags[@]}" "$out/chapters-cover.m4a"
ff "${tone[@]}" -c:a alac "${tags[@]}" "$out/alac.m4a"
ff "${tone[@]}" -c:a wmav2 -b:a 32k "${tags[@]}" "$out/tags.wma"
ff "${tone[@]}" -c:a pcm_s16be "${tags[@]}" -f caf "$out/tags.caf"
ff "${tone[@]}" -c:a wavpack "${tags[@]}" "$out/tags.wv"
ff "${tone[@]}" -c:a tta "${tags[@]}" "$out/tags.tta"
ff "${tone[@]}" -c:a libmp3lame -b:a 8k -id3v2_version 3 -write_id3v1 1 "${tags[@]}" "$out/v1-v2.mp3"
