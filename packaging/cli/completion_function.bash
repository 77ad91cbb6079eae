# SPDX-License-Identifier: MIT
# The completion function of chromvale-cli, appended by completion.sh to the tables it
# generates from the program's help.

# The kind of value the option $2 of command $1 takes, or nothing for a flag.
_chromvale_cli_value_kind() {
  local entry=${_chromvale_cli_valued[$1]-}
  [[ $entry == *" $2="* ]] || return 1
  entry=${entry#*" $2="}
  printf '%s' "${entry%% *}"
}

# Offers, for the word being completed, what the given kind of value allows.
_chromvale_cli_offer() {
  local kind=$1 key=$2 cur=$3
  case $kind in
    choice) mapfile -t COMPREPLY < <(compgen -W "${_chromvale_cli_words[$key]}" -- "$cur") ;;
    file | files)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
    *) COMPREPLY=() ;;
  esac
}

_chromvale_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local command=- i word kind positional=0 after_options=0
  COMPREPLY=()
  # Walk the words before the cursor: the command, option values, and positionals.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((!after_options)) && [[ $word == -- ]]; then
      after_options=1
    elif ((!after_options)) && [[ $word == -* ]]; then
      _chromvale_cli_value_kind "$command" "$word" >/dev/null && ((i++))
    elif [[ $command == - ]]; then
      command=$word
      [[ " $_chromvale_cli_commands " == *" $command "* ]] || return 0
    else
      ((positional++))
    fi
  done

  word=${COMP_WORDS[COMP_CWORD - 1]}
  if ((COMP_CWORD > 1)) && [[ $word == -* ]] && kind=$(_chromvale_cli_value_kind "$command" "$word"); then
    _chromvale_cli_offer "$kind" "$command $word" "$cur"
    return 0
  fi
  if ((!after_options)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${_chromvale_cli_options[$command]-}" -- "$cur")
    return 0
  fi
  if [[ $command == - ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_chromvale_cli_commands" -- "$cur")
    return 0
  fi
  # The positional being typed; a repeated last one ("paths...") takes every later word.
  local -a kinds
  read -r -a kinds <<<"${_chromvale_cli_kinds[$command]-}"
  ((${#kinds[@]})) || return 0
  local index=$((positional + 1))
  if ((index > ${#kinds[@]})); then
    [[ ${kinds[-1]} == files ]] || return 0
    index=${#kinds[@]}
  fi
  _chromvale_cli_offer "${kinds[index - 1]}" "$command $index" "$cur"
}
complete -F _chromvale_cli chromvale-cli
