#!/bin/sh
# Installs the build and test dependencies from Debian's packages, and any further packages named
# as arguments. Quick when everything is already present: apt-get runs only for missing packages.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config
libcli11-dev libfmt-dev libtbb-dev
libspng-dev libdeflate-dev libturbojpeg0-dev libgif-dev libwebp-dev libtiff-dev
librsvg2-dev libcairo2-dev libfontconfig-dev libpugixml-dev zlib1g-dev libicu-dev libxml2-dev
nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libssl-dev libzip-dev
libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
chromium firefox-esr python3-pil
clang-19 libclang-rt-19-dev clang-format-19
man-db file dpkg-dev lintian zsh fish ruby
$*
"

missing=""
for package in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
  echo "Missing packages:$missing" >&2
  echo "This script installs them with apt-get; on macOS use the Homebrew lines in the README." >&2
  exit 1
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
