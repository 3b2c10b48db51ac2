#!/usr/bin/env bash
# Installs what velto's build, tests, demo and benchmarks need on Debian 12:
# the packages of scripts/packages.txt, a locale with a decimal comma, and the
# glTF validator from npm. Quiet and quick when everything is already there;
# says what it installs otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/scripts/packages.txt" | grep -v '^$')

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# The machine's own Node.js is kept where there is one: Debian's npm package
# conflicts with the Node.js builds that bring their own npm.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# One locale with a decimal comma, so the test that velto's number formatting
# ignores the locale runs everywhere.
comma_locale=de_DE.UTF-8
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'; then
  echo "install-deps: generating the locale $comma_locale"
  if ! grep -q "^$comma_locale UTF-8" /etc/locale.gen 2>/dev/null; then
    echo "$comma_locale UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# glTF validation for the tests: a local npm install, never global.
if [ ! -d "$here/tools/gltf/node_modules/gltf-validator" ]; then
  echo "install-deps: installing npm package gltf-validator into tools/gltf"
  if ! log=$(cd "$here/tools/gltf" && npm install --no-audit --no-fund 2>&1); then
    echo "$log" >&2
    echo "install-deps: npm could not install gltf-validator (see above)" >&2
    exit 1
  fi
fi
