#!/bin/sh
# A stand-in for `node`, for tests of the Node.js version probe. A copy of this script is
# installed where a runtime is looked for; files next to the copy script its behaviour:
#   <copy>.version  the text printed for "--version" (printed as it is)
#   <copy>.exit     the exit status of "--version" (default 0)
#   <copy>.sleep    seconds to wait before answering "--version" (fractions allowed)
#   <copy>.real     a real Node.js: every other run is handed to it (without it such runs
#                   fail with status 127)
# Every run appends its arguments as one line to <copy>.calls.
self="$0"
printf '%s\n' "$*" >> "$self.calls"
if [ "$#" -eq 1 ] && [ "$1" = "--version" ]; then
  if [ -f "$self.sleep" ]; then sleep "$(cat "$self.sleep")"; fi
  if [ -f "$self.version" ]; then cat "$self.version"; fi
  code=0
  if [ -f "$self.exit" ]; then code=$(cat "$self.exit"); fi
  exit "$code"
fi
if [ -f "$self.real" ]; then exec "$(cat "$self.real")" "$@"; fi
echo "fake node: no real node to run $*" >&2
exit 127
