// The application's entry on this backend: the product's pages on the GTK shell.

#include "app/run.hpp"
#include "context/page_store.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace tolva {

void run() { run_application(embedded_asset_table(), run_gtk_application); }

}  // namespace tolva
