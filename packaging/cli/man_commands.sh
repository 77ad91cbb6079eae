#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the COMMANDS section of chromvale-cli(1) for help2man's --include, from each
# subcommand's own --help (the program's top-level --help names the subcommands but not
# their options), so the manual lists every option the program accepts.
#   man_commands.sh CLI > commands.h2m
set -euo pipefail
here=$(dirname "$0")

bash "$here/help_table.sh" "$1" | awk -F'\t' '
  # Text as roff: backslashes and hyphens escaped, no line starting with a control character.
  function roff(s) {
    gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s)
    if (s ~ /^[.'"'"']/) s = "\\&" s
    return s
  }
  # A type such as TEXT:{a,b,c} may break after each comma.
  function type_text(s) { s = roff(s); gsub(/,/, ",\\:", s); return s }
  function names(s,    parts, n, i, out) {
    n = split(s, parts, ",")
    for (i = 1; i <= n; i++) out = out (i > 1 ? ", " : "") "\\fB" roff(parts[i]) "\\fR"
    return out
  }
  $1 == "entry" && $2 != "-" {
    if (!($2 in started)) { order[++count] = $2; started[$2] = 1 }
    item = ".TP\n" names($4) ($5 != "" ? " \\fI" type_text($5) "\\fR" : "") "\n" roff($6) "\n"
    if ($3 == "positional") args[$2] = args[$2] item; else opts[$2] = opts[$2] item
  }
  $1 == "command" { usage[$2] = $3; about[$2] = $4; if (!($2 in started)) { order[++count] = $2; started[$2] = 1 } }
  END {
    print "[COMMANDS]"
    for (i = 1; i <= count; i++) {
      c = order[i]
      print ".SS \"" roff(c) "\""
      print ".B " roff(usage[c])
      print ".PP"
      print roff(about[c]) "."
      if (args[c] != "") printf "%s", ".PP\nArguments:\n" args[c]
      if (opts[c] != "") printf "%s", ".PP\nOptions:\n" opts[c]
    }
  }
'
