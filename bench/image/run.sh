#!/usr/bin/env bash
# Times process_image of a 4000x3000 JPEG to a 1024-pixel bound next to cwebp (package "webp") and,
# when installed, vips thumbnail, on the same file. Both sides are timed the same way: each a new
# process reading the file and writing the WebP, by turns round after round; the median (least–greatest)
# of each and of each round's ratio are printed with the load average. The steps of process_image
# timed warm within one process follow, for where its time goes.
# Usage: bench/image/run.sh [build directory] [rounds]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath -m "${1:-$root/build/bench}")"
rounds="${2:-9}"
work="$build/image-bench"
mkdir -p "$work"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root/native" -B "$build" -DCALVORA_BUILD_SHELL=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target calvora_image_bench -j"$(nproc)" >/dev/null
bench="$build/src/core/image/calvora_image_bench"

photo="$work/photo-4000x3000.jpg"
[ -f "$photo" ] || "$bench" "$photo" 1024 1 >/dev/null

# Wall time of one run of a command in milliseconds.
time_ms() {
    local start end
    start="$(date +%s%N)"
    "$@" >/dev/null 2>&1
    end="$(date +%s%N)"
    echo "$(((end - start) / 1000))" | awk '{ printf "%.1f", $1 / 1000 }'
}

# "median (least–greatest)" of the numbers on standard input.
spread() {
    sort -n | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.2f (%.2f–%.2f)", m, a[1], a[NR] }'
}

sides=(process_image)
commands=("$bench --once $photo 1024 $work/ours.webp")
if command -v cwebp >/dev/null; then
    sides+=(cwebp)
    commands+=("cwebp -quiet -resize 1024 0 -q 90 $photo -o $work/cwebp.webp")
else
    echo "== cwebp not installed (apt-get install -y webp); no baseline"
fi
if command -v vips >/dev/null; then
    sides+=(vips)
    commands+=("vips thumbnail $photo $work/vips.webp[Q=90] 1024")
fi

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
declare -A times
for round in $(seq "$rounds"); do
    for index in "${!sides[@]}"; do
        # shellcheck disable=SC2086 # each command is split into its words on purpose
        times[$index]+="$(time_ms ${commands[$index]}) "
    done
done

echo "== a new process each, reading the JPEG and writing a 1024-pixel WebP of quality 90; $rounds rounds by turns"
echo "   median (least–greatest) ms; load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
for index in "${!sides[@]}"; do
    echo "${sides[$index]}: $(tr ' ' '\n' <<<"${times[$index]}" | grep . | spread) ms"
done
for index in "${!sides[@]}"; do
    [ "$index" -eq 0 ] && continue
    ratios="$(paste -d' ' <(tr ' ' '\n' <<<"${times[0]}" | grep .) <(tr ' ' '\n' <<<"${times[$index]}" | grep .) | awk '{ print $1 / $2 }')"
    echo "ratio process_image / ${sides[$index]}, each round: $(spread <<<"$ratios")"
done

echo "== where process_image's time goes: its steps warm within one process, no file reading or writing (median of $rounds)"
"$bench" "$photo" 1024 "$rounds"
