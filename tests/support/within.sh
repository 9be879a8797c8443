# Sourced by the end-to-end scripts: `within SECONDS COMMAND...` polls the command until it
# succeeds (0) or the time is up (1), so the scripts wait on conditions, not on fixed sleeps.
within() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
