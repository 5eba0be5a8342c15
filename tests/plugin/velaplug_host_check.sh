#!/bin/sh
# velaplug-host.exe under 32-bit Wine: a WAV made here is exported to M4A and
# imported back, and ffprobe, mutagen and AtomicParsley read the results from
# the Linux side (a missing mutagen or AtomicParsley makes the test a skip,
# after the rest has passed).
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

# The same files as the tag readers see them: the plug-in's tool tag (the
# encoder's name, with its file version when it has one) and nothing else,
# the stream's format and length.
tool='Talvia AAC Codec( [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)?'
missing=""
if /usr/bin/python3 -c "import mutagen.mp4, mutagen.wave" 2>/dev/null; then
  /usr/bin/python3 - "$work/out.m4a" "$work/back.wav" "$tool" <<'PY' || exit 1
import re, sys
import mutagen.mp4, mutagen.wave
m4a, wav, tool = sys.argv[1:]
f = mutagen.mp4.MP4(m4a)
i = f.info
ok = True
def check(what, good):
    global ok
    if not good:
        print("mutagen:", what)
        ok = False
check("codec %s, %d channels, %d Hz" % (i.codec, i.channels, i.sample_rate),
      (i.codec, i.channels, i.sample_rate) == ("mp4a.40.2", 2, 44100))
check("out.m4a lasts %f s" % i.length, 1.95 < i.length < 2.1)
tags = dict(f.tags or {})
check("tags %r" % tags, list(tags) == ["\xa9too"] and len(tags["\xa9too"]) == 1
      and re.fullmatch(tool, tags["\xa9too"][0]) is not None)
w = mutagen.wave.WAVE(wav).info
check("back.wav: %d channels, %d Hz, %d bits, %f s" % (w.channels, w.sample_rate, w.bits_per_sample, w.length),
      (w.channels, w.sample_rate, w.bits_per_sample) == (2, 44100, 16) and 1.95 < w.length < 2.1)
sys.exit(0 if ok else 1)
PY
  echo "velaplug-host: the export as mutagen reads it"
else
  missing="$missing mutagen"
fi
if command -v AtomicParsley >/dev/null; then
  # Its listing starts with a byte-order mark.
  tags=$(AtomicParsley "$work/out.m4a" -t | LC_ALL=C sed '1s/^\xEF\xBB\xBF//')
  printf '%s\n' "$tags" | grep -Eqx "Atom \"©too\" contains: $tool" && [ "$(printf '%s\n' "$tags" | wc -l)" -eq 1 ] ||
    { echo "AtomicParsley tags: $tags"; exit 1; }
  # Its walk of the boxes reaches the audio description and ends at the file's end.
  tree=$(AtomicParsley "$work/out.m4a" -T 1)
  size=$(wc -c < "$work/out.m4a")
  printf '%s\n' "$tree" | grep -Eq "^ +Atom esds @" &&
    printf '%s\n' "$tree" | grep -Eq "^Atom mdat @ [0-9]+ of size: [0-9]+, ends @ $size\$" &&
    printf '%s\n' "$tree" | grep -q "^Total size: $size bytes" ||
    { echo "AtomicParsley tree:"; printf '%s\n' "$tree"; exit 1; }
  echo "velaplug-host: the export as AtomicParsley reads it"
else
  missing="$missing AtomicParsley"
fi
[ -z "$missing" ] || { echo "not checked with:$missing"; exit 77; }
