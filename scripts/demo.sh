#!/usr/bin/env bash
# The main job on built-in defaults: make the sample avatar and the sample
# session, then replay the session onto the avatar.
set -euo pipefail
build=${1:-build/default}
out="$build/demo"
mkdir -p "$out"
velto="$build/velto"

"$velto" --version
"$velto" make-avatar "$out/sample.vrm"
"$velto" inspect "$out/sample.vrm"
"$velto" make-session "$out/session.jsonl" --avatar "$out/sample.vrm" --seconds 8
"$velto" replay "$out/session.jsonl"
