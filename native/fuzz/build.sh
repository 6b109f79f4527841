#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and writes the image seeds.
#   process_image_fuzz   any bytes through the picture pipeline (decode limit 256 KiB, so each input is quick)
#   bridge_request_fuzz  any bytes as a bridge request's JSON body, through the argument decoding
# Usage: native/fuzz/build.sh [output directory]   (default: build/fuzz)
# Run them with native/fuzz/run.sh.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
native="$(dirname "$here")"
out="${1:-$native/../build/fuzz}"
mkdir -p "$out"

image_sources=()
for source in "$native"/src/core/image/*.cpp; do
    case "$source" in
    *_test.cpp | */test_pictures.cpp) ;;
    *) image_sources+=("$source") ;;
    esac
done
# The fuzz targets are release code: the development-server option is off, as CMake would configure it.
mkdir -p "$out/generated/config"
sed 's/^#cmakedefine01 CALVORA_DEVELOPMENT_SERVER$/#define CALVORA_DEVELOPMENT_SERVER 0/' \
    "$native/config/build_options.hpp.in" >"$out/generated/config/build_options.hpp"
fuzz_flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
    -I"$native/src" -I"$native" -I"$out/generated")
image_packages=(libpng libjpeg libtiff-4 libwebp libwebpdemux OpenEXR)

# shellcheck disable=SC2046
clang++ "${fuzz_flags[@]}" -DCALVORA_MAX_DECODE_BYTES='(256ull * 1024)' \
    $(pkg-config --cflags "${image_packages[@]}") \
    "$here/process_image_fuzz.cpp" "${image_sources[@]}" \
    $(pkg-config --libs "${image_packages[@]}") -lgif \
    -o "$out/process_image_fuzz" &

# shellcheck disable=SC2046
clang++ "${fuzz_flags[@]}" $(pkg-config --cflags nlohmann_json 2>/dev/null) \
    "$here/bridge_request_fuzz.cpp" "$native/src/core/bridge/byte_array_json.cpp" \
    "$native/src/core/bridge/surrogate_escapes.cpp" "$native/src/core/bridge/arguments.cpp" \
    -o "$out/bridge_request_fuzz" &

# The image seeds: one small file of every format, written by the same code the tests use.
# shellcheck disable=SC2046
clang++ -std=c++20 -O1 -g -I"$native/src" \
    $(pkg-config --cflags "${image_packages[@]}" libwebpmux) \
    "$here/make_seeds.cpp" "$native/src/core/image/test_pictures.cpp" "${image_sources[@]}" \
    $(pkg-config --libs "${image_packages[@]}" libwebpmux zlib) -lgif \
    -o "$out/make_seeds" &

for job in $(jobs -p); do wait "$job"; done
"$out/make_seeds" "$out/seeds/process_image"
mkdir -p "$out/seeds/bridge_request"
cp "$here"/corpus/bridge_request/* "$out/seeds/bridge_request/"
echo "built $out/process_image_fuzz and $out/bridge_request_fuzz; seeds in $out/seeds"
