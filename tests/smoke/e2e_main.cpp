// The application itself — its pages, commands and shell — with the smoke test commands
// and, for the management window, a page script that plays a user's steps in the real web
// view: TOLVA_SMOKE_SCRIPT names a file holding a function expression that is called with
// the window's label once the page bridge exists. TOLVA_SMOKE_UPDATER_PUBKEY replaces the
// updater's public key with the test's own.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run.hpp"
#include "context/page_store.hpp"
#include "core/files.hpp"
#include "gtk/gtk_app.hpp"
#include "smoke_commands.hpp"

int main() {
  using namespace tolva;
  static std::string script;
  if (const char* path = std::getenv("TOLVA_SMOKE_SCRIPT"); path && *path) {
    auto text = read_file(path);
    if (!text) {
      std::fprintf(stderr, "fatal: TOLVA_SMOKE_SCRIPT: %s\n", text.error().c_str());
      return 2;
    }
    script = std::move(*text);
  }
  run_application(embedded_asset_table(), run_gtk_application, answer_smoke_command, [](AppContext& ctx) {
    if (!script.empty()) ctx.page_scripts.push_back(script);
    if (const char* key = std::getenv("TOLVA_SMOKE_UPDATER_PUBKEY"); key && *key) ctx.config.updater.pubkey = key;
  });
}
