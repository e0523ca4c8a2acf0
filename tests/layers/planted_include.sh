#!/usr/bin/env bash
# The include check on a scratch copy of src/: clean as it is, and failing with the file
# and line of an include planted against the layering.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
check="$repo/scripts/check-layers"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp -r "$repo/src" "$scratch/src"

"$check" "$scratch/src" || { echo "the tree as it is should pass"; exit 1; }

plant() {  # plant FILE INCLUDE EXPECTED-TEXT
  local file=$1 include=$2 expected=$3
  rm -rf "$scratch/src" && cp -r "$repo/src" "$scratch/src"
  printf '#include "%s"\n' "$include" >> "$scratch/src/$file"
  local line; line=$(wc -l < "$scratch/src/$file")
  local out rc=0
  out=$("$check" "$scratch/src" 2>&1) || rc=$?
  if [[ $rc -ne 1 ]]; then echo "planted $include in $file: exit $rc, expected 1"; exit 1; fi
  if ! grep -qF "$scratch/src/$file:$line: $expected" <<<"$out"; then
    echo "planted $include in $file: no line naming it; got:"; echo "$out"; exit 1
  fi
}

plant gateway/process_control.cpp app/command.hpp "gateway/ may not include app/command.hpp"
plant session/chat.cpp shell/shell.hpp "session/ may not include shell/shell.hpp"
plant core/json.cpp local/paths.hpp "core/ may not include local/paths.hpp"
plant local/settings.cpp gateway/cli_runner.hpp "local/ may not include gateway/cli_runner.hpp"
plant gateway/cli_runner.cpp session/ws_client.hpp "gateway/ may not include session/ws_client.hpp"
plant app/tray.cpp gtk/gtk_app.hpp "app/ may not include gtk/gtk_app.hpp"
plant gtk/gtk_on_screen.cpp app/window_rules.hpp "gtk/ may not include app/window_rules.hpp"
plant gtk/gtk_run.cpp gateway/cli_runner.hpp "gtk/ may not include gateway/cli_runner.hpp"
plant shell/shell.cpp context/app_context.hpp "shell/ may not include context/app_context.hpp"
plant context/page_store.cpp gateway/cli_runner.hpp "context/ may not include gateway/cli_runner.hpp"
plant install/download.cpp agent/skills.hpp "install/ may not include agent/skills.hpp"
plant agent/skills.cpp install/download.hpp "agent/ may not include install/download.hpp"
plant session/chat.cpp install/download.hpp "session/ may not include install/download.hpp"
echo "check-layers: planted includes found"
