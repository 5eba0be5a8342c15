#!/usr/bin/env bash
# Installs the Windows build into a temporary prefix, checks what a Windows user
# gets there (bin/ with the program and the DLLs, which need only system DLLs,
# include/, lib/ with the import libraries), builds two C programs against it
# with the cross compiler, one with pkg-config and one with find_package, and
# runs both under Wine.
#   install_test_win32.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
. "$source/tests/install/install_prefix.sh"
install_into_prefix "$build"
# A Wine prefix of this test alone, made by the first program that the test
# runner's script starts there.
run_win32() { sh "$source/cmake/wine32_run.sh" "$work/wine" "$@"; }
install_cleanup() { WINEPREFIX="$work/wine/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; }
dlls="velacodec TalviaIPP"
stream_files=
if [ -e "$build/bin/velastream.dll" ]; then
  dlls="$dlls velastream"
  stream_files="bin/velastream.dll lib/libvelastream.dll.a include/velastream.h"
fi
require_installed bin/veladec.exe bin/velacodec.dll lib/libvelacodec.dll.a bin/TalviaIPP.dll lib/libTalviaIPP.dll.a \
  include/velacodec.h include/velacodec/aacenc.h include/aacdlib.h \
  lib/cmake/velacodec/velacodecConfig.cmake $stream_files
# The program and the DLLs load nothing but Windows' own DLLs and each other
# (names compared as Windows does, without case).
system_dlls="kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll shell32.dll ole32.dll"
installed_dlls=$(ls "$prefix/bin" | tr 'A-Z' 'a-z' | tr '\n' ' ')
for f in "$prefix/bin/veladec.exe" $(for d in $dlls; do echo "$prefix/bin/$d.dll"; done); do
  for dep in $(i686-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case " $system_dlls $installed_dlls " in *" $dep "*) continue ;; esac
    echo "$(basename "$f") needs $dep, which is neither a system DLL nor installed beside it"
    exit 1
  done
done

# pkg-config and the import library, as a user's Makefile would; the program
# finds the DLLs through PATH.
flags=$(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --cflags --libs velacodec)
i686-w64-mingw32-gcc -O2 -msse2 -mfpmath=sse -o "$work/roundtrip.exe" "$source/tests/install/consumer/roundtrip.c" $flags
export WINEPATH="$(run_win32 winepath -w "$prefix/bin" 2>/dev/null | tr -d '\r')"
run_win32 "$work/roundtrip.exe"

# find_package, as a user's CMake project would, with the same toolchain (which
# searches packages only below its own root: hence the folder named directly).
if ! { cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/mingw-i686.cmake" \
         -Dvelacodec_DIR="$prefix/lib/cmake/velacodec" \
         -DCMAKE_EXE_LINKER_FLAGS=-static &&
       cmake --build "$work/consumer"; } > "$work/consumer.log" 2>&1; then
  cat "$work/consumer.log"
  exit 1
fi
run_win32 "$work/consumer/roundtrip_cmake.exe"

run_win32 "$prefix/bin/veladec.exe" -h > /dev/null 2>&1 || [ $? -le 1 ]
echo "install test passed"
