#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from a finished build tree with cpack, runs lintian on each
# (any error or warning fails), inspects them with dpkg-deb, installs each on its own and
# then all together into scratch roots with dpkg, and runs what they installed there.
#   check_package.sh BUILD_DIR APP_ID "COMPONENTS"   (components: window;cli;python)
set -euo pipefail
build=$1
app_id=$2
IFS=';' read -r -a components <<<"$3"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

declare -A package_of=([window]=chromvale [cli]=chromvale-cli [python]=python3-chromvale)
# The formats the window opens from a file manager: every one the picture reader reads.
picture_types=$(printf '%s\n' image/bmp image/jpeg image/png image/tiff image/webp image/heif \
  image/gif | sort)

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack did not build the packages"
fi

declare -A deb_of
for component in "${components[@]}"; do
  package=${package_of[$component]}
  debs=("$scratch/out/${package}_"*.deb)
  [[ -f ${debs[0]} ]] || fail "no $package .deb in $scratch/out"
  deb_of[$component]=${debs[0]}
done
all_debs=("${deb_of[@]}")

# lintian on every package; the tags it prints on standard output are the whole report
# (on standard error it notes, among other things, that it runs as root).
echo "lintian $(lintian --version | awk '{print $2}') on: ${all_debs[*]##*/}"
lintian_out=$(lintian --fail-on error,warning --display-level '>=warning' "${all_debs[@]}" \
  2>"$scratch/lintian.err") || fail "lintian:"$'\n'"$lintian_out"$'\n'"$(cat "$scratch/lintian.err")"
[[ -z $lintian_out ]] || fail "lintian:"$'\n'"$lintian_out"
echo "lintian: nothing to report"

field() { dpkg-deb --field "$1" "$2"; }
contents() { dpkg-deb --contents "$1" | awk '{print $NF}'; }
expect_field() { # deb field pattern...
  local deb=$1 name=$2 value
  shift 2
  value=$(field "$deb" "$name")
  for pattern in "$@"; do
    grep -q -- "$pattern" <<<"$value" || fail "${deb##*/}: $name lacks $pattern: $value"
  done
}
expect_files() { # deb path...
  local deb=$1 listing
  listing=$(contents "$deb")
  shift
  for f in "$@"; do
    grep -qx -- "$f" <<<"$listing" || fail "${deb##*/} lacks $f"
  done
}

