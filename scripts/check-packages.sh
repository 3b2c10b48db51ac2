#!/usr/bin/env bash
# Proves that the setup's package list covers what the build really used, so a
# package installed by hand cannot hide until a fresh machine trips on it.
#
#   scripts/check-packages.sh [--drop PKG]... [BUILD_DIR]...
#
# For each build directory (default: every build/* that holds a build) it
# collects the system headers the compiler read (the .o.d dependency files),
# the shared libraries the built programs and libraries load (ldd, and one
# offscreen frame for the GL driver opened at run time), and the
# programs the tests and the demo call; maps each file to its Debian package
# (dpkg -S); and fails, naming the package and one file that needed it, when
# that package is neither in scripts/packages.txt nor pulled in by it.
# --drop PKG checks against the list without PKG (the check's own test).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
list_file="$here/scripts/packages.txt"

# What the setup deliberately leaves to the machine, accepted only when
# present: the packages, the programs they give (accepted too when they come
# from no package at all), then the reason.
machine_packages=(
  "nodejs npm|node npm|the machine's own Node.js is kept (install-deps.sh installs Debian's nodejs and npm only where there is none, since Debian's npm conflicts with Node.js builds that bring their own)"
)

# Programs the tests, the demo and the build call, beyond the compiler.
programs=(
  "cmake|the build and the installed-package test"
  "ctest|make test"
  "pkg-config|the build and the installed-package test"
  "ccache|the build's compiler cache"
  "ffmpeg|the demo's video"
  "xvfb-run|the window tests of velto view"
  "Xvfb|the window tests of velto view"
  "xauth|xvfb-run"
  "java|the Java host test"
  "javac|the Java class and the test host classes"
  "jar|the Java class's jar"
  "node|the glTF validator tests"
  "/usr/bin/python3|the VRM 1.0 schema test"
  "npm|the glTF validator's install"
  "ldd|this check"
  "locale|the setup's locale check"
)

die() {
  echo "check-packages: $*" >&2
  exit 1
}

drops=()
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --drop) drops+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    -*) die "unknown option $1" ;;
    *) builds+=("$1"); shift ;;
  esac
done
if [ ${#builds[@]} -eq 0 ]; then
  for d in "$here"/build/*/; do
    [ -f "$d/CMakeCache.txt" ] && builds+=("${d%/}")
  done
fi
[ ${#builds[@]} -gt 0 ] || die "no build directory to check (build one first: make build)"
command -v dpkg-query >/dev/null || die "dpkg-query is missing: this check needs a Debian system"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The list, less what --drop removes.
sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list_file" | grep -v '^$' | sort -u > "$work/list"
[ -s "$work/list" ] || die "no packages read from $list_file"
for p in "${drops[@]}"; do
  grep -qx "$p" "$work/list" || die "--drop $p: not in $list_file"
  grep -vx "$p" "$work/list" > "$work/list.new" || true
  mv "$work/list.new" "$work/list"
done
cp "$work/list" "$work/roots"
for entry in "${machine_packages[@]}"; do
  for name in ${entry%%|*}; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$name" >> "$work/roots"
    fi
  done
done

# The installed dependency closure of the roots: Depends and Pre-Depends (the
# setup installs without recommends); of alternatives the first one present;
# virtual names through what provides them.
dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Provides}\t${Depends}, ${Pre-Depends}\n' \
  | awk -F'\t' '$1 ~ /^ii/' > "$work/installed"
awk -F'\t' -v roots="$work/roots" '
  function bare(s) { sub(/\(.*/, "", s); sub(/:.*/, "", s); gsub(/[[:space:]]/, "", s); return s }
  function present(n) { return (n in have) || (n in provider) }
  function resolve(n) { return (n in have) ? n : provider[n] }
  {
    have[$2] = 1
    deps[$2] = $4
    np = split($3, pv, ",")
    for (i = 1; i <= np; i++) { v = bare(pv[i]); if (v != "" && !(v in provider)) provider[v] = $2 }
  }
  END {
    while ((getline r < roots) > 0) if (r in have) { queue[++tail] = r; seen[r] = 1 }
    for (head = 1; head <= tail; head++) {
      nd = split(deps[queue[head]], d, ",")
      for (i = 1; i <= nd; i++) {
        na = split(d[i], alt, "|")
        for (j = 1; j <= na; j++) {
          a = bare(alt[j])
          if (a != "" && present(a)) {
            p = resolve(a)
            if (!(p in seen)) { seen[p] = 1; queue[++tail] = p }
            break
          }
        }
      }
    }
    for (p in seen) print p
  }' "$work/installed" | sort -u > "$work/closure"

