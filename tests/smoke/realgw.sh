#!/usr/bin/env bash
# Runs one smoke test against the real gateway inside a network namespace of its own, so that
# the gateway's fixed port and the loopback servers are private to it. The gateway's package
# and Node.js come from the cache that the set-up test realgw.cache fills.
#
#   tests/smoke/realgw.sh <test.mjs>      exit 0 pass, 1 fail, 77 skipped
set -euo pipefail
test_file=${1:?usage: realgw.sh <test.mjs>}
. "$(dirname "$0")/../realgw/cache.sh"
skip() { echo "SKIP: $*"; exit 77; }
realgw_cache_ready || realgw_cache_missing
command -v unshare >/dev/null || skip "unshare is not installed"
unshare -n true 2>/dev/null || skip "no network namespace can be made here"
export TOLVA_REALGW_DIR=$realgw_cache
exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' node --test "$test_file"
