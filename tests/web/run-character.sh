#!/usr/bin/env bash
# Runs the character page's tests: the logic suite under Node's test runner, then the browser
# suite against the page served on loopback in headless Chromium. Exits non-zero on any failure.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

if [[ ! -d $repo/web/node_modules/playwright-core ]]; then
  echo "run-character: web/node_modules is missing; run scripts/setup (npm ci in web/)" >&2
  exit 2
fi
if [[ ! -x ${TOLVA_CHROMIUM:-/usr/bin/chromium} ]]; then
  echo "run-character: ${TOLVA_CHROMIUM:-/usr/bin/chromium} not found; run scripts/setup" >&2
  exit 2
fi

status=0
run_suite() {
  local name=$1; shift
  local files
  mapfile -t files < <(find "$@" -name '*.test.mjs' | sort)
  if ((${#files[@]} == 0)); then
    echo "run-character: no $name tests found" >&2
    status=1
    return
  fi
  echo "== character page: $name (${#files[@]} files)"
  if ! node --test "${TEST_ARGS[@]}" "${files[@]}"; then
    echo "== character page: $name FAILED" >&2
    status=1
  fi
}

TEST_ARGS=(--test-reporter=spec)
run_suite logic "$here/character/logic"
# Each browser file starts its own Chromium; two at a time is enough on a shared machine.
TEST_ARGS=(--test-reporter=spec --test-concurrency=2)
run_suite browser "$here/character/browser"
exit $status
