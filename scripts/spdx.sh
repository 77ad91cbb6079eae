#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts the licence line "SPDX-License-Identifier: MIT" at the head of every tracked source
# file that lacks it, in that language's comment form: C++, CMake, shell, Python, roff
# manual pages, and XML (.xml, .ui). A shebang line (and a Python coding line after it)
# and an XML declaration stay first, as they must. Files already carrying the line within
# their first five lines are left alone, so running it again changes nothing.
#   spdx.sh [--check] [REPOSITORY]
# --check changes nothing: it lists the files that lack the line and fails if there are any.
set -euo pipefail

check=0
if [[ ${1-} == --check ]]; then
  check=1
  shift
fi
repo=${1:-$(dirname "$0")/..}
tag='SPDX-License-Identifier: MIT'

# The comment that carries the line in FILE, or nothing when the file is not a source file.
comment_for() {
  local file=$1 first
  case $file in
    *.cpp | *.cc | *.cxx | *.h | *.hpp | *.hh | *.inl) echo "// $tag" ;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | *.cmake.in) echo "# $tag" ;;
    *.sh | *.bash | *.py) echo "# $tag" ;;
    *.1 | *.1.in | *.h2m) echo ".\\\" $tag" ;;
    *.xml | *.xml.in | *.ui) echo "<!-- $tag -->" ;;
    *)
      # Scripts without a suffix are known by their shebang.
      [[ ${file##*/} != *.* ]] || return 0
      IFS= read -r first <"$file" || true
      if [[ $first =~ ^\#!.*(sh|bash|python3?)([[:space:]]|$) ]]; then echo "# $tag"; fi
      ;;
  esac
}

# The lines that must stay above the licence line: a shebang, a Python coding line, an
# XML declaration.
kept_lines() {
  awk 'NR == 1 && (/^#!/ || /^<\?xml/) { n = 1; next }
       NR == n + 1 && n == 1 && /^#.*coding[:=]/ { n = 2 }
       NR > 2 { exit }
       END { print n + 0 }' "$1"
}

has_tag() { head -n 5 -- "$1" | grep -qF "$tag"; }

mark() {
  local file=$1 line=$2 keep tmp
  keep=$(kept_lines "$file")
  tmp=$(mktemp)
  { head -n "$keep" -- "$file"; printf '%s\n' "$line"; tail -n +"$((keep + 1))" -- "$file"; } >"$tmp"
  # Written back in place, so the file keeps its mode.
  cat "$tmp" >"$file"
  rm -f "$tmp"
}

cd "$repo"
git rev-parse --show-toplevel >/dev/null 2>&1 || {
  echo "spdx.sh: $repo is not a git checkout; only tracked files are marked" >&2
  exit 2
}
lacking=0
while IFS= read -r -d '' file; do
  [[ -f $file && ! -L $file ]] || continue
  line=$(comment_for "$file")
  [[ -n $line ]] || continue
  has_tag "$file" && continue
  lacking=$((lacking + 1))
  if ((check)); then
    echo "$file"
  else
    mark "$file" "$line"
  fi
done < <(git ls-files -z)

if ((check && lacking)); then
  echo "spdx.sh: $lacking source files lack \"$tag\"; run scripts/spdx.sh" >&2
  exit 1
fi
if ((!check)); then echo "spdx.sh: marked $lacking files"; fi
