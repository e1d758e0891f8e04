#!/usr/bin/env bash
# Renders the ambient clip the shell plays faintly behind its content: a
# drawn robot head labelled "AI" with pulsing rings, moving data lines and
# blinking eyes on the shell's dark violet. Everything is computed per pixel
# by ffmpeg (no source footage): 10 s, 1280×720 H.264 with a silent AAC
# track, looping seamlessly (every motion has a period that divides 10 s).
#
#   make-ambient.sh OUTPUT.mp4
set -euo pipefail
output=${1:?usage: make-ambient.sh OUTPUT.mp4}

# Drawn small and scaled up: the layer is blurred and faint on screen anyway.
# Encoded without B-frames and with one reference frame: the window's
# decoder then holds no frames back for reordering (about 8-10 MB less in the
# renderer) for a file 60 KB larger; the pictures are the same.
w=320 h=180
# Rings leave the head every 2.5 s; data lines cross in 5 s; eyes blink
# once every 5 s. So the first 5 s are drawn (per pixel, the costly part)
# and played twice: the second half's frames are the same pictures.
rings='(exp(-pow((hypot(X-W/2,Y-H/2)-mod(T*24,60)-44)/2.2,2))+exp(-pow((hypot(X-W/2,Y-H/2)-mod(T*24+30,60)-44)/2.2,2)))*exp(-mod(T*24,60)/70)'
head='between(abs(X-W/2),38,41)*lte(abs(Y-H/2-4),33)+between(abs(Y-H/2-4),30,33)*lte(abs(X-W/2),41)'
antenna='lte(abs(X-W/2),1)*between(Y,H/2-44,H/2-29)+lte(hypot(X-W/2,Y-H/2+46),3)'
eyes='lte(hypot(abs(X-W/2)-15,(Y-H/2+6)*(1+9*gte(mod(T,5),4.8))),5)'
lines='lte(mod(Y,18),0)*lte(abs(X-mod(T*64,W)),22)*(1-abs(X-mod(T*64,W))/22)*0.6+lte(mod(Y+9,18),0)*lte(abs(W-X-mod(T*64+W/2,W)),22)*(1-abs(W-X-mod(T*64+W/2,W))/22)*0.4'
glow="clip(0.55*(${rings})+0.9*(${head})+0.8*(${antenna})+(${eyes})+0.35*(${lines}),0,1)"

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=0x14102d:s=${w}x${h}:r=20:d=5,format=rgb24,geq=r='20+70*${glow}':g='16+60*${glow}':b='45+150*${glow}',loop=loop=1:size=100" \
  -f lavfi -i "anullsrc=channel_layout=stereo:sample_rate=44100" \
  -filter_complex "[0:v]scale=1280:720:flags=bicubic,drawtext=text=AI:font=sans:fontsize=46:fontcolor=0xb8adff@0.85:x=(w-text_w)/2:y=(h-text_h)/2+70,fps=25,format=yuv420p[v]" \
  -map "[v]" -map 1:a -t 10 -shortest \
  -c:v libx264 -preset medium -crf 30 -tune animation -profile:v baseline -x264-params ref=1 \
  -movflags +faststart -brand mp42 \
  -c:a aac -b:a 32k \
  "$output"