# What each package must hold and depend on.
for component in "${components[@]}"; do
  deb=${deb_of[$component]}
  package=${package_of[$component]}
  echo "${deb##*/}: $(field "$deb" Depends)"
  expect_field "$deb" Package "^$package\$"
  expect_files "$deb" "./usr/share/doc/$package/copyright" "./usr/share/doc/$package/changelog.gz"
  case $component in
    window)
      expect_field "$deb" Depends libc6 libstdc++6 libqt6widgets6 qt6-qpa-plugins
      icons=("./usr/share/icons/hicolor/scalable/apps/$app_id.svg")
      for size in 16 24 32 48 64 128 256; do
        icons+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
      done
      expect_files "$deb" ./usr/bin/chromvale ./usr/share/man/man1/chromvale.1.gz \
        "./usr/share/applications/$app_id.desktop" "./usr/share/metainfo/$app_id.metainfo.xml" \
        "${icons[@]}"
      ;;
    cli)
      expect_field "$deb" Depends libc6 libstdc++6
      expect_files "$deb" ./usr/bin/chromvale-cli ./usr/share/man/man1/chromvale-cli.1.gz \
        ./usr/share/bash-completion/completions/chromvale-cli
      ;;
    python)
      expect_field "$deb" Depends python3-numpy 'python3 (>= ' 'python3 (<< '
      expect_field "$deb" Recommends python3-pandas
      expect_field "$deb" Suggests python3-dask python3-distributed python3-matplotlib
      modules=$(contents "$deb" | grep '^\./usr/lib/python3/dist-packages/chromvale/') ||
        fail "python3-chromvale installs nothing under dist-packages/chromvale"
      # The extension's ABI tag is the Python version the package depends on.
      abi=$(grep -o 'cpython-3[0-9]*' <<<"$modules" | sort -u)
      if [[ -n $abi ]]; then
        minor=${abi#cpython-3}
        expect_field "$deb" Depends "python3 (>= 3.$minor~)" "python3 (<< 3.$((minor + 1)))"
      fi
      ;;
  esac
done

# No two packages may ship the same file: dpkg would refuse to install them together.
for component in "${components[@]}"; do
  contents "${deb_of[$component]}" | grep -v '/$' | sort -u
done | sort | uniq -d >"$scratch/shared"
[[ ! -s $scratch/shared ]] || fail "files in more than one package: $(cat "$scratch/shared")"

# A root with an empty dpkg database, to install into with dpkg --root.
new_root() {
  local root=$1
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
}
install_into() { # root deb...
  local root=$1
  shift
  dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$@" \
    >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i ${*##*/}: $(cat "$scratch/dpkg.log")"
}

# Runs what one package installed in ROOT.
check_runs() { # component root
  local root=$2
  case $1 in
    window)
      # The window needs a display to run; its binary must at least find every library.
      ldd "$root/usr/bin/chromvale" >"$scratch/ldd" || fail "ldd chromvale"
      ! grep -q 'not found' "$scratch/ldd" || fail "chromvale: $(grep 'not found' "$scratch/ldd")"
      desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry"
      appstreamcli validate --no-net --strict "$root/usr/share/metainfo/$app_id.metainfo.xml" \
        >/dev/null || fail "metainfo"
      grep -qx 'Categories=Graphics;Viewer;' "$root/usr/share/applications/$app_id.desktop" ||
        fail "desktop categories"
      grep -q '^Name\[ja\]=' "$root/usr/share/applications/$app_id.desktop" || fail "Japanese name"
      # A file manager passes the pictures it offers the window for, of the types the
      # desktop entry and the metainfo both name.
      grep -qx 'Exec=chromvale %F' "$root/usr/share/applications/$app_id.desktop" ||
        fail "the desktop entry does not pass files"
      local types media
      types=$(sed -n 's/^MimeType=//p' "$root/usr/share/applications/$app_id.desktop" | tr ';' '\n' |
        sed '/^$/d' | sort)
      media=$(grep -o '<mediatype>[^<]*' "$root/usr/share/metainfo/$app_id.metainfo.xml" |
        sed 's/<mediatype>//' | sort)
      [[ $types == "$picture_types" ]] || fail "desktop MimeType: $types"
      [[ $media == "$picture_types" ]] || fail "metainfo mediatypes: $media"
      ;;
    cli)
      "$root/usr/bin/chromvale-cli" --version | grep -q '^chromvale-cli ' ||
        fail "the installed companion does not run"
      MANPATH=$root/usr/share/man man -w chromvale-cli >/dev/null || fail "man chromvale-cli"
      ;;
    python)
      (cd "$scratch" && PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
        'import chromvale, sys; sys.exit(0 if chromvale.__file__.startswith(sys.argv[1]) else 1)' \
        "$root/") || fail "the installed module does not import from the scratch root"
      ;;
  esac
}

for component in "${components[@]}"; do
  root=$scratch/alone-$component
  new_root "$root"
  install_into "$root" "${deb_of[$component]}"
  check_runs "$component" "$root"
  echo "${package_of[$component]}: installs and runs on its own"
done
root=$scratch/together
new_root "$root"
install_into "$root" "${all_debs[@]}"
for component in "${components[@]}"; do check_runs "$component" "$root"; done
dpkg --root="$root" --audit || fail "dpkg --audit after installing together"
echo "${all_debs[*]##*/}: install and run together"
echo "package checks: every check held"
