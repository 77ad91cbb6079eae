#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Drives chromvale-cli's bash completion as bash does on Tab: loaded on demand by
# bash-completion from where the package installs it, then called with COMP_WORDS and
# COMP_CWORD for each case, in a folder of its own with a few files.
#   completion_test.sh COMPLETION_SCRIPT
set -euo pipefail
script=$(realpath "$1")
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"
mkdir -p "$scratch/share/bash-completion/completions" "$scratch/work/photos"
cp "$script" "$scratch/share/bash-completion/completions/chromvale-cli"
touch "$scratch/work/field.bmp" "$scratch/work/fern.bmp" "$scratch/work/notes.txt"

# The command line up to the cursor (the last word is the one being completed, possibly
# empty), then what the completion must offer exactly, in byte order, space-separated;
# or, after "+", words it must offer among others, for lists that grow with the program
# (every word offered must still begin with the word being completed).
cases=(
  "chromvale-cli |" "+explain readout render report stats"
  "chromvale-cli re|" "+readout render report"
  "chromvale-cli --|" "+--help --version"
  "chromvale-cli stats --|" "+--help --histogram --jobs --json --recursive"
  "chromvale-cli stats -|" "+--help --histogram --jobs --json --recursive -h -j -r"
  "chromvale-cli stats --jobs |" ""
  "chromvale-cli stats --max-pixels |" ""
  "chromvale-cli stats -j 2 f|" "fern.bmp field.bmp"
  "chromvale-cli stats field.bmp fern.bmp p|" "photos"
  "chromvale-cli stats -r --json |" "fern.bmp field.bmp notes.txt photos"
  "chromvale-cli report --|" "+--help --histogram --jobs --out --recursive --regions --view"
  "chromvale-cli report --view gr|" "green"
  "chromvale-cli report --out |" "fern.bmp field.bmp notes.txt photos"
  "chromvale-cli render |" "all blue blue-green blue-violet green lightness orange purple red red-purple saturation white yellow yellow-green"
  "chromvale-cli render blue-|" "blue-green blue-violet"
  "chromvale-cli render green fi|" "field.bmp"
  "chromvale-cli render green field.bmp n|" "notes.txt"
  "chromvale-cli render green field.bmp out.bmp |" ""
  "chromvale-cli readout --view sat|" "saturation"
  "chromvale-cli readout --view red field.bmp |" ""
  "chromvale-cli readout fi|" "field.bmp"
  "chromvale-cli readout --|" "+--help --view"
  "chromvale-cli explain |" ""
  "chromvale-cli scarlet |" ""
)

for ((i = 0; i < ${#cases[@]}; i += 2)); do
  line=${cases[i]%|}
  want=${cases[i + 1]}
  got=$(cd "$scratch/work" && XDG_DATA_HOME=$scratch/share bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    complete -p chromvale-cli >/dev/null 2>&1 && { echo "loaded before Tab" >&2; exit 1; }
    _completion_loader chromvale-cli
    complete -p chromvale-cli | grep -q -- "-F _chromvale_cli chromvale-cli$" || exit 1
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$1 COMP_POINT=${#1}
    _chromvale_cli chromvale-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd" "
  ' completion "$line") || {
    fail "'$line': the completion did not load or run"
    continue
  }
  if [[ $want == +* ]]; then
    current=${line##* }
    for word in ${want#+}; do
      [[ " $got " == *" $word "* ]] || fail "'$line': offered '$got', not $word"
    done
    for word in $got; do
      [[ $word == "$current"* ]] || fail "'$line': offered $word"
    done
  else
    [[ $got == "$want" ]] || fail "'$line': offered '$got', want '$want'"
  fi
done
finish "bash completion checks held"
