#!/usr/bin/env bash
# The main job on built-in defaults.
set -euo pipefail
build=${1:-build/default}
"$build/velto" --version
