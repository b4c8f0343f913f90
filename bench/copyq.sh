# Sourced by the whole-program benchmarks: CopyQ, a Qt clipboard manager that lives in the tray,
# is what a user sets this program beside on the same desktop, so it is measured in the same run.
# It runs from a private home made in DIR, so every start is a clean first start that touches no
# other run's settings, history or server socket.

copyq_check() {
  command -v copyq >/dev/null || { echo "$1: copyq is missing; run make deps" >&2; exit 1; }
}

# copyq_env DIR [OPTION=VALUE...]: makes the private home under DIR, with the given lines in the
# [Options] of its settings, and sets COPYQ_ENV to the environment that points CopyQ at it.
copyq_env() {
  local home=$1
  shift
  mkdir -p "$home/.config/copyq" "$home/.local/share" "$home/.cache" "$home/runtime"
  chmod 700 "$home/runtime"
  if [ "$#" -gt 0 ]; then
    printf '[Options]\n' >"$home/.config/copyq/copyq.conf"
    printf '%s\n' "$@" >>"$home/.config/copyq/copyq.conf"
  fi
  COPYQ_ENV=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime")
}
