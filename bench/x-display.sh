# Sourced by the benchmark scripts: starts an X server of their own when DISPLAY is unset, and stops
# it when the script ends.
if [[ -z "${DISPLAY:-}" ]]; then
  # A number no other X server holds (one is started for each run, beside other developers' ones).
  number=$((90 + RANDOM % 9))
  while [[ -e "/tmp/.X${number}-lock" || -e "/tmp/.X11-unix/X${number}" ]]; do number=$((number + 1)); done
  display=":${number}"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null' EXIT
  export DISPLAY="$display"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
