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

# The host hands over PCM as the session asks after Start: with Downmix the
# stereo input is mixed to one channel (not coded as mono at half speed); a
# source the session takes at another rate (7000 Hz is exported at 8000 Hz)
# is refused, and no file is left.
key='HKCU\Software\Test Company\Test Burner\Talvia Digital Audio (HE-AAC)'
# (LC: ffmpeg gives HE-AAC mono two channels.) The defaults as they were come back after.
word() { "$wine" reg query "$key" /v "$1" 2>/dev/null | sed -n 's/.*REG_DWORD *0x\([0-9a-fA-F]*\).*/\1/p'; }
set_word() { "$wine" reg add "$key" /v "$1" /t REG_DWORD /d "$2" /f >/dev/null; }
restore() { if [ -n "$2" ]; then set_word "$1" $((0x$2)); else "$wine" reg delete "$key" /v "$1" /f >/dev/null 2>&1 || :; fi; }
downmix=$(word DefDownmix) profile=$(word DefAacProfile)
set_word DefDownmix 1
set_word DefAacProfile 4
status=0
"$wine" "$host" export "Z:$work/in.wav" "Z:$work/mono.m4a" || status=$?
restore DefDownmix "$downmix"
restore DefAacProfile "$profile"
[ "$status" -eq 0 ] || { echo "downmix export failed"; exit 1; }
[ "$(probe stream=channels "$work/mono.m4a")" = "channels=1" ] || { echo "mono.m4a: $(probe stream=channels "$work/mono.m4a")"; exit 1; }
d=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$work/mono.m4a")
awk -v d="$d" 'BEGIN { exit !(d > 1.95 && d < 2.1) }' || { echo "mono.m4a lasts $d s"; exit 1; }
# The sine is the same on both channels: the mix keeps its level.
peak() { ffmpeg -v info -i "$1" -af volumedetect -f null - 2>&1 | sed -n 's/.*max_volume: \(-*[0-9.]*\) dB/\1/p'; }
vin=$(peak "$work/in.wav") vout=$(peak "$work/mono.m4a")
awk -v a="$vin" -v b="$vout" 'BEGIN { exit !(b - a > -1.5 && b - a < 1.5) }' ||
  { echo "mono.m4a peaks at $vout dB, in.wav at $vin dB"; exit 1; }
ffmpeg -v error -f lavfi -i "sine=f=440:d=1" -ac 2 -ar 7000 -c:a pcm_s16le "$work/in7000.wav"
if "$wine" "$host" export "Z:$work/in7000.wav" "Z:$work/r.m4a" 2>"$work/r.err"; then
  echo "a 7000 Hz source was exported"; exit 1
fi
grep -q "takes 8000 Hz PCM and the source is 7000 Hz" "$work/r.err" || { echo "refusal: $(cat "$work/r.err")"; exit 1; }
[ ! -e "$work/r.m4a" ] || { echo "a refused export left r.m4a"; exit 1; }
echo "velaplug-host: the session's format after Start is what it gets"

# Defaults the dialog never stores but a host's registry may hold: HE with a
# quality preset above 6 (coded as LC, which the stream encoder chooses for
# it) and LC stereo at a constant 448 kbit/s (coded at the 320 kbit/s the
# encoder carries). Both export and decode whole and clean.
rate=$(word DefBitRate) mode=$(word DefVbrMode)
set_word DefAacProfile 5
set_word DefVbrMode 8
status=0
"$wine" "$host" export "Z:$work/in.wav" "Z:$work/preset8.m4a" || status=$?
set_word DefAacProfile 4
set_word DefVbrMode 0
set_word DefBitRate 448
"$wine" "$host" export "Z:$work/in.wav" "Z:$work/lc448.m4a" || status=$?
restore DefAacProfile "$profile"
restore DefVbrMode "$mode"
restore DefBitRate "$rate"
[ "$status" -eq 0 ] || { echo "an export of the registry's defaults failed"; exit 1; }
[ "$(probe stream=profile "$work/preset8.m4a")" = "profile=LC" ] ||
  { echo "preset8.m4a: $(probe stream=profile "$work/preset8.m4a")"; exit 1; }
for f in preset8.m4a lc448.m4a; do
  errors=$(ffmpeg -nostdin -v error -i "$work/$f" -f null - 2>&1) && [ -z "$errors" ] || { echo "$f: $errors"; exit 1; }
  d=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$work/$f")
  awk -v d="$d" 'BEGIN { exit !(d > 1.95 && d < 2.1) }' || { echo "$f lasts $d s"; exit 1; }
