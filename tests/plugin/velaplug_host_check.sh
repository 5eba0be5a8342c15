#!/bin/sh
# velaplug-host.exe under 32-bit Wine: a WAV made here is exported to M4A and
# imported back, and ffprobe reads both results from the Linux side.
#   velaplug_host_check.sh WINE_STATE WINE HOST_EXE WORK_DIR
set -eu
state=$1 wine=$2 host=$3 work=$4
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || exit 77
export WINEPREFIX="$state/prefix" WINEDEBUG=-all
rm -rf "$work" && mkdir -p "$work"
ffmpeg -v error -f lavfi -i "sine=f=440:d=2" -ac 2 -ar 44100 -c:a pcm_s16le "$work/in.wav"
# The plug-in and the shared libraries beside the host, as a host finds them.
cd "$(dirname "$host")"
"$wine" "$host" export "Z:$work/in.wav" "Z:$work/out.m4a"
probe() { ffprobe -v error -show_entries "$1" -of default=nw=1 "$2"; }
[ "$(probe stream=codec_name,channels,sample_rate "$work/out.m4a")" = "codec_name=aac
sample_rate=44100
channels=2" ] || { echo "out.m4a: $(probe stream=codec_name,channels,sample_rate "$work/out.m4a")"; exit 1; }
"$wine" "$host" import "Z:$work/out.m4a" "Z:$work/back.wav"
[ "$(probe stream=codec_name,channels,sample_rate "$work/back.wav")" = "codec_name=pcm_s16le
sample_rate=44100
channels=2" ] || { echo "back.wav: $(probe stream=codec_name,channels,sample_rate "$work/back.wav")"; exit 1; }
# Both last the two seconds of the input (within a frame or two).
for f in out.m4a back.wav; do
  d=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$work/$f")
  awk -v d="$d" 'BEGIN { exit !(d > 1.95 && d < 2.1) }' || { echo "$f lasts $d s"; exit 1; }
done
echo "velaplug-host: export and import as ffprobe reads them"
