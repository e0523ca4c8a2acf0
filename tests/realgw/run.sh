#!/usr/bin/env bash
# The real gateway against what Tolva installs and writes: the gateway's npm package (at the
# version the configuration template names) and a Node.js runtime come from the cache that
# the set-up test realgw.cache fills (fill_cache.sh); then, in a network namespace without
# outside access, Tolva's installer puts a thin package and runtime that lead to them into a
# fresh home, the supervision starts the gateway with the configuration made from the
# template, and Tolva's WebSocket client must get through the handshake with the token.
#
#   tests/realgw/run.sh <tolva-driver> <check.mjs>      exit 0 pass, 1 fail, 77 skipped
#
# The check gets --driver, --cache, --version and --support, and the same as TOLVA_DRIVER
# and TOLVA_REALGW_DIR in its environment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/cache.sh"
driver=${1:?usage: run.sh <tolva-driver> <check.mjs>}
check=${2:?usage: run.sh <tolva-driver> <check.mjs>}

skip() { echo "SKIP: $*"; exit 77; }

realgw_cache_ready || realgw_cache_missing
command -v unshare >/dev/null || skip "unshare is not installed"
unshare -n true 2>/dev/null || skip "no network namespace can be made here"

export TOLVA_DRIVER=$driver TOLVA_REALGW_DIR=$realgw_cache
exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' \
  node "$check" --driver "$driver" --cache "$realgw_cache" --version "$realgw_version" --support "$realgw_root/tests/support"
