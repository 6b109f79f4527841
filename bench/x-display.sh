# Sourced by the benchmark scripts: starts an X server of their own, with a window manager as the
# tests have (so that real input reaches the program's window), when DISPLAY is unset, and stops them
# when the script ends. X_SCREEN sets the screen's size (1280x800 unless set).
if [[ -z "${DISPLAY:-}" ]]; then
  # A number no other X server holds (one is started for each run, beside other developers' ones).
  number=$((90 + RANDOM % 9))
  while [[ -e "/tmp/.X${number}-lock" || -e "/tmp/.X11-unix/X${number}" ]]; do number=$((number + 1)); done
  display=":${number}"
  Xvfb "$display" -screen 0 "${X_SCREEN:-1280x800}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY="$display"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  window_manager=""
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    window_manager=$!
  fi
  trap 'kill $window_manager "$xvfb" 2>/dev/null' EXIT
fi
