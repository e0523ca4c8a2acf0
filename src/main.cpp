// The program: the application with the product's pages on the GTK backend. Only here do
// the application and the window system's backend meet.

#include "app/run.hpp"
#include "context/page_store.hpp"
#include "gtk/gtk_app.hpp"

int main() { tolva::run_application(tolva::embedded_asset_table(), tolva::run_gtk_application); }
