# The byte comparison of two builds, sourced by tools/check-simd-off and
# tools/check-win32: one set of inputs, every case run by each build, one line
# per case.
#   same_bytes_inputs WORK
#       the WAV sources and the ffmpeg-made streams, in WORK
#   same_bytes_run WORK OUT RUN BIN [REF]
#       every encode and decode case, run as `RUN BIN/program args...`, the
#       results in WORK/OUT; the streams of our own encoder that are decoded
#       are those of WORK/REF (default OUT), so that a decoder difference is
#       not hidden behind an encoder one
#   same_bytes_tag WORK OUT RUN BIN
#       one tag commit on a copy of the same file, the result in WORK/OUT
#   same_bytes_compare WORK A B [tag]
#       compares the results of A and B (and the tag commit with "tag");
#       sets same_bytes_status to 1 on any difference

same_bytes_status=0
same_bytes_ff() { ffmpeg -nostdin -v error -y "$@"; }

same_bytes_inputs() {
  local work=$1
  # Sources: tone plus pink noise, stereo and 5.1, with a loud burst for the
  # transient and clipping paths.
  local mix="amix=inputs=2:normalize=0,volume=enable='between(t,4,4.3)':volume=6"
  same_bytes_ff -f lavfi -i "anoisesrc=r=44100:d=8:a=0.2:c=pink" -f lavfi -i "sine=f=330:r=44100:d=8" \
    -filter_complex "[0][1]$mix,aformat=channel_layouts=stereo" -c:a pcm_s16le "$work/stereo.wav"
  same_bytes_ff -f lavfi -i "anoisesrc=r=48000:d=6:a=0.2:c=pink" -f lavfi -i "sine=f=550:r=48000:d=6" \
    -filter_complex "[0][1]$mix,aformat=channel_layouts=5.1" -c:a pcm_s16le "$work/surround.wav"
  same_bytes_ff -i "$work/stereo.wav" -ac 1 -ar 22050 -c:a pcm_s16le "$work/mono.wav"
  same_bytes_ff -i "$work/stereo.wav" -ar 48000 -c:a pcm_s16le "$work/stereo48.wav"

  # Streams made by ffmpeg: LC (stereo, 5.1, mono), Main and LTP, MP3 and MP2 in MP4.
  same_bytes_ff -i "$work/stereo.wav" -c:a aac -b:a 128k -f adts "$work/lc.aac"
  same_bytes_ff -i "$work/surround.wav" -c:a aac -b:a 384k -f adts "$work/lc51.aac"
  same_bytes_ff -i "$work/mono.wav" -c:a aac -b:a 48k -f adts "$work/mono.aac"
  same_bytes_ff -i "$work/stereo.wav" -c:a aac -profile:a aac_main -aac_pred 1 -b:a 128k -f adts "$work/main.aac"
  same_bytes_ff -i "$work/stereo.wav" -c:a aac -profile:a aac_ltp -strict -2 -aac_ltp 1 -b:a 128k -f adts "$work/ltp.aac"
  same_bytes_ff -i "$work/stereo.wav" -c:a libmp3lame -b:a 192k -f mp4 "$work/mp3.mp4"
  same_bytes_ff -i "$work/stereo.wav" -c:a mp2 -b:a 192k -f mp4 "$work/mp2.mp4"
  # Raw inputs of the plain C caller: white noise (where maths that differ in
  # the last place once showed first) and the stereo source.
  same_bytes_ff -f lavfi -i "anoisesrc=r=44100:d=5:a=0.5:c=white:seed=4242" -ac 2 -f s16le "$work/white.raw"
  same_bytes_ff -i "$work/stereo.wav" -f s16le "$work/stereo.raw"
  # A tagged file for the tag commit.
  same_bytes_ff -i "$work/stereo.wav" -t 2 -c:a aac -b:a 96k -metadata title=Before -metadata artist=Someone \
    -f mp4 "$work/tagged.m4a"
}

