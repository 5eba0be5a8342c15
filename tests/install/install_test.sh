#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two programs against
# it, one with pkg-config and one with find_package, then runs both.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
. "$source/tests/install/install_prefix.sh"
install_into_prefix "$build"
libs="velacodec TalviaIPP"
stream_files=
if [ -e "$build/lib/libvelastream.so" ]; then
  libs="$libs velastream"
  stream_files="lib/libvelastream.so lib/libvelastream.so.1 include/velastream.h lib/pkgconfig/velastream.pc"
fi
require_installed bin/veladec lib/libvelacodec.so lib/libvelacodec.so.1 lib/libTalviaIPP.so lib/libTalviaIPP.so.1 \
  include/velacodec.h include/velacodec/aacenc.h include/aacdlib.h \
  lib/pkgconfig/velacodec.pc lib/cmake/velacodec/velacodecConfig.cmake $stream_files
for lib in $libs; do
  soname=$(readelf -d "$prefix/lib/lib$lib.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.1" ] || { echo "SONAME of lib$lib.so is '$soname'"; exit 1; }
done

# pkg-config, as a user's Makefile would.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cc -o "$work/roundtrip_pc" "$source/tests/install/consumer/roundtrip.c" \
   $(pkg-config --cflags --libs velacodec) -lm
LD_LIBRARY_PATH=$prefix/lib "$work/roundtrip_pc"
if [ -n "$stream_files" ]; then
  cc -o "$work/stream_probe_pc" "$source/tests/install/consumer/stream_probe.c" \
     $(pkg-config --cflags --libs velastream) -lm
  LD_LIBRARY_PATH=$prefix/lib "$work/stream_probe_pc"
fi

# find_package, as a user's CMake project would.
if ! { cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" &&
       cmake --build "$work/consumer"; } > "$work/consumer.log" 2>&1; then
  cat "$work/consumer.log"
  exit 1
fi
"$work/consumer/roundtrip_cmake"
if [ -n "$stream_files" ]; then
  "$work/consumer/stream_probe_cmake"
fi

"$prefix/bin/veladec" -h > /dev/null 2>&1 || [ $? -le 1 ]
echo "install test passed"
