// The application with a fixture page store and the smoke test commands.

#include "app/run.hpp"
#include "gtk/gtk_app.hpp"
#include "smoke_commands.hpp"

namespace tolva {
const EmbeddedAssetTable& smoke_fixture_pages();
}  // namespace tolva

int main() {
  using namespace tolva;
  run_application(smoke_fixture_pages(), run_gtk_application, answer_smoke_command);
}
