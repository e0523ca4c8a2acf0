#!/bin/sh
# A stand-in for the gateway's command-line tool whose "channels list" hangs, as the tool does
# when a channel plug-in waits on its network, while holding as much memory as a real run of
# it (360 MB): the Node.js of TOLVA_REAL_NODE fills a buffer and waits. Its arguments end like
# the tool's, so the benchmark tells what it was asked. Every other command goes on to the tool
# that TOLVA_REAL_OPENCLAW names, unchanged.
if [ "$1" = channels ] && [ "$2" = list ]; then
  exec "$TOLVA_REAL_NODE" -e 'globalThis.held = Buffer.alloc(320e6, 1); setInterval(() => {}, 1e9);' hung-openclaw.mjs "$@"
fi
exec "$TOLVA_REAL_OPENCLAW" "$@"
