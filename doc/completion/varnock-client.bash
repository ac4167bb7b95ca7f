# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# bash completion for varnock-client: its three options, with one or two
# dashes. Option values are free text, so nothing is offered for them.
_varnock_client() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  # Options end at the first argument that is not one, at "-" and after "--";
  # the word after an option written without "=" is that option's value.
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      - | -- | [!-]*) return 0 ;;
      -alias | --alias | -domain | --domain | -endpoint | --endpoint)
        ((++i == COMP_CWORD)) && return 0 ;;
    esac
  done
  if [[ $cur == -* && $cur != *=* ]]; then
    local dashes=-
    [[ $cur == --* ]] && dashes=--
    mapfile -t COMPREPLY < <(compgen -W \
      "${dashes}alias ${dashes}domain ${dashes}endpoint" -- "$cur")
  fi
  return 0
}
complete -F _varnock_client varnock-client
