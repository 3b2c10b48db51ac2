#!/usr/bin/env bash
# Proves that the setup's package list covers what the build really used, so a
# package installed by hand cannot hide until a fresh machine trips on it.
#
#   scripts/check-packages.sh [--drop PKG]... [BUILD_DIR]...
#
# For each build directory (default: every build/* that holds a build) it
# collects the system headers the compiler read (the .o.d dependency files),
# the libraries the link lines name, the shared libraries the built programs
# and libraries load (ldd, and one offscreen frame for the GL driver opened at
# run time; for another architecture's files, their NEEDED entries resolved
# in that architecture's multiarch folders), and the programs the tests and
# the demo call; maps each file to its Debian package (dpkg -S); and fails,
# naming the package and one file that needed it, when that package is
# neither in the lists nor pulled in by them. Packages count by architecture:
# a native build is held to scripts/packages.txt, a cross build for ARCH to
# that and scripts/packages-ARCH.txt, and libfoo:arm64 is not covered by
# libfoo of the host.
# --drop PKG checks against the lists without PKG (the check's own test).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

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
  "ffmpeg|the demo's video and the camera tests' fake camera video"
  "xvfb-run|the window tests of velto view"
  "Xvfb|the window tests of velto view"
  "xauth|xvfb-run"
  "java|the Java host test"
  "javac|the Java class and the test host classes"
  "jar|the Java class's jar"
  "node|the glTF validator tests, the colour parity test and the camera page's tests"
  "chromium|the colour parity test's reference renderer and the camera page's tests (headless)"
  "/usr/bin/python3|the VRM 1.0 schema test"
  "npm|the glTF validator's, the parity test's and the camera page's installs"
  "ldd|this check"
  "locale|the setup's locale check"
)
# And those a cross build's tests call, by architecture.
declare -A foreign_programs=(
  [arm64]="qemu-aarch64|the aarch64 build's tests, run under it
readelf|this check, for the aarch64 build's files
aarch64-linux-gnu-readelf|the aarch64 build's page-alignment test"
)
# An ELF file's machine (e_machine) as a Debian architecture, and the
# multiarch folder of each.
declare -A elf_machine_arch=([62]=amd64 [183]=arm64)
declare -A multiarch=([amd64]=x86_64-linux-gnu [arm64]=aarch64-linux-gnu)

die() {
  echo "check-packages: $*" >&2
  exit 1
}

drops=()
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --drop) drops+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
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
native=$(dpkg --print-architecture)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

list_file() {
  if [ "$1" = "$native" ]; then echo "$here/scripts/packages.txt"; else echo "$here/scripts/packages-$1.txt"; fi
}
list_entries() {
  sed -e 's/#.*//' -e 's/[[:space:]]//g' "$1" | grep -v '^$' | sort -u
}
for p in "${drops[@]}"; do
  found=0
  for f in "$here"/scripts/packages*.txt; do
    if list_entries "$f" | grep -qxF "$p"; then found=1; fi
  done
  [ "$found" -eq 1 ] || die "--drop $p: in no list (scripts/packages*.txt)"
done

# Installed packages, one a line: key (name:arch, arch "all" for
# architecture-independent ones), Provides, Depends and Pre-Depends.
dpkg-query -W -f='${db:Status-Abbrev}\t${Package}:${Architecture}\t${Provides}\t${Depends}, ${Pre-Depends}\n' \
  | awk -F'\t' '$1 ~ /^ii/ { print $2 "\t" $3 "\t" $4 }' > "$work/installed"

# The keys a list entry names: "name:arch" as it stands; a bare name is the
# native or the architecture-independent package.
entry_keys() {
  awk -F'\t' -v native="$native" '
    FNR == NR { have[$1] = 1; next }
    index($0, ":") { if ($0 in have) print; next }
    ($0 ":" native) in have { print $0 ":" native; next }
    ($0 ":all") in have { print $0 ":all" }' "$work/installed" -
}