# Files that needed a package, each with what needed it: "path<TAB>who".
: > "$work/needs"
: > "$work/machine_paths"
for b in "${builds[@]}"; do
  [ -d "$b" ] || die "$b is not a directory"
  b=$(cd "$b" && pwd)
  mapfile -t depfiles < <(find "$b" -name '*.o.d' -not -path '*/CMakeFiles/[0-9]*' -not -path '*/CMakeScratch/*')
  [ ${#depfiles[@]} -gt 0 ] || die "$b holds no compiler dependency files (*.o.d): build it first"
  before=$(wc -l < "$work/needs")
  for f in "${depfiles[@]}"; do
    # The source file, as the object's path names it.
    who=$(sed -e 's|CMakeFiles/[^/]*\.dir/||' -e 's|\.o\.d$||' <<<"${f#"$b/"}")
    tr ' \\' '\n\n' < "$f" | grep '^/' | grep -v ':$' | grep -v "^$here/" | grep -v "^$b/" \
      | sed "s|\$|	$who|" >> "$work/needs" || true
  done
  [ "$(wc -l < "$work/needs")" -gt "$before" ] ||
    die "no system header found in the dependency files of $b: they could not be read"

  nelf=0
  while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    nelf=$((nelf + 1))
    who=${f#"$b/"}
    out=$(ldd "$f" 2>&1) || true
    if grep -q 'not found' <<<"$out"; then
      die "$who needs a library that is not installed: $(grep 'not found' <<<"$out" | head -1 | xargs)"
    fi
    grep -oE '(=> )?/[^ ]+ \(0x' <<<"$out" | sed -e 's/^=> //' -e 's/ (0x$//' \
      | grep -v "^$here/" | grep -v "^$b/" | sed "s|\$|	$who|" >> "$work/needs" || true
  done < <(find "$b" -type f \( -perm -u+x -o -name '*.so*' \) -not -path '*/CMakeFiles/*' -print0)
  [ "$nelf" -gt 0 ] || die "no built program or library found in $b"

  # What ldd cannot see: the GL driver that EGL opens at run time. One tiny
  # offscreen frame shows every library the renderer loads.
  if [ -x "$b/velto" ] && "$b/velto" play --help >/dev/null 2>&1; then
    printf '{"t":0,"screen":[16,16]}\n' > "$work/one.jsonl"
    out=$(ASAN_OPTIONS=detect_leaks=0 LD_DEBUG=libs "$b/velto" play -q "$work/one.jsonl" --size 16x16 --fps 10 --out "$work/frames" 2>&1) ||
      die "velto play failed, so the libraries it loads at run time are unknown: $(tail -1 <<<"$out")"
    grep -oE 'calling init: /[^ ]+' <<<"$out" | sed 's/^calling init: //' | grep -v "^$b/" \
      | sed "s|\$|	velto play (loaded at run time)|" >> "$work/needs" || true
  fi
done

machine_programs=" "
for entry in "${machine_packages[@]}"; do
  rest=${entry#*|}
  machine_programs+="${rest%%|*} "
done
for entry in "${programs[@]}"; do
  name=${entry%%|*}
  path=$(command -v "$name" 2>/dev/null) || die "the program $name (${entry#*|}) is not installed"
  printf '%s\tthe program %s (%s)\n' "$path" "$name" "${entry#*|}" >> "$work/needs"
  if [[ "$machine_programs" == *" $name "* ]]; then echo "$path" >> "$work/machine_paths"; fi
done

# Owners: the path as read, then with /lib and /usr/lib swapped (Debian 12
# merges them and dpkg knows one spelling), then the same for the path with
# its links resolved.
cut -f1 "$work/needs" | sort -u > "$work/paths"
spellings() {
  local p=$1 r
  echo "$p"
  case "$p" in /usr/lib/*) echo "${p#/usr}" ;; /lib/*) echo "/usr$p" ;; esac
  r=$(readlink -f "$p" 2>/dev/null) || return 0
  if [ "$r" != "$p" ]; then
    echo "$r"
    case "$r" in /usr/lib/*) echo "${r#/usr}" ;; /lib/*) echo "/usr$r" ;; esac
  fi
}
: > "$work/unowned"
xargs -d '\n' dpkg -S < "$work/paths" 2>/dev/null | grep -v '^diversion' > "$work/found" || true
awk -F': ' '{ print $NF }' "$work/found" | sort -u > "$work/found.paths"
comm -23 "$work/paths" "$work/found.paths" > "$work/retry"
if [ -s "$work/retry" ]; then
  # "path<TAB>spelling", in the order tried; one dpkg -S for all of them.
  while IFS= read -r p; do
    spellings "$p" | sed "s|^|$p	|"
  done < "$work/retry" > "$work/spellings"
  cut -f2 "$work/spellings" | sort -u | xargs -d '\n' dpkg -S 2>/dev/null | grep -v '^diversion' \
    > "$work/found.alt" || true
  awk -F'\t' -v alt="$work/found.alt" '
    BEGIN { while ((getline l < alt) > 0) { i = index(l, ": "); owner[substr(l, i + 2)] = substr(l, 1, i - 1) } }
    !($1 in done) && ($2 in owner) { done[$1] = 1; print owner[$2] ": " $1 }
    { all[$1] = 1 }
    END { for (p in all) if (!(p in done)) print p > "/dev/stderr" }' "$work/spellings" \
    >> "$work/found" 2> "$work/unowned"
fi

fail=0
if [ -s "$work/unowned" ] && [ -s "$work/machine_paths" ]; then
  grep -vxFf "$work/machine_paths" "$work/unowned" > "$work/unowned.left" || true
  mv "$work/unowned.left" "$work/unowned"
fi
if [ -s "$work/unowned" ]; then
  while IFS= read -r p; do
    who=$(awk -F'\t' -v p="$p" '$1 == p { print $2; exit }' "$work/needs")
    echo "check-packages: $p (needed by $who) belongs to no Debian package" >&2
    fail=1
  done < "$work/unowned"
fi

# path -> owning packages (a file may be in several, "a, b: path").
awk -F': ' '{ n = split($1, o, ", "); for (i = 1; i <= n; i++) { sub(/:.*/, "", o[i]); print o[i] "\t" substr($0, length($1) + 3) } }' \
  "$work/found" | sort -u > "$work/pkgpath"
cut -f1 "$work/pkgpath" | sort -u > "$work/used"
comm -23 "$work/used" "$work/closure" > "$work/uncovered"
while IFS= read -r pkg; do
  # A file several packages ship is covered when any of them is.
  path=
  while IFS=$'\t' read -r _ p; do
    if ! awk -F'\t' -v p="$p" '$2 == p { print $1 }' "$work/pkgpath" | grep -qxFf "$work/closure"; then
      path=$p
      break
    fi
  done < <(awk -F'\t' -v k="$pkg" '$1 == k' "$work/pkgpath")
  [ -n "$path" ] || continue
  who=$(awk -F'\t' -v p="$path" '$1 == p { print $2; exit }' "$work/needs")
  echo "check-packages: the Debian package $pkg is used ($path, needed by $who) but is neither in scripts/packages.txt nor pulled in by it" >&2
  fail=1
done < "$work/uncovered"

[ "$fail" -eq 0 ] || exit 1
echo "check-packages: ok: $(wc -l < "$work/paths") system files from $(wc -l < "$work/used") packages, all from scripts/packages.txt and what it pulls in (${builds[*]#"$here/"})"
