#!/usr/bin/env bash
# Times process_image of a 4000x3000 JPEG to a 1024-pixel bound next to cwebp (package "webp")
# and, when installed, vips thumbnail, on the same file. Prints the medians and the ratio.
# Usage: bench/image/run.sh [build directory] [runs]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build/bench}")"
runs="${2:-9}"
work="$build/image-bench"
mkdir -p "$work"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root/native" -B "$build" -DCALVORA_BUILD_SHELL=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target calvora_image_bench -j"$(nproc)" >/dev/null

photo="$work/photo-4000x3000.jpg"
echo "== calvora process_image (median of $runs)"
ours="$("$build/src/core/image/calvora_image_bench" "$photo" 1024 "$runs")"
echo "$ours"
ours_ms="$(echo "$ours" | awk '/^process_image/ { print $2 }')"

# Median wall time of a command in milliseconds.
median_ms() {
    local times=()
    for _ in $(seq "$runs"); do
        local start end
        start="$(date +%s%N)"
        "$@" >/dev/null 2>&1
        end="$(date +%s%N)"
        times+=("$(((end - start) / 1000))")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}

if command -v cwebp >/dev/null; then
    cwebp_ms="$(median_ms cwebp -quiet -resize 1024 0 -q 90 "$photo" -o "$work/cwebp.webp")"
    echo "== cwebp -resize 1024 0 -q 90: $cwebp_ms ms"
    awk -v a="$ours_ms" -v b="$cwebp_ms" 'BEGIN { printf "ratio process_image / cwebp: %.2f (aim: at most 1.30)\n", a / b }'
else
    echo "== cwebp not installed (apt-get install -y webp)"
fi

if command -v vips >/dev/null; then
    vips_ms="$(median_ms vips thumbnail "$photo" "$work/vips.webp[Q=90]" 1024)"
    echo "== vips thumbnail 1024: $vips_ms ms"
    awk -v a="$ours_ms" -v b="$vips_ms" 'BEGIN { printf "ratio process_image / vips: %.2f\n", a / b }'
else
    echo "== vips not installed; skipped"
fi
