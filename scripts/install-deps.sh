#!/usr/bin/env bash
# Installs what velto's build, tests and demo need on Debian 12. Quiet and
# quick when everything is already there; says what it installs otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake pkg-config ccache git
  libsimdjson-dev libtinygltf-dev libspng-dev libturbojpeg0-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  libegl-dev libgles-dev libgl1-mesa-dri libegl-mesa0 libglfw3-dev
  xvfb xauth
  openjdk-17-jdk-headless
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# The machine's own Node.js (not Debian's) is kept where there is one: Debian's
# npm package conflicts with it.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# glTF validation for the tests: a local npm install, never global.
if [ ! -d "$here/tools/gltf/node_modules/gltf-validator" ]; then
  echo "install-deps: installing npm package gltf-validator into tools/gltf"
  (cd "$here/tools/gltf" && npm install --no-audit --no-fund --silent >/dev/null)
fi