# The roots of a scope (the native build, or a cross build for one
# architecture): its lists less what --drop removes, and the machine's own
# packages; then their installed dependency closure: Depends and Pre-Depends
# (the setup installs without recommends), of alternatives the first one
# present, virtual names through what provides them. A dependency is met by
# the package of its own architecture first, then by an
# architecture-independent one, then by another architecture's (as dpkg allows
# for Multi-Arch: foreign ones).
closure_of() {
  local scope=$1 lists=("$here/scripts/packages.txt")
  [ "$scope" = "$native" ] || lists+=("$(list_file "$scope")")
  {
    for f in "${lists[@]}"; do
      [ -f "$f" ] || die "no package list $f for the $scope build"
      list_entries "$f"
    done | grep -vxFf <(printf '%s\n' "${drops[@]}" '') || true
    for entry in "${machine_packages[@]}"; do
      printf '%s\n' ${entry%%|*}
    done
  } | entry_keys > "$work/roots.$scope"
  [ -s "$work/roots.$scope" ] || die "no installed package read from ${lists[*]}"
  awk -F'\t' -v roots="$work/roots.$scope" -v native="$native" '
    function bare(s) { sub(/\(.*/, "", s); gsub(/[[:space:]]/, "", s); return s }
    function archof(k) { return substr(k, index(k, ":") + 1) }
    # The installed package meeting a dependency atom ("foo", "foo:any",
    # "foo:native") of a package of architecture a, or "".
    function resolve(atom, a,    name, q, i) {
      name = atom; q = ""
      if ((i = index(atom, ":")) > 0) { name = substr(atom, 1, i - 1); q = substr(atom, i + 1) }
      if (q == "native") a = native
      else if (q != "" && q != "any") a = q
      if (a == "all") a = native
      if ((name ":" a) in have) return name ":" a
      if ((name ":all") in have) return name ":all"
      if (name in anyarch) return anyarch[name]
      if ((name SUBSEP a) in provider) return provider[name, a]
      if ((name SUBSEP "all") in provider) return provider[name, "all"]
      if (name in anyprovider) return anyprovider[name]
      return ""
    }
    {
      have[$1] = 1
      deps[$1] = $3
      name = substr($1, 1, index($1, ":") - 1)
      if (!(name in anyarch)) anyarch[name] = $1
      np = split($2, pv, ",")
      for (i = 1; i <= np; i++) {
        v = bare(pv[i]); sub(/:.*/, "", v)
        if (v == "") continue
        if (!((v SUBSEP archof($1)) in provider)) provider[v, archof($1)] = $1
        if (!(v in anyprovider)) anyprovider[v] = $1
      }
    }
    END {
      while ((getline r < roots) > 0) if ((r in have) && !(r in seen)) { queue[++tail] = r; seen[r] = 1 }
      for (head = 1; head <= tail; head++) {
        k = queue[head]
        nd = split(deps[k], d, ",")
        for (i = 1; i <= nd; i++) {
          na = split(d[i], alt, "|")
          for (j = 1; j <= na; j++) {
            a = bare(alt[j])
            if (a == "") continue
            p = resolve(a, archof(k))
            if (p != "") {
              if (!(p in seen)) { seen[p] = 1; queue[++tail] = p }
              break
            }
          }
        }
      }
      for (p in seen) print p
    }' "$work/installed" | sort -u | sed "s|^|$scope	|"
}

# A file's ELF machine as a Debian architecture ("" for a file that is no
# ELF file).
elf_arch() {
  [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ] || return 0
  local m
  m=$(od -An -tu2 -j18 -N2 "$1" | tr -d ' ')
  echo "${elf_machine_arch[$m]:-machine-$m}"
}

# Another architecture's libraries that a file loads, and what those load in
# turn: its NEEDED entries looked up in its RUNPATH (the build's own
# libraries, left out), then in the architecture's multiarch folders; and its
# program interpreter. Prints "path<TAB>who"; fails on a library not found.
declare -A foreign_seen=()
foreign_loads() {
  local f=$1 who=$2 arch=$3 b=$4 dirs=() needed interp lib d found
  local triplet=${multiarch[$arch]:-}
  [ -n "$triplet" ] || die "$who is built for $arch, whose multiarch folder this check does not know"
  local dyn
  dyn=$(readelf -dW "$f" 2>/dev/null) || die "readelf cannot read $who"
  local origin
  origin=$(dirname "$f")
  while IFS= read -r d; do
    [ -n "$d" ] && dirs+=("${d//\$ORIGIN/$origin}")
  done < <(sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' <<<"$dyn" | tr ':' '\n')
  dirs+=("/lib/$triplet" "/usr/lib/$triplet" /lib /usr/lib)
  interp=$(readelf -lW "$f" 2>/dev/null | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
  [ -z "$interp" ] || printf '%s\t%s\n' "$interp" "$who"
  while IFS= read -r lib; do
    found=
    for d in "${dirs[@]}"; do
      if [ -e "$d/$lib" ]; then found=$d/$lib; break; fi
    done
    [ -n "$found" ] || die "$who needs the $arch library $lib, which is not installed"
    case "$found" in "$here"/* | "$b"/*) continue ;; esac
    printf '%s\t%s\n' "$found" "$who"
    if [ -z "${foreign_seen[$found]:-}" ]; then
      foreign_seen[$found]=1
      foreign_loads "$found" "$found (loaded by $who)" "$arch" "$b"
    fi
  done < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dyn")
}

# Files that needed a package, each with what needed it and the scope whose
# lists must cover it: "path<TAB>who<TAB>scope".
: > "$work/needs"
: > "$work/machine_paths"
scopes=("$native")
for b in "${builds[@]}"; do
  [ -d "$b" ] || die "$b is not a directory"
  b=$(cd "$b" && pwd)

  # The build's architecture: that of the programs and libraries it made.
  : > "$work/elves"
  while IFS= read -r -d '' f; do
    a=$(elf_arch "$f")
    [ -z "$a" ] || printf '%s\t%s\n' "$a" "$f" >> "$work/elves"
  done < <(find "$b" -type f \( -perm -u+x -o -name '*.so*' \) -not -path '*/CMakeFiles/*' -print0)
  [ -s "$work/elves" ] || die "no built program or library found in $b"
  mapfile -t archs < <(cut -f1 "$work/elves" | sort -u)
  [ ${#archs[@]} -eq 1 ] || die "$b holds programs of several architectures (${archs[*]})"
  scope=${archs[0]}
  [[ " ${scopes[*]} " == *" $scope "* ]] || scopes+=("$scope")

  mapfile -t depfiles < <(find "$b" -name '*.o.d' -not -path '*/CMakeFiles/[0-9]*' -not -path '*/CMakeScratch/*')
  [ ${#depfiles[@]} -gt 0 ] || die "$b holds no compiler dependency files (*.o.d): build it first"
  before=$(wc -l < "$work/needs")
  for f in "${depfiles[@]}"; do
    # The source file, as the object's path names it.
    who=$(sed -e 's|CMakeFiles/[^/]*\.dir/||' -e 's|\.o\.d$||' <<<"${f#"$b/"}")
    tr ' \\' '\n\n' < "$f" | grep '^/' | grep -v ':$' | grep -v "^$here/" | grep -v "^$b/" \
      | sed "s|\$|	$who	$scope|" >> "$work/needs" || true
  done
  [ "$(wc -l < "$work/needs")" -gt "$before" ] ||
    die "no system header found in the dependency files of $b: they could not be read"

  # Libraries the link lines name by path (static ones too, which nothing
  # loads later).
  while IFS= read -r -d '' f; do
    who="the link of $(basename "$(dirname "$f")" .dir)"
    tr ' ' '\n' < "$f" | grep -E '^/[^ ]*\.(a|so(\.[0-9]+)*)$' | grep -v "^$here/" | grep -v "^$b/" \
      | sed "s|\$|	$who	$scope|" >> "$work/needs" || true
  done < <(find "$b" -name link.txt -path '*/CMakeFiles/*' -not -path '*/CMakeFiles/[0-9]*' -not -path '*/CMakeScratch/*' -print0)

  while IFS=$'\t' read -r a f; do
    who=${f#"$b/"}
    if [ "$a" != "$native" ]; then
      foreign_loads "$f" "$who" "$a" "$b" | sed "s|\$|	$scope|" >> "$work/needs"
      continue
    fi
    out=$(ldd "$f" 2>&1) || true
    if grep -q 'not found' <<<"$out"; then
      die "$who needs a library that is not installed: $(grep 'not found' <<<"$out" | head -1 | xargs)"
    fi
    grep -oE '(=> )?/[^ ]+ \(0x' <<<"$out" | sed -e 's/^=> //' -e 's/ (0x$//' \
      | grep -v "^$here/" | grep -v "^$b/" | sed "s|\$|	$who	$scope|" >> "$work/needs" || true
  done < "$work/elves"

  # What ldd cannot see: the GL driver that EGL opens at run time. One tiny
  # offscreen frame shows every library the renderer loads.
  if [ "$scope" = "$native" ] && [ -x "$b/velto" ] &&
     # A build without the player shows the program's own help instead.
     [[ "$("$b/velto" play --help 2>/dev/null)" == *--out* ]]; then
    printf '{"t":0,"screen":[16,16]}\n' > "$work/one.jsonl"
    out=$(ASAN_OPTIONS=detect_leaks=0 LD_DEBUG=libs "$b/velto" play -q "$work/one.jsonl" --size 16x16 --fps 10 --out "$work/frames" 2>&1) ||
      die "velto play failed, so the libraries it loads at run time are unknown: $(tail -1 <<<"$out")"
    grep -oE 'calling init: /[^ ]+' <<<"$out" | sed 's/^calling init: //' | grep -v "^$b/" \
      | sed "s|\$|	velto play (loaded at run time)	$scope|" >> "$work/needs" || true
  fi
done

machine_programs=" "
for entry in "${machine_packages[@]}"; do
  rest=${entry#*|}
  machine_programs+="${rest%%|*} "
done
program_needs() {
  local scope=$1 entry name path
  while IFS= read -r entry; do
    [ -n "$entry" ] || continue
    name=${entry%%|*}
    path=$(command -v "$name" 2>/dev/null) || die "the program $name (${entry#*|}) is not installed"
    printf '%s\tthe program %s (%s)\t%s\n' "$path" "$name" "${entry#*|}" "$scope" >> "$work/needs"
    if [[ "$machine_programs" == *" $name "* ]]; then echo "$path" >> "$work/machine_paths"; fi
  done
}
program_needs "$native" < <(printf '%s\n' "${programs[@]}")
for scope in "${scopes[@]}"; do
  [ "$scope" = "$native" ] || program_needs "$scope" <<<"${foreign_programs[$scope]:-}"
done

: > "$work/closures"
for scope in "${scopes[@]}"; do closure_of "$scope" >> "$work/closures"; done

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

# path -> owning packages by key (a file may be in several, "a:arm64, b: path";
# dpkg names the architecture only of packages installable for several).
awk -F'\t' -v native="$native" '
  FNR == NR {
    name = substr($1, 1, index($1, ":") - 1)
    arch = substr($1, index($1, ":") + 1)
    if (!(name in key) || arch == native) key[name] = $1
    next
  }
  {
    i = index($0, ": ")
    n = split(substr($0, 1, i - 1), o, ", ")
    for (j = 1; j <= n; j++) print (index(o[j], ":") ? o[j] : key[o[j]]) "\t" substr($0, i + 2)
  }' "$work/installed" "$work/found" | sort -u > "$work/pkgpath"
cut -f1 "$work/pkgpath" | sort -u > "$work/used"

# Each needed file is covered when any of its owners is in its scope's
# closure; each uncovered package is named once per scope, with the first
# file that needed it.
awk -F'\t' -v native="$native" '
  function shown(k,    a) { a = substr(k, index(k, ":") + 1); return (a == native || a == "all") ? substr(k, 1, index(k, ":") - 1) : k }
  FILENAME == ARGV[1] { in_closure[$1 SUBSEP $2] = 1; next }
  FILENAME == ARGV[2] { owners[$2] = owners[$2] " " $1; next }
  {
    path = $1; who = $2; scope = $3
    if (!(path in owners) || ((path SUBSEP scope) in done)) next
    done[path, scope] = 1
    n = split(owners[path], o, " ")
    covered = 0
    for (i = 1; i <= n; i++) if ((scope SUBSEP o[i]) in in_closure) covered = 1
    if (covered) next
    where = "neither in scripts/packages.txt nor pulled in by it"
    if (scope != native)
      where = "in neither scripts/packages.txt nor scripts/packages-" scope ".txt, nor pulled in by them"
    for (i = 1; i <= n; i++) {
      if ((scope SUBSEP o[i]) in named) continue
      named[scope, o[i]] = 1
      printf "check-packages: the Debian package %s is used (%s, needed by %s) but is %s\n",
        shown(o[i]), path, who, where
    }
  }' "$work/closures" "$work/pkgpath" "$work/needs" > "$work/uncovered"
if [ -s "$work/uncovered" ]; then
  cat "$work/uncovered" >&2
  fail=1
fi

[ "$fail" -eq 0 ] || exit 1
lists="scripts/packages.txt"
for scope in "${scopes[@]}"; do [ "$scope" = "$native" ] || lists+=" and scripts/packages-$scope.txt"; done
echo "check-packages: ok: $(wc -l < "$work/paths") system files from $(wc -l < "$work/used") packages, all from $lists and what they pull in (${builds[*]#"$here/"})"
