#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reads chromvale-cli's own --help, of the program and of each subcommand, into one table,
# so the manual page, the bash completion and their tests all follow the program as it is
# built rather than a list kept by hand.
#   help_table.sh CLI
# Prints one tab-separated line per entry:
#   command  <tab> NAME <tab> usage    <tab> description
#   entry    <tab> COMMAND <tab> KIND <tab> NAMES <tab> TYPE <tab> DESCRIPTION
# COMMAND is "-" for the program itself, KIND is "option" or "positional", NAMES is the
# comma-separated spellings ("-j,--jobs") or the positional's name, TYPE what CLI11 prints
# after the names ("INT:INT in [1 - 256]", "TEXT:{a,b}", "TEXT ... REQUIRED"; empty for
# a flag), without the notes on which options exclude or need others.
set -euo pipefail
cli=$1

# One --help text as table rows; $1 is the command name, "-" for the program.
parse_help() {
  awk -v cmd="$1" '
    function flush() {
      if (names != "") print "entry\t" cmd "\t" kind "\t" names "\t" notes_removed(type) "\t" desc
      names = ""
    }
    function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
    NR == 1 { first = $0; next }
    /^Usage: / { usage = substr($0, 8); next }
    /^[A-Z][A-Za-z ]*:$/ {
      flush()
      section = $0
      # Option groups print under their own headings; any other heading holds options.
      kind = section == "Positionals:" ? "positional" : \
             section == "Subcommands:" ? "subcommand" : "option"
      next
    }
    /^$/ { flush(); kind = ""; next }
    names != "" && /^      +[^ ]/ { desc = trim(desc " " trim($0)); next }
    kind == "option" && /^  -/ || kind != "option" && kind != "" && /^  [^ ]/ {
      flush()
      line = substr($0, 3)
      names = line; sub(/ .*/, "", names)
      rest = substr(line, length(names) + 1)
      split_at = match(rest, /[^ ]  +[^ ]/)
      if (rest ~ /^   */) {
        type = ""; desc = trim(rest)
      } else if (split_at) {
        type = trim(substr(rest, 1, split_at)); desc = trim(substr(rest, split_at + 1))
      } else {
        type = trim(rest); desc = ""
      }
      next
    }
    # CLI11 notes which options exclude or need others after the type; a flag with such
    # a note still takes no value.
    function notes_removed(t) {
      gsub(/ *(Excludes|Needs): +-[^ ]*( +-[^ ]*)*/, "", t); return t
    }
    END {
      flush()
      if (cmd != "-") print "command\t" cmd "\t" usage "\t" first
    }
  '
}

top=$("$cli" --help)
parse_help - <<<"$top" | grep -v $'^entry\t-\tsubcommand' || true
while IFS=$'\t' read -r _ _ _ name _; do
  "$cli" "$name" --help | parse_help "$name"
done < <(parse_help - <<<"$top" | grep $'^entry\t-\tsubcommand')
