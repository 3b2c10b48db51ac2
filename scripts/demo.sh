#!/usr/bin/env bash
# The main job on built-in defaults: make the sample avatar and the sample
# session, replay the session onto the avatar headlessly, then render it.
set -euo pipefail
build=${1:-build/default}
out=${VELTO_DEMO_OUT:-out/demo}
work="$build/demo"
mkdir -p "$work" "$out"
velto="$build/velto"

"$velto" --version
"$velto" make-avatar "$work/sample.vrm"
"$velto" inspect "$work/sample.vrm"
"$velto" make-session "$work/session.jsonl" --avatar "$work/sample.vrm" --seconds 8
"$velto" replay "$work/session.jsonl" --dump "$work/motion.jsonl"
# The video is made from raw frames piped to ffmpeg; PNG frames only with
# VELTO_DEMO_KEEP_FRAMES=1.
keep=()
rm -rf "$out/demo.mp4.frames"
if [ "${VELTO_DEMO_KEEP_FRAMES:-0}" = 1 ]; then keep=(--keep-frames); fi
"$velto" play -q "$work/session.jsonl" --out "$out/demo.mp4" "${keep[@]}"
[ -s "$out/demo.mp4" ] || { echo "demo: no video was made" >&2; exit 1; }
echo "demo: the video is $out/demo.mp4"
if [ ${#keep[@]} -gt 0 ]; then echo "demo: its frames are in $out/demo.mp4.frames/"; fi
