#!/usr/bin/env bash
# Builds the .deb from a finished build tree with cpack, inspects it with dpkg-deb,
# unpacks it into a scratch root and runs what it installed there.
#   check_package.sh BUILD_DIR APP_ID WITH_WINDOW(0|1)
set -euo pipefail
build=$1
app_id=$2
with_window=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack did not build the package"
fi
debs=("$scratch"/out/*.deb)
[[ -f ${debs[0]} ]] || fail "no .deb in $scratch/out"
deb=${debs[0]}

info=$(dpkg-deb --field "$deb" Package Version Architecture Depends Section)
echo "$info"
grep -qx 'Package: chromvale' <<<"$info" || fail "package name"
grep -q '^Architecture: [a-z0-9]' <<<"$info" || fail "architecture"
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libstdc++6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
if [[ $with_window == 1 ]]; then
  for lib in libqt6widgets6 qt6-qpa-plugins; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
  done
fi

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
expect=(
  ./usr/bin/chromvale-cli
  "./usr/share/applications/$app_id.desktop"
  "./usr/share/metainfo/$app_id.metainfo.xml"
  "./usr/share/icons/hicolor/scalable/apps/$app_id.svg"
)
for size in 16 24 32 48 64 128 256; do
  expect+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
if [[ $with_window == 1 ]]; then expect+=(./usr/bin/chromvale); fi
for f in "${expect[@]}"; do
  grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done

dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
"$root/usr/bin/chromvale-cli" --version | grep -q '^chromvale-cli ' || fail "the installed companion does not run"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --strict "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "metainfo"
fi
grep -qx 'Categories=Graphics;Viewer;' "$root/usr/share/applications/$app_id.desktop" ||
  fail "desktop categories"
grep -q '^Name\[ja\]=' "$root/usr/share/applications/$app_id.desktop" || fail "Japanese name"
echo "package checks: every check held"
