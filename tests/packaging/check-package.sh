#!/usr/bin/env bash
# check-package.sh CPACK BUILD_DIR NAME VERSION SCRATCH
# Builds the Debian package from BUILD_DIR with CPACK, unpacks it under SCRATCH and checks what a user
# gets: the files, the control fields, binaries free of build-tree paths, the tools and the
# program running from the unpacked tree, and lintian. Exits 77 (skipped) without dpkg-deb
# or lintian.
set -uo pipefail

cpack=$1 build=$2 name=$3 version=$4 scratch=$5
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
need() { command -v "$1" >/dev/null || { echo "FAIL: $1 is not installed (scripts/install-deps installs it)" >&2; exit 1; }; }

for tool in dpkg-deb lintian; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/install-deps installs it)"; exit 77; }
done
need readelf
need Xvfb
need xwininfo

rm -rf "$scratch"
mkdir -p "$scratch"
arch=$(dpkg --print-architecture)
deb=$scratch/out/${name}_${version}_${arch}.deb

"$cpack" -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }
[ -f "$deb" ] || { ls "$scratch/out" >&2; echo "FAIL: cpack made no $(basename "$deb")" >&2; exit 1; }

# Resolved, as /proc/PID/maps shows the files a process mapped.
root=$(realpath "$scratch")/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x failed" >&2; exit 1; }

# --- files
doc=usr/share/doc/$name
expected=(
  usr/bin/holdings-viewer usr/bin/dbfdump usr/bin/make-sample usr/bin/dbfindex
  usr/share/applications/holdings-viewer.desktop
  usr/share/holdings-viewer/translations/holdings_ja.qm
  usr/share/icons/hicolor/scalable/apps/holdings-viewer.svg
  usr/share/man/man1/holdings-viewer.1.gz usr/share/man/man1/dbfdump.1.gz
  usr/share/man/man1/make-sample.1.gz usr/share/man/man1/dbfindex.1.gz
  "$doc/copyright" "$doc/changelog.gz"
)
for size in 16 24 32 48 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/holdings-viewer.png")
done
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done
for program in holdings-viewer dbfdump make-sample dbfindex; do
  [ -x "$root/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done

# --- control fields: the shared libraries come from the binaries
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libicu qt6-qpa-plugins; do
  [[ $depends == *"$package"* ]] || fail "Depends lacks $package: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"

# --- nothing points into the build tree
for program in holdings-viewer dbfdump make-sample dbfindex; do
  if readelf -d "$root/usr/bin/$program" | grep -E 'RPATH|RUNPATH'; then
    fail "/usr/bin/$program carries a run path"
  fi
done

# --- documents
head -1 "$root/$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  || fail "copyright is not in the machine-readable format"
zcat "$root/$doc/changelog.gz" | head -1 | grep -q "^$name ($version) " \
  || fail "the changelog's newest entry is not for $version"
if command -v man >/dev/null; then
  for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | grep -q '^NAME' || fail "$(basename "$page") shows no NAME section"
  done
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/holdings-viewer.desktop" \
    || fail "the desktop entry does not validate"
fi

# --- the tools, from the unpacked tree, on the sample
data="$scratch/common/Merivane Shared/Data"
if "$root/usr/bin/make-sample" "$data" >"$scratch/make-sample.log" 2>&1; then
  if "$root/usr/bin/dbfdump" "$data/holdings.dbf" >"$scratch/dump.tsv" 2>"$scratch/dbfdump.log"; then
    head -1 "$scratch/dump.tsv" | grep -q $'^TICKER\tNAME\t' || fail "dbfdump's header: $(head -1 "$scratch/dump.tsv")"
    grep -q $'^ALDR\tAldermoor Rail Holdings\t' "$scratch/dump.tsv" || fail "dbfdump does not show the first holding"
    grep -q $'^ESKH\t' "$scratch/dump.tsv" && fail "dbfdump shows the record make-sample marks deleted"
    [ -s "$scratch/dbfdump.log" ] && fail "dbfdump complained: $(cat "$scratch/dbfdump.log")"
  else
    fail "dbfdump failed: $(cat "$scratch/dbfdump.log")"
  fi
else
  fail "make-sample failed: $(cat "$scratch/make-sample.log")"
fi
indexed="$scratch/indexed"
if "$root/usr/bin/make-sample" --index "$indexed" >"$scratch/make-index.log" 2>&1; then
  "$root/usr/bin/dbfindex" "$indexed/holdings.dbf" --check >"$scratch/dbfindex.log" 2>&1 \
    || fail "dbfindex --check on the indexed sample: $(cat "$scratch/dbfindex.log")"
else
  fail "make-sample --index failed: $(cat "$scratch/make-index.log")"
fi

# --- the program, from the unpacked tree, under a virtual X server. Xvfb picks a free
# display itself (-displayfd): other tests and builds on the machine start X servers too.
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
viewer=
cleanup() {
  [ -n "$viewer" ] && kill "$viewer" 2>/dev/null && wait "$viewer" 2>/dev/null
  kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
else
  export DISPLAY=:$(head -1 "$scratch/display")
  CommonProgramFiles=$scratch/common QT_QPA_PLATFORM=xcb "$root/usr/bin/holdings-viewer" >"$scratch/viewer.log" 2>&1 &
  viewer=$!
  shown=
  for _ in $(seq 150); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Form1"'; then shown=1; break; fi
    kill -0 "$viewer" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$shown" ]; then
    fail "no window titled Form1 appeared; the program said: $(cat "$scratch/viewer.log")"
  elif ! grep -qF "$root/usr/share/holdings-viewer/translations/holdings_ja.qm" "/proc/$viewer/maps"; then
    # Qt maps the catalogue it loads; the compiled-in copy does not show here.
    fail "the program did not load the installed translation"
  fi
  cleanup
  viewer=
fi

# --- lintian: no error and no warning (running as root it says so on stderr; ignored)
if ! lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>/dev/null; then
  fail "lintian:"$'\n'"$(cat "$scratch/lintian.log")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; the unpacked package is in $root" >&2
  exit 1
fi
rm -rf "$scratch"
echo "package $(basename "$deb") passed"
