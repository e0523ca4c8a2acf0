#!/bin/sh
# A stand-in for the gateway's command-line tool whose "channels list" hangs, as the tool does
# when a channel plug-in waits on its network. Every other command goes on to the tool that
# TOLVA_REAL_OPENCLAW names, unchanged.
if [ "$1" = channels ] && [ "$2" = list ]; then
  exec sleep 100000
fi
exec "$TOLVA_REAL_OPENCLAW" "$@"
