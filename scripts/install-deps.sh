#!/usr/bin/env bash
# Installs the Debian and npm packages that building, running and testing need; skips what is there.
set -euo pipefail
cd "$(dirname "$0")/.."

build_packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libsqlite3-dev libssl-dev nlohmann-json3-dev libbrotli-dev libsecret-1-dev
  libwebp-dev libpng-dev libjpeg-dev libgif-dev libtiff-dev libopenexr-dev libqoi-dev
  librsvg2-bin
  googletest libgtest-dev
)
# clang and its runtime libraries build the native fuzz targets (libFuzzer with the sanitizers); xclip
# reads what the program copied to the X server's clipboard.
test_packages=(xvfb xauth webkit2gtk-driver openbox xdotool wmctrl x11-utils webp iproute2 dbus-daemon clang libclang-rt-14-dev xclip)

wanted=("${build_packages[@]}")
if [[ "${1:-}" == "--tests" ]]; then
  wanted+=("${test_packages[@]}")
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  wanted+=(nodejs npm)
fi

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "Installing Debian packages: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The page's build tools need Node 20.19 or newer; older Debian releases ship an older one.
if ! node -e 'const [major, minor] = process.versions.node.split(".").map(Number); process.exit(major > 20 || (major === 20 && minor >= 19) ? 0 : 1)'; then
  echo "Calvora's page needs Node.js 20.19 or newer; this machine has $(node --version). Install a newer Node.js and run this again." >&2
  exit 1
fi

# Native npm modules build against the installed Node's own headers rather than downloading them.
if [[ -f /usr/include/node/node_version.h ]]; then
  export npm_config_nodedir=/usr
fi
if [[ ! -d web/node_modules ]] || [[ web/package-lock.json -nt web/node_modules/.package-lock.json ]]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
