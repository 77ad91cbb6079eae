#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# chromvale-cli(1) lists every command and every option the program accepts, read here
# straight from each --help, independently of the generator; and the generator keeps the
# cases a stand-in program shows (option groups, wrapped and escaped texts) intact.
#   manual_test.sh CLI PAGE
set -euo pipefail
cli=$1
page=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=packaging/tests/common.sh
source "$here/common.sh"

# The page as plain text, unhyphenated and on long lines, so every word stays whole.
render() { groff -man -Tutf8 -rHY=0 -rLL=250n -P-cbou "$1" 2>"$scratch/groff.err"; }

# The commands, then every spelling of every option and positional of each --help.
words_of() {
  local program=$1 commands
  commands=$("$program" --help | awk '/^Subcommands:$/ {on = 1; next} /^$/ {on = 0} on {print $1}')
  echo "$commands"
  for command in "" $commands; do
    # shellcheck disable=SC2086  # no command: the program's own --help
    "$program" $command --help | awk '
      /^[A-Z][A-Za-z ]*:$/ { section = $0; next }
      /^$/ { section = "" }
      section == "Subcommands:" { next }
      section == "Positionals:" && /^  [^ ]/ { print $1; next }
      section != "" && /^  -/ { n = split($1, s, ","); for (i = 1; i <= n; i++) print s[i] }'
  done
}

expect_all() { # program page-text label
  local word
  while read -r word; do
    [[ -n $word ]] || continue
    grep -qF -- "$word" <<<"$2" || fail "$3 lacks $word"
  done < <(words_of "$1")
}

text=$(render "$page")
[[ ! -s $scratch/groff.err ]] || fail "groff: $(cat "$scratch/groff.err")"
expect_all "$cli" "$text" "$page"
for section in SYNOPSIS DESCRIPTION OPTIONS COMMANDS "CSV COLUMNS" "EXIT STATUS" EXAMPLES; do
  grep -qx "$section" <<<"$text" || fail "no $section section"
done

# The stand-in, through the same generator and help2man.
bash "$here/../cli/man_commands.sh" "$here/fake_cli.sh" >"$scratch/commands.h2m"
help2man --no-info --name=test --include="$scratch/commands.h2m" \
  --output="$scratch/fake-cli.1" "$here/fake_cli.sh"
fake=$(render "$scratch/fake-cli.1")
expect_all "$here/fake_cli.sh" "$fake" "the stand-in's page"
# Texts that roff would otherwise take as requests or escapes, and a wrapped description.
for phrase in '.bmp files only' 'C:\pictures' 'goes on for a second line' '{png,jpeg-xl}' \
  'INT:INT in [1 - 100] [90]'; do
  grep -qF -- "$phrase" <<<"$fake" || fail "the stand-in's page lacks $phrase"
done

finish "every command and option is in the pages"
