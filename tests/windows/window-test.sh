#!/usr/bin/env bash
# The Windows program as a user meets it, under Wine on a virtual X server of its own:
# the download made with cpack and unpacked as a user would (the program, the tools, the
# text), a fresh prefix with the fonts a Windows machine has, the sample table with its
# production index in the common files folder. Start the program, press Button1, see the
# rows, type into a cell, move to another row, close with Alt+F4; the file then holds the edit
# (read back with the Linux dbfdump and dbfindex). The client area is 404 x 266 at 96 dpi. A
# second start with the data folder gone shows the system's error box with the Japanese text,
# and the window stays usable.
#
# usage: window-test.sh CPACK BUILD_FOLDER VERSION window_probe.exe LINUX_TOOLS_FOLDER OUTPUT_FOLDER
# Screenshots are left in OUTPUT_FOLDER.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
cpack=$1 build=$2 version=$3 probe=$4 tools=$5 out=$6

fail() { echo "window test: $*" >&2; exit 1; }
for tool in make-sample/make-sample dbfdump/dbfdump dbfindex/dbfindex; do
  [ -x "$tools/$tool" ] || fail "$tools/$tool is missing: build the Linux 'default' preset first (./test does)"
done
for command in xdotool import compare; do
  command -v "$command" >/dev/null || fail "'$command' is missing (scripts/install-deps scripts/deps-win32.txt)"
done

rm -rf "$out"
mkdir -p "$out"
export WINEPREFIX=$out/prefix
source "$scripts/wine-env"
"$scripts/wine-prefix" || fail "could not make a Wine prefix"
DISPLAY=$("$scripts/wine-display") || fail "could not start a virtual X server"
export DISPLAY
cleanup() {
  wineserver -k 2>/dev/null
  [ -s "$WINEPREFIX.display" ] && kill "$(cut -d' ' -f2 "$WINEPREFIX.display")" 2>/dev/null
}
trap cleanup EXIT

common="$WINEPREFIX/drive_c/Program Files/Common Files"
data="$common/Merivane Shared/Data"
mkdir -p "$data"
"$tools/make-sample/make-sample" "$data" --index >/dev/null || fail "make-sample failed"
# The download: one folder with the programs and the text, the program built for the window
# (the GUI subsystem, 2) and the tools for the console (3).
(cd "$build" && "$cpack" -G ZIP -B "$out/package" >"$out/cpack.log" 2>&1) || fail "cpack failed: $(tail -5 "$out/cpack.log")"
folder=holdings-viewer-$version-win32
(cd "$out/package" && cmake -E tar xf "$folder.zip") || fail "the download $folder.zip does not unpack"
for file in holdings-viewer.exe dbfdump.exe dbfindex.exe make-sample.exe README.txt LICENSE.txt; do
  [ -f "$out/package/$folder/$file" ] || fail "the download lacks $file"
done
subsystem() {
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tu2 -j$((pe + 92)) -N2 "$1" | tr -d ' '
}
[ "$(subsystem "$out/package/$folder/holdings-viewer.exe")" = 2 ] || fail "holdings-viewer.exe is not a GUI program"
[ "$(subsystem "$out/package/$folder/dbfdump.exe")" = 3 ] || fail "dbfdump.exe is not a console program"
installed="$WINEPREFIX/drive_c/Program Files/Holdings Viewer"
cp -r "$out/package/$folder" "$installed"
exe='C:\Program Files\Holdings Viewer\holdings-viewer.exe'

# A desktop of Wine's own draws the frames and titles that a bare X server has no one to
# draw; made the default one, so the program and the probe share it and see each other.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 &&
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1 ||
  fail "could not give the prefix a desktop"
# The desktop is made when the server starts: let the one that wrote the setting stop.
wineserver -w
start() {
  wine "$exe" </dev/null >>"$out/program.log" 2>&1 &
  viewer=$!
}
probe() { wine "$probe" "$@" 2>>"$out/probe.log" | tr -d '\r'; }
shot() { import -window root "$out/$1.png"; }
# The screen's pixels in the grid's place, as text that changes when what is drawn changes.
grid_pixels() {
  import -window root -crop "$grid_geometry" +repage -depth 8 rgb:- 2>/dev/null | md5sum
}
ended() { ! kill -0 "$viewer" 2>/dev/null; }
wait_end() {
  for _ in $(seq 300); do ended && return 0; sleep 0.1; done
  return 1
}

