#!/usr/bin/env bash
# Installs every Debian package the project needs and produces the derived asset files.
# Safe to run twice; needs root (or sudo) for the packages.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers vulkan-tools
  libglfw3-dev libxrandr-dev libxrender-dev libxtst-dev xvfb xauth x11-utils
  libimgui-dev
  libshaderc-dev libspirv-cross-c-shared-dev spirv-tools
  nlohmann-json3-dev libfmt-dev robin-map-dev
  libassimp-dev libmeshoptimizer-dev
  libpng-dev zlib1g-dev libtinygltf-dev
  libsndfile1-dev libpulse-dev pulseaudio sox
  fonts-proggy fonts-font-awesome
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-format
)

# "--list" prints the package list, one a line, and installs nothing.
if [ "${1:-}" = "--list" ]; then printf '%s\n' "${PACKAGES[@]}"; exit 0; fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Derived assets: the editor's two UI fonts.
mkdir -p assets/fonts/ui
cp -f /usr/share/fonts/truetype/proggy/ProggyTiny.ttf assets/fonts/ui/ProggyTiny.ttf
cp -f /usr/share/fonts-font-awesome/fonts/fontawesome-webfont.ttf assets/fonts/ui/fa-solid-900.ttf

# Generators for further derived assets live in scripts/assets/ and run here in name order.
if [ -d scripts/assets ]; then
  for g in scripts/assets/*.sh; do
    [ -e "$g" ] && bash "$g"
  done
fi
echo "setup: done"
