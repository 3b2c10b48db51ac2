#!/usr/bin/env bash
# Installs what velto's build, tests, demo and benchmarks need on Debian 12:
# the packages of scripts/packages.txt, a locale with a decimal comma, the
# glTF validator, the parity test's reference renderer, and the camera page's
# tracker and its tests' browser driver from npm. Quiet and quick when
# everything is already there; says what it installs otherwise.
#
#   scripts/install-deps.sh           the native setup
#   scripts/install-deps.sh --arm64   the aarch64 cross build and its emulated
#                                     tests (scripts/packages-arm64.txt), on
#                                     top of the native setup
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

arm64=0
case "${1:-}" in
  "") ;;
  --arm64) arm64=1 ;;
  *) echo "install-deps: unknown option $1 (use --arm64 or nothing)" >&2; exit 2 ;;
esac

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# Another install on the machine (a second checkout's setup) is waited for.
apt_opts=(-o DPkg::Lock::Timeout=600)

# The entries of a list file that are not installed yet.
missing_from() {
  local p
  while IFS= read -r p; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$1" | grep -v '^$')
}

# Installs the given packages. With --keep-all, first asks apt what the
# install would do and refuses, naming them, if it would remove any package:
# some -dev packages of another architecture replace the native ones.
install_packages() {
  local keep=0
  if [ "$1" = --keep-all ]; then keep=1; shift; fi
  echo "install-deps: installing Debian packages: $*"
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update -qq
  if [ "$keep" -eq 1 ]; then
    local plan removed
    plan=$(apt-get "${apt_opts[@]}" install -s -y --no-install-recommends "$@" 2>&1) || {
      echo "$plan" >&2
      echo "install-deps: apt cannot install $* (see above)" >&2
      exit 1
    }
    removed=$(awk '$1 == "Remv" { print $2 }' <<<"$plan" | xargs)
    if [ -n "$removed" ]; then
      echo "install-deps: installing $* would remove $removed, which the native build needs; nothing was installed" >&2
      exit 1
    fi
  fi
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "$@" >/dev/null
}

if [ "$arm64" -eq 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "install-deps: adding the arm64 architecture to dpkg"
    "${sudo_cmd[@]}" dpkg --add-architecture arm64
  fi
  mapfile -t missing < <(missing_from "$here/scripts/packages-arm64.txt")
  if [ ${#missing[@]} -gt 0 ]; then install_packages --keep-all "${missing[@]}"; fi
  exit 0
fi

mapfile -t missing < <(missing_from "$here/scripts/packages.txt")
# The machine's own Node.js is kept where there is one: Debian's npm package
# conflicts with the Node.js builds that bring their own npm.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then install_packages "${missing[@]}"; fi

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

# The tests' and the camera page's npm packages, each folder of tools/ a
# local install of its own (never global), unless its modules are there and
# were installed from the lock file as it is now (a pin moved since, in a
# checkout updated by git, installs again).
#   npm_local FOLDER VERB WHAT MODULE...    VERB: ci (from the lock file) or install
npm_local() {
  local folder=$1 dir="$here/tools/$1" verb=$2 what=$3 module missing=""
  local stamp="$here/tools/$1/node_modules/.velto-lock-sha256"
  shift 3
  for module in "$@"; do [ -d "$dir/node_modules/$module" ] || missing=1; done
  if [ -z "$missing" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$(lock_sum "$dir")" ]; then
    return 0
  fi
  echo "install-deps: installing npm packages $* into tools/$folder"
  if ! log=$(cd "$dir" && npm "$verb" --no-audit --no-fund 2>&1); then
    echo "$log" >&2
    echo "install-deps: npm could not install $what (see above)" >&2
    exit 1
  fi
  lock_sum "$dir" >"$stamp"
}
lock_sum() { sha256sum "$1/package-lock.json" 2>/dev/null | cut -d' ' -f1; }

# The camera page's landmark tracker (its wasm and models are in the
# package), the face landmarker that runs a user's --face-model (its wasm is
# in the package; no model is) and the browser driver of its tests.
npm_local camera ci "the camera page's packages" @mediapipe/holistic @mediapipe/tasks-vision \
  playwright-core
# glTF validation for the tests.
npm_local gltf install gltf-validator gltf-validator
# The reference web renderer of the colour parity test (three.js, three-vrm,
# playwright-core driving Debian's chromium), as its lock file pins them.
npm_local parity ci "the parity test's packages" three @pixiv/three-vrm playwright-core
