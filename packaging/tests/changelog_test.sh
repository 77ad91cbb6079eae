#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian changelog generated from NEWS.md: dpkg's own parser reads every entry with
# its version and date, items keep every word and fit in 80 columns, and a NEWS.md the
# generator cannot read faithfully is refused rather than half converted.
#   changelog_test.sh news_to_changelog.sh
set -euo pipefail
generator=$1
# shellcheck source=packaging/tests/common.sh
source "$(dirname "$0")/common.sh"
generate() { bash "$generator" "$1" chromvale "Chromvale developers <dev@example.invalid>"; }

cat >"$scratch/good.md" <<'EOF_NEWS'
# News

Some words before the first version are not part of any entry.

## 0.2.0 (2027-02-28)

- A **bold** change with `code` whose text is long enough to need wrapping onto a second
  line, continued here on an indented line of the Markdown source.
- 色相表示 in Japanese.

## 0.1.0 (2026-12-16)

- The first release.
EOF_NEWS
generate "$scratch/good.md" >"$scratch/changelog"
# Versions and dates as dpkg reads them, newest first; 2027-02-28 is a Sunday.
got=$(dpkg-parsechangelog -l "$scratch/changelog" --format rfc822 --all 2>&1 |
  sed -n 's/^\(Version\|Date\): //p' | paste -sd'|')
want="0.2.0|Sun, 28 Feb 2027 12:00:00 +0000|0.1.0|Wed, 16 Dec 2026 12:00:00 +0000"
[[ $got == "$want" ]] || fail "versions and dates: $got"
grep -q '\*\*' "$scratch/changelog" && fail "bold markers kept"
tr '\n' ' ' <"$scratch/changelog" | tr -s ' ' | grep -qF \
  'A bold change with `code` whose text is long enough to need wrapping onto a second line, continued here on an indented line of the Markdown source.' ||
  fail "the first item lost words: $(cat "$scratch/changelog")"
grep -q '^  \* 色相表示 in Japanese\.$' "$scratch/changelog" || fail "the Japanese item"
long=$(awk 'length($0) > 80' "$scratch/changelog")
[[ -z $long ]] || fail "lines over 80 columns: $long"

# NEWS.md files that must be refused: name, then content.
refused=(
  "no version" $'# News\n\nNothing yet.\n'
  "heading without a date" $'## 0.3.0\n\n- A change.\n'
  "date in another form" $'## 0.3.0 (16.12.2026)\n\n- A change.\n'
  "prose under a version" $'## 0.3.0 (2027-01-01)\n\nA paragraph, not an item.\n'
  "a nested list" $'## 0.3.0 (2027-01-01)\n\n- A change.\n\n  - a detail\n'
)
for ((i = 0; i < ${#refused[@]}; i += 2)); do
  printf '%s' "${refused[i + 1]}" >"$scratch/bad.md"
  if generate "$scratch/bad.md" >/dev/null 2>&1; then fail "accepted: ${refused[i]}"; fi
done

finish "changelog checks held"
