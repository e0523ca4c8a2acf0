// The command table: every command the pages may invoke, one row each — its name, its
// kind (sync rows run on the main thread inside the dispatcher; async rows run as tasks),
// its arguments in reading order, and its body.

#include "app/command.hpp"
#include "app/relay.hpp"
#include "app/settings.hpp"
#include "core/files.hpp"

namespace tolva {

const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table = {
      // Local state.
      sync<ensure_runtime_config>("ensure_runtime_config"),
      sync<load_runtime_history>("load_runtime_history"),
      sync<save_runtime_history>("save_runtime_history", arg<std::vector<RuntimeMessage>>("history")),
      sync<read_tolva_config>("read_tolva_config"),
      sync<save_tolva_config>("save_tolva_config", arg<std::string>("theme"), arg<bool>("showCharacter")),

      // Events between the two pages.
      sync<relay_event>("relay_to_main", arg<std::string>("event"), arg<Json>("payload")),
      sync<relay_event>("relay_to_mgnt", arg<std::string>("event"), arg<Json>("payload")),
  };
  return table;
}

}  // namespace tolva
