#!/usr/bin/env bash
# Builds the libFuzzer target for process_image with clang, ASan and UBSan.
# Usage: native/fuzz/build.sh [output directory]   (default: build/fuzz)
# Run:   build/fuzz/process_image_fuzz -max_total_time=240 build/fuzz/corpus build/fuzz/seeds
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

# shellcheck disable=SC2046
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$native/src" \
    $(pkg-config --cflags libpng libjpeg libtiff-4 libwebp libwebpdemux OpenEXR) \
    "$here/process_image_fuzz.cpp" "${image_sources[@]}" \
    $(pkg-config --libs libpng libjpeg libtiff-4 libwebp libwebpdemux OpenEXR) -lgif \
    -o "$out/process_image_fuzz"

# The seed corpus: one small file of every format, written by the same code the tests use.
# shellcheck disable=SC2046
clang++ -std=c++20 -O1 -g -I"$native/src" \
    $(pkg-config --cflags libpng libjpeg libtiff-4 libwebp libwebpdemux libwebpmux OpenEXR) \
    "$here/make_seeds.cpp" "$native/src/core/image/test_pictures.cpp" "${image_sources[@]}" \
    $(pkg-config --libs libpng libjpeg libtiff-4 libwebp libwebpdemux libwebpmux OpenEXR zlib) -lgif \
    -o "$out/make_seeds"
"$out/make_seeds" "$out/seeds"
echo "built $out/process_image_fuzz; seeds in $out/seeds"
