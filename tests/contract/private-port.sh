#!/bin/sh
# Runs the command in a network namespace of its own when one can be made, so that the
# gateway it starts on the fixed port is private to it and cannot meet another one; else on
# the machine's port, where the test's resource lock keeps the suites that use it apart.
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
fi
exec "$@"
