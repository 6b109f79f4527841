#!/bin/sh
# Writes the time (ms since the epoch) to $START_STAMP, then becomes $STAMP_PROGRAM with the given
# arguments: the benchmark counts a start from here, for the program and for its baseline alike.
date +%s%3N > "$START_STAMP"
exec "$STAMP_PROGRAM" "$@"
