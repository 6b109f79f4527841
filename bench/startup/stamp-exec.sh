#!/bin/sh
# Writes the time (ms since the epoch) to $START_STAMP, then becomes $STAMP_PROGRAM with the given
# arguments: the benchmark counts a start from here, for the program and for its baseline alike. Both
# run at a raised priority (when allowed), so that other work on a shared machine skews them less.
renice -n -10 -p $$ >/dev/null 2>&1 || true
date +%s%3N > "$START_STAMP"
exec "$STAMP_PROGRAM" "$@"
