#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and starts the Chromvale window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --target chromvale

program=build/default/app/chromvale
if [[ ! -x $program ]]; then
  echo "Built the libraries; the window is not there yet."
  exit 0
fi
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "There is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  echo "To run the window in a virtual X server:"
  echo "  xvfb-run -a -s '-screen 0 1280x1024x24' $program"
  exit 1
fi
exec "$program"