same_bytes_run() {
  local work=$1 out=$2 run=$3 bin=$4 ref=${5:-$2}
  mkdir -p "$work/$out"
  local o="$work/$out" s
  # Streams made by our encoder: LC at two rates, HE-AAC and HE-AAC v2.
  $run "$bin/velaenc_example" -b 128 "$work/stereo.wav" "$o/enc_lc.aac"
  $run "$bin/velaenc_example" -q 0.3 "$work/stereo.wav" "$o/enc_vbr.aac"
  $run "$bin/velaenc_example" -a 2 -b 48 "$work/stereo.wav" "$o/enc_he.aac"
  $run "$bin/velaenc_example" -a 3 -b 24 "$work/stereo.wav" "$o/enc_hev2.aac"
  # The stream encoder's own engine: stereo at complexity 9, 5.1, mono with
  # noise substitution.
  $run "$bin/stream_engine_example" -c 9 128 "$work/stereo.wav" "$o/stream_lc.aac"
  $run "$bin/stream_engine_example" -r 320 "$work/surround.wav" "$o/stream_51.aac"
  $run "$bin/stream_engine_example" -p 48 "$work/mono.wav" "$o/stream_mono.aac"
  # Its own HE-AAC and HE-AAC v2 (48 kHz stereo: 44.1 kHz goes to the codec library).
  $run "$bin/stream_engine_example" -P 5 48 "$work/stereo48.wav" "$o/stream_he.aac"
  $run "$bin/stream_engine_example" -P 6 32 "$work/stereo48.wav" "$o/stream_hev2.aac"
  # A C caller: MP4 at quality 0.4, LC and HE-AAC, and ADTS after leaving the
  # x87 unit in round-toward-zero mode.
  $run "$bin/velacodec_host_example" mp4 0.4 1 "$work/white.raw" "$o/host_white_q04.m4a"
  $run "$bin/velacodec_host_example" mp4 0.4 2 "$work/white.raw" "$o/host_white_he_q04.m4a"
  $run "$bin/velacodec_host_example" -x87-truncate adts 128 "$work/stereo.raw" "$o/host_x87_truncate.aac"
  # The MP4 files hold their time of making: their streams are compared.
  for s in host_white_q04 host_white_he_q04; do
    same_bytes_ff -i "$o/$s.m4a" -map 0:a -c copy -f adts "$o/$s.aac" || true
  done
  for s in lc lc51 mono main ltp; do
    $run "$bin/veladec" -q -f 2 -b 4 -o "$o/$s.f32" "$work/$s.aac"
    $run "$bin/veladec" -q -f 2 -o "$o/$s.s16" "$work/$s.aac"
  done
  for s in enc_lc enc_he enc_hev2; do
    $run "$bin/veladec" -q -f 2 -b 4 -o "$o/$s.f32" "$work/$ref/$s.aac"
  done
  $run "$bin/veladec" -q -d -f 2 -o "$o/lc51_down.s16" "$work/lc51.aac"
  for s in mp3 mp2; do
    $run "$bin/mp4dec_driver" -f "$work/$s.mp4" "$o/$s.f32"
  done
}

same_bytes_tag() {
  local work=$1 out=$2 run=$3 bin=$4
  mkdir -p "$work/$out"
  cp "$work/tagged.m4a" "$work/$out/tagged.m4a"
  $run "$bin/mp4tag_example" "$work/$out/tagged.m4a" title=After "album=A longer album name" \
    comment=Checked
}

same_bytes_case() {  # name file-of-build-a file-of-build-b
  # Two empty results would compare equal while both builds failed alike.
  if [ -s "$2" ] && cmp -s "$2" "$3"; then
    echo "same     $1"
  else
    echo "DIFFERENT $1"
    same_bytes_status=1
  fi
}

same_bytes_compare() {
  local work=$1 a=$2 b=$3 with_tag=${4:-} s
  for s in enc_lc enc_vbr enc_he enc_hev2 stream_lc stream_51 stream_mono stream_he stream_hev2 host_x87_truncate \
           host_white_q04 host_white_he_q04; do
    same_bytes_case "encode $s" "$work/$a/$s.aac" "$work/$b/$s.aac"
  done
  # The C caller's "adts" mode writes ADTS: the file starts with the sync word.
  [ "$(od -An -tx1 -N2 "$work/$a/host_x87_truncate.aac" | tr -d ' ')" = fff1 ] ||
    { echo "NOT ADTS host_x87_truncate"; same_bytes_status=1; }
  for s in lc.f32 lc.s16 lc51.f32 lc51.s16 lc51_down.s16 mono.f32 mono.s16 main.f32 main.s16 ltp.f32 ltp.s16 \
           enc_lc.f32 enc_he.f32 enc_hev2.f32 mp3.f32 mp2.f32; do
    same_bytes_case "decode $s" "$work/$a/$s" "$work/$b/$s"
  done
  if [ -n "$with_tag" ]; then
    # An unchanged copy would pass the comparison too: the commit must have
    # written something.
    if cmp -s "$work/tagged.m4a" "$work/$a/tagged.m4a"; then
      echo "DIFFERENT tag commit (the file was not changed)"
      same_bytes_status=1
    else
      same_bytes_case "tag commit" "$work/$a/tagged.m4a" "$work/$b/tagged.m4a"
    fi
  fi
}
