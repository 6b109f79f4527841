#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "Calvora needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  exit 1
fi
# Lets the desktop hand "calvora:" links to this build, and its launcher and task switcher show the icon.
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
applications="$data_home/applications"
mkdir -p "$applications"
for size in 32 128 256; do
  install -D -m 644 "build/native/icons/${size}x${size}.png" "$data_home/icons/hicolor/${size}x${size}/apps/com.calvora.Calvora.png"
done
install -D -m 644 native/icons/com.calvora.Calvora.svg "$data_home/icons/hicolor/scalable/apps/com.calvora.Calvora.svg"
sed "s|^Exec=calvora |Exec=\"$(pwd)/build/native/src/shell/calvora\" |" native/config/com.calvora.Calvora.desktop \
  >"$applications/com.calvora.Calvora.desktop"
command -v xdg-mime >/dev/null && xdg-mime default com.calvora.Calvora.desktop x-scheme-handler/calvora || true
exec build/native/src/shell/calvora "$@"
