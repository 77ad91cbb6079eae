#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the bash completion of chromvale-cli from the program's own --help, at build
# time, so the commands, options and view names it offers are those of the program built.
#   completion.sh CLI > chromvale-cli
set -euo pipefail
here=$(dirname "$0")

# Declared global (-g): bash-completion sources this file inside a function.
# Tables keyed by command ("-" is the program itself): its options, the options that
# take a value, the words each such option or positional accepts, and its positionals'
# kinds: "choice", "file", "files" (repeated) or "none" (a number).
bash "$here/help_table.sh" "$1" | awk -F'\t' '
  function quote(s) { gsub(/'"'"'/, "'"'"'\\'"'"''"'"'", s); return "'"'"'" s "'"'"'" }
  function choices(type,    c) {
    if (match(type, /\{[^}]*\}/) == 0) return ""
    c = substr(type, RSTART + 1, RLENGTH - 2); gsub(/,/, " ", c); return c
  }
  function kind(type) {
    if (choices(type) != "") return "choice"
    if (type ~ /^(INT|UINT|FLOAT|NUMBER)/) return "none"
    return type ~ /\.\.\./ ? "files" : "file"
  }
  $1 == "command" { commands = commands (commands == "" ? "" : " ") $2 }
  $1 == "entry" && $3 == "option" {
    n = split($4, spell, ",")
    for (i = 1; i <= n; i++) {
      options[$2] = options[$2] (options[$2] == "" ? "" : " ") spell[i]
      if ($5 != "") {
        valued[$2] = valued[$2] " " spell[i] "=" kind($5)
        if (choices($5) != "") words[$2 " " spell[i]] = choices($5)
      }
    }
  }
  $1 == "entry" && $3 == "positional" {
    position[$2]++
    kinds[$2] = kinds[$2] (kinds[$2] == "" ? "" : " ") kind($5)
    if (choices($5) != "") words[$2 " " position[$2]] = choices($5)
  }
  END {
    print "# SPDX-License-Identifier: MIT"
    print "# bash completion for chromvale-cli: generated from the program'"'"'s --help when it was"
    print "# built. Completes the commands, their options, view names and file names."
    print "_chromvale_cli_commands=" quote(commands)
    print "declare -gA _chromvale_cli_options=("
    for (c in options) print "  [" quote(c) "]=" quote(options[c])
    print ")"
    print "declare -gA _chromvale_cli_valued=("
    for (c in valued) print "  [" quote(c) "]=" quote(valued[c] " ")
    print ")"
    print "declare -gA _chromvale_cli_kinds=("
    for (c in kinds) print "  [" quote(c) "]=" quote(kinds[c])
    print ")"
    print "declare -gA _chromvale_cli_words=("
    for (k in words) print "  [" quote(k) "]=" quote(words[k])
    print ")"
  }
'
# The function file's header, up to its first blank line, stays behind: the generated
# script opens with its own.
sed "1,/^$/d" "$here/completion_function.bash"
