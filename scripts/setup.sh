#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building, running and testing Chromvale need.
# Safe to run again: packages already present are left alone.
#   scripts/setup.sh          install what is missing
#   scripts/setup.sh --list   print the package names, one a line, and install nothing
set -euo pipefail

# Grouped by what needs them; the README's "What the setup installs" says the same.
packages=(
  # the toolchain, the build and the fuzzing builds
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev
  # the libraries the code builds on, and their tests' and benchmarks' frameworks
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev libcli11-dev nlohmann-json3-dev
  libvips-dev libtiff-dev libpng-dev zlib1g-dev libgdal-dev
  # OpenCV's core, image processing and homographies, for finding the colour card
  libopencv-imgproc-dev libopencv-calib3d-dev
  # the window, and a display for its tests
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  fonts-ipafont-gothic
  xvfb xauth x11-utils xdotool
  # the Python module, its optional parts (Dask, plots, GeoDataFrames) and its checks
  pybind11-dev python3 python3-dev python3-numpy python3-pandas python3-dask
  python3-distributed python3-matplotlib python3-gdal python3-geopandas
  python3-pytest python3-pyflakes mypy
  # the Python package as pip builds it: virtual environments, setuptools and wheel for
  # the build backend, and the build front end for wheels
  python3-venv python3-setuptools python3-wheel python3-build
  # what the tests make their fixtures with and check against: Pillow, OpenCV and
  # scikit-image (its colour differences), libvips', libtiff's and GDAL's programs, and a
  # browser driven by Selenium for the report
  python3-pil python3-opencv python3-skimage libvips-tools libtiff-tools gdal-bin
  chromium chromium-driver python3-selenium time
  # the lint checks, the packages and manual pages, and their checks
  clang-format clang-tidy
  appstream desktop-file-utils dpkg-dev file lintian help2man bash-completion
)

if [[ ${1-} == --list ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "Installing packages needs root; run this as root or with sudo." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
