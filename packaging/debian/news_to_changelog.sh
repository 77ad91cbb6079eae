#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the Debian changelog of the packages from NEWS.md, so the release notes are kept
# in one place. Each "## VERSION (YYYY-MM-DD)" section becomes one entry, its "- " items
# (continued on indented lines) become "  * " items re-wrapped to fit 80 columns.
#   news_to_changelog.sh NEWS.md SOURCE_NAME "MAINTAINER <EMAIL>" > changelog
set -euo pipefail
news=$1
source_name=$2
maintainer=$3

fail() {
  echo "news_to_changelog: $news: $*" >&2
  exit 1
}

# One line per version and item: "V<tab>version<tab>date" then "I<tab>text".
entries=$(awk '
  function flush() { if (item != "") { print "I\t" item; item = "" } }
  /^## / {
    flush()
    if (match($0, /^## [0-9][0-9A-Za-z.+~-]* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/) == 0) {
      print "E\t" NR ": a version heading must read ## VERSION (YYYY-MM-DD)"; exit
    }
    split($0, f, /[ ()]+/)
    print "V\t" f[2] "\t" f[3]; inside = 1; next
  }
  !inside { next }
  /^- / { flush(); item = substr($0, 3); next }
  /^  +[^ ]/ && item != "" { sub(/^ +/, ""); item = item " " $0; next }
  /^$/ { flush(); next }
  { print "E\t" NR ": only \"- \" items belong under a version"; exit }
  END { flush() }
' "$news")

[[ -n $entries ]] || fail "no version section"
if grep -q $'^E\t' <<<"$entries"; then fail "line $(grep $'^E\t' <<<"$entries" | cut -f2-)"; fi

first=1
pending_date=
finish_entry() {
  [[ -n $pending_date ]] || return 0
  printf '\n -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "$pending_date 12:00")"
}
while IFS=$'\t' read -r kind a b; do
  case $kind in
    V)
      finish_entry
      ((first)) || echo
      first=0
      printf '%s (%s) unstable; urgency=medium\n\n' "$source_name" "$a"
      pending_date=$b
      ;;
    I)
      # Markdown emphasis means nothing in a changelog; code spans keep their backticks.
      text=${a//\*\*/}
      fold -s -w 74 <<<"$text" | sed -e 's/ *$//' -e '1s/^/  * /' -e '2,$s/^/    /'
      ;;
  esac
done <<<"$entries"
finish_entry