done
echo "velaplug-host: the registry's out-of-dialog defaults export"

# Names outside ASCII come from a host in the ANSI code page (1252 for this
# locale): an export into an existing video adds the audio and keeps the
# video, an ADTS-only export leaves the .aac alone, and both import back.
# No file of another name appears.
names="$work/names"
mkdir "$names"
export LC_ALL=C.UTF-8
ffmpeg -v error -f lavfi -i testsrc=d=2:s=160x120:r=10 -c:v mpeg4 "$names/café vid.mp4"
frames() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 -; }
video=$(frames "$names/café vid.mp4")
export_aac=$(word DefExportAAC)
status=0
"$wine" "$host" export "Z:$work/in.wav" "Z:$names/café vid.mp4" || status=$?
set_word DefExportAAC 1
"$wine" "$host" export "Z:$work/in.wav" "Z:$names/naïve.m4a" || status=$?
restore DefExportAAC "$export_aac"
[ "$status" -eq 0 ] || { echo "an export to a name outside ASCII failed"; exit 1; }
"$wine" "$host" import "Z:$names/café vid.mp4" "Z:$names/café back.wav"
"$wine" "$host" import "Z:$names/naïve.aac" "Z:$names/naïve back.wav"
[ "$(LC_ALL=C ls "$names")" = "café back.wav
café vid.mp4
naïve back.wav
naïve.aac" ] || { echo "names:"; LC_ALL=C ls "$names" | od -c; exit 1; }
[ "$(probe stream=codec_type "$names/café vid.mp4")" = "codec_type=video
codec_type=audio" ] && [ "$(frames "$names/café vid.mp4")" = "$video" ] ||
  { echo "café vid.mp4: $(probe stream=codec_type "$names/café vid.mp4")"; exit 1; }
for f in "café back.wav" "naïve back.wav"; do
  d=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$names/$f")
  awk -v d="$d" 'BEGIN { exit !(d > 1.95 && d < 2.1) }' || { echo "$f lasts $d s"; exit 1; }
done
echo "velaplug-host: names outside ASCII export into a video, as ADTS, and import"

# Tag texts come from the host in its code page too: the file holds them as
# UTF-8, which ffprobe reads as they were typed, and the reader hands them
# back in the code page. ASCII texts pass unchanged both ways.
tags_of() { ffprobe -v error -show_entries format_tags=title,artist,album,date,genre -of default=nw=1 "$1" | sort; }
expect_tags() {
  [ "$(tags_of "$1")" = "$2" ] || { echo "$1 as ffprobe reads it:"; tags_of "$1"; exit 1; }
}
host_tags() { "$wine" "$host" tags "$@" | tr -d '\r'; }
tagged="$names/tagged.m4a"
"$wine" "$host" export "Z:$work/in.wav" "Z:$tagged" --title "café" --artist "naïve" --album "Plain Album" \
  --year 2024 --genre Jazz
expect_tags "$tagged" "TAG:album=Plain Album
TAG:artist=naïve
TAG:date=2024
TAG:genre=Jazz
TAG:title=café"
host_tags "Z:$tagged" > "$names/host.txt"
printf 'title=caf\351\nartist=na\357ve\nalbum=Plain Album\nyear=2024\ngenre=Jazz\n' > "$names/want.txt"
cmp -s "$names/host.txt" "$names/want.txt" || { echo "the reader's tags:"; od -c "$names/host.txt"; exit 1; }
# Written back by the reader, in the code page.
host_tags "Z:$tagged" --title "déjà vu" --genre "Rock" > /dev/null
expect_tags "$tagged" "TAG:album=Plain Album
TAG:artist=naïve
TAG:date=2024
TAG:genre=Rock
TAG:title=déjà vu"
# A text of characters the code page lacks reaches the host as the default
# character; handed back as it was shown (as the details dialog hands back
# every field) it keeps the file's text.
ffmpeg -v error -i "$tagged" -c copy -metadata artist="Жанна" "$names/cyrillic.m4a"
[ "$(host_tags "Z:$names/cyrillic.m4a" | sed -n 2p)" = "artist=?????" ] ||
  { echo "the reader's tags:"; host_tags "Z:$names/cyrillic.m4a" | od -c; exit 1; }
host_tags "Z:$names/cyrillic.m4a" --artist "?????" --title "Plain" > /dev/null
expect_tags "$names/cyrillic.m4a" "TAG:album=Plain Album
TAG:artist=Жанна
TAG:date=2024
TAG:genre=Rock
TAG:title=Plain"
echo "velaplug-host: tag texts between the code page and the file's UTF-8"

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
