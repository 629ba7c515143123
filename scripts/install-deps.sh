#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Velkor need.
# Only missing packages are installed; `apt-get update` runs at most once.
#   scripts/install-deps.sh          build, run and test
#   scripts/install-deps.sh --dev    also the screenshot, benchmark-comparison and fuzzing tools
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  tcl8.6-dev tk8.6-dev
  libsqlite3-dev zlib1g-dev libzip-dev libexpat1-dev libicu-dev
  libgraphicsmagick++1-dev libwebp-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang-14
  xvfb xauth fonts-noto-cjk
  python3 python3-openpyxl
)
if [[ "${1:-}" == "--dev" ]]; then
  packages+=(x11-apps x11-utils xdotool imagemagick libxlsxwriter-dev sqlite3 hyperfine libreoffice-calc-nogui
             libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
