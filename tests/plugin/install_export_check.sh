#!/bin/sh
# The installed layout (cmake --install) as a host meets it under 32-bit Wine:
# velaplug-host.exe in the install's Plugins folder, velastream.dll only in
# its Shared folder.
# - Without the registry value the stream encoder is nowhere to be found: the
#   export's Start fails with system code -1, no file is left, and the host
#   goes on (no crash in the binding of the delay-loaded library).
# - The install's velaplug-shared.reg, its value pointed at this Shared folder
#   and imported with the 64-bit registry editor (what a double-click does on
#   64-bit Windows), gives the 32-bit plug-in its folder: the export works.
#   install_export_check.sh WINE_STATE WINE CMAKE BUILD_DIR HOST_EXE WORK_DIR
set -eu
state=$1 wine=$2 cmake=$3 build=$4 host=$5 work=$6
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || exit 77
export WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
. "$(dirname "$0")/../../cmake/wine_output.sh"
wine64=$(dirname "$wine")/wine64
run() { wine_output_via_files "$@"; }
forget_folder() {  # both views of the machine's key
  run "$wine" reg delete 'HKLM\SOFTWARE\Brenmor' /f >/dev/null 2>&1 || :
  [ ! -x "$wine64" ] || run "$wine64" reg delete 'HKLM\SOFTWARE\Brenmor' /f >/dev/null 2>&1 || :
}
rm -rf "$work" && mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/inst" >/dev/null
cp "$host" "$work/inst/Plugins/"
ffmpeg -v error -f lavfi -i "sine=f=440:d=1" -ac 2 -ar 44100 -c:a pcm_s16le "$work/in.wav"
forget_folder
trap forget_folder EXIT
cd "$work/inst/Plugins"

status=0
run "$wine" ./velaplug-host.exe export "Z:$work/in.wav" "Z:$work/lost.m4a" 2>"$work/lost.err" || status=$?
grep -q "^Start failed (plug-in code 0x00000000, system code -1)" "$work/lost.err" && [ "$status" -eq 1 ] ||
  { echo "without velastream.dll: status $status, $(cat "$work/lost.err")"; exit 1; }
[ ! -e "$work/lost.m4a" ] || { echo "a failed Start left lost.m4a"; exit 1; }
echo "install: without the shared folder Start fails with system code -1"

[ -x "$wine64" ] || { echo "no 64-bit Wine: the registry file is not tried"; exit 77; }
folder=$(printf 'Z:%s' "$work/inst/Shared" | sed 's|/|\\\\|g')
FOLDER=$folder perl -pe 's/^"Lib"=".*"/"Lib"="$ENV{FOLDER}"/' "$work/inst/velaplug-shared.reg" >"$work/shared.reg"
run "$wine64" regedit /S "Z:$work/shared.reg"
run "$wine" ./velaplug-host.exe export "Z:$work/in.wav" "Z:$work/out.m4a" ||
  { echo "the export failed with velaplug-shared.reg imported by the 64-bit editor"; exit 1; }
[ "$(ffprobe -v error -show_entries stream=codec_name,channels -of default=nw=1 "$work/out.m4a")" = "codec_name=aac
channels=2" ] || { echo "out.m4a is not a stereo AAC file"; exit 1; }
echo "install: velaplug-shared.reg from the 64-bit editor gives the plug-in its folder"
