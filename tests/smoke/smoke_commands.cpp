#include "smoke_commands.hpp"

#include <cstdio>

#include "app/app_hooks.hpp"
#include "app/command.hpp"

namespace tolva {

namespace {

Result<void> smoke_report(const std::string& name, const Json& value) {
  std::string line = "smoke: " + compact(Json{{"name", name}, {"value", value}}) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return {};
}

Task<Result<std::string>> smoke_stream(std::uint32_t count, OutputChannel channel) {
  for (std::uint32_t i = 0; i < count; ++i) {
    channel.send(OrderedJson(i));
    if (i % 16 == 15) co_await sleep_for(std::chrono::milliseconds(1));
  }
  co_return std::string("done");
}

const std::vector<CommandRow>& smoke_rows() {
  static const std::vector<CommandRow> rows = {
      sync<smoke_report>("smoke_report", arg<std::string>("name"), arg<Json>("value")),
      async<smoke_stream>("smoke_stream", arg<std::uint32_t>("count"), arg<OutputChannel>("onEvent")),
  };
  return rows;
}

}  // namespace

bool answer_smoke_command(Shell& app, PageInvoke& call) {
  for (const auto& row : smoke_rows()) {
    if (row.name == call.name) {
      row.run(command_call_from(app, std::move(call)));
      return true;
    }
  }
  return false;
}

}  // namespace tolva