start
window=$(probe window Form1 60) || { shot no-window; fail "Form1 did not come up (see no-window.png)"; }
read -r _ client_w client_h < <(grep '^client' <<<"$window")
read -r _ origin_x origin_y < <(grep '^origin' <<<"$window")
read -r _ dpi < <(grep '^dpi' <<<"$window")
echo "Form1: client ${client_w}x$client_h at $origin_x,$origin_y, $dpi dpi"
[ "$dpi" = 96 ] || fail "the screen is at $dpi dpi, not 96"
[ "$client_w" = 404 ] && [ "$client_h" = 266 ] || fail "the client area is ${client_w}x$client_h, not 404x266"
# Below the panel of 33 pixels the grid fills the client area.
grid_geometry=${client_w}x$((client_h - 33))+$origin_x+$((origin_y + 33))
sleep 0.5
shot 1-started
empty=$(grid_pixels)

# Button1: left 9, top 4, 75 x 25 in the panel.
xdotool mousemove $((origin_x + 9 + 37)) $((origin_y + 4 + 12)) click 1
shown=
for _ in $(seq 100); do
  now=$(grid_pixels)
  if [ "$now" != "$empty" ] && [ "$now" = "$shown" ]; then break; fi
  shown=$now
  sleep 0.2
done
[ "$shown" != "$empty" ] || { shot 2-no-rows; fail "the grid shows no rows after Button1 (see 2-no-rows.png)"; }
shot 2-rows

# The grid is the first tab stop: Tab from the button, then type over the first row's ticker
# and move down, which posts the row.
xdotool key Tab
xdotool type --delay 50 ZZTEST
xdotool key Down
sleep 1
shot 3-edited
xdotool key alt+F4
wait_end || { shot 4-still-open; fail "Alt+F4 did not close the program (see 4-still-open.png)"; }

table="$data/holdings.dbf"
dump=$("$tools/dbfdump/dbfdump" "$table") || fail "dbfdump could not read the table after the edit"
first=$(sed -n 2p <<<"$dump" | cut -f1)
[ "$first" = ZZTEST ] || fail "the first record's ticker is '$first', not the typed ZZTEST"
"$tools/dbfindex/dbfindex" "$table" --check >"$out/index-check.txt" 2>&1 \
  || fail "the index does not match the table after the edit: $(cat "$out/index-check.txt")"
echo "the file holds the edit; the index is sound"

# The data folder gone: Button1 reports it in the system's box, and the window goes on.
mv "$common/Merivane Shared" "$common/Merivane Shared.away"
start
window=$(probe window Form1 60) || fail "Form1 did not come up the second time"
read -r _ origin_x origin_y < <(grep '^origin' <<<"$window")
xdotool mousemove $((origin_x + 9 + 37)) $((origin_y + 4 + 12)) click 1
box=$(probe dialog 30) || { shot 5-no-box; fail "no error box came up (see 5-no-box.png)"; }
sleep 0.5
shot 5-error-box
title=$(sed -n 1p <<<"$box")
text=$(sed -n 2p <<<"$box")
echo "error box: [$title] $text"
[ "$title" = holdings-viewer ] || fail "the error box is titled '$title', not with the program's name"
expected='フォルダー「C:\Program Files\Common Files\Merivane Shared\Data」が存在しないか、開くことができません。'
[ "$text" = "$expected" ] || fail "the error box says '$text', not '$expected'"
probe ok || fail "the error box did not close"
probe alive Form1 || fail "the window does not answer after the error box"
xdotool mousemove $((origin_x + 9 + 37)) $((origin_y + 4 + 12)) click 1
probe dialog 30 >/dev/null || fail "a second press of Button1 shows no error box"
probe ok || fail "the second error box did not close"
shot 6-after-box
xdotool key alt+F4
wait_end || { shot 7-still-open; fail "Alt+F4 did not close the program after the error box"; }
echo "window test passed; screenshots in $out"
