# Sourced by the packaging and the depot test: system_library NAME is true when NAME is one of
# the libraries taken from the player's system, the patterns of system-libraries.txt beside it.
mapfile -t system_patterns < <(grep -vE '^[[:space:]]*(#|$)' \
  "$(dirname "${BASH_SOURCE[0]}")/system-libraries.txt")
system_library() {
  local pattern
  for pattern in "${system_patterns[@]}"; do
    # shellcheck disable=SC2053
    [[ "$1" == $pattern ]] && return 0
  done
  return 1
}
