#!/usr/bin/env bash
# Runs the management panel's tests: the logic suite under Vitest, then the browser suite
# against a fresh build of the panel served on loopback in headless Chromium. Exits non-zero
# on any failure.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
web="$repo/web"

if [[ ! -x $web/node_modules/.bin/vitest || ! -d $web/node_modules/playwright-core ]]; then
  echo "run-mgnt: web/node_modules is incomplete; run scripts/setup (npm ci in web/)" >&2
  exit 2
fi
if [[ ! -x ${TOLVA_CHROMIUM:-/usr/bin/chromium} ]]; then
  echo "run-mgnt: ${TOLVA_CHROMIUM:-/usr/bin/chromium} not found; run scripts/setup" >&2
  exit 2
fi

status=0
echo "== management panel: logic"
if ! (cd "$web" && ./node_modules/.bin/vitest run --config mgnt/vitest.config.ts); then
  echo "== management panel: logic FAILED" >&2
  status=1
fi

echo "== management panel: types"
# Also checks the pages' shared modules, which the panel imports (their types are JSDoc).
if ! (cd "$web" && ./node_modules/.bin/tsc -p mgnt); then
  echo "== management panel: types FAILED" >&2
  status=1
fi

dist="$(mktemp -d "${TMPDIR:-/tmp}/tolva-mgnt-dist.XXXXXX")"
trap 'rm -rf "$dist"' EXIT
echo "== management panel: build"
# No web-font host: the tests run without outside network and insist on a clean console.
if ! (cd "$web" && NODE_ENV=production TOLVA_MGNT_DIST_DIR="$dist" TOLVA_FONT_CSS_HOST= TOLVA_FONT_FILE_HOST= \
      node node_modules/vite/bin/vite.js build mgnt --logLevel warn); then
  echo "== management panel: build FAILED" >&2
  exit 1
fi

mapfile -t files < <(find "$here/mgnt/browser" -name '*.test.mjs' | sort)
if ((${#files[@]} == 0)); then
  echo "run-mgnt: no browser tests found" >&2
  exit 1
fi
echo "== management panel: browser (${#files[@]} files)"
if ! TOLVA_MGNT_DIST="$dist" node --test --test-reporter=spec --test-concurrency=2 "${files[@]}"; then
  echo "== management panel: browser FAILED" >&2
  status=1
fi
exit $status
