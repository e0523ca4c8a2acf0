#include "app/setup.hpp"

#include "app/settings.hpp"

namespace tolva {

Result<void> setup_app(Shell& app) {
  (void)app;
  // Creates ~/.tolva, tolva.json and the history file where they are missing; a failure
  // here must not stop the application, so the outcome is dropped.
  (void)init_runtime_config();
  return {};
}

}  // namespace tolva
