#include "smoke_commands.hpp"

#include <cstdio>
#include <regex>

#include "app/app_hooks.hpp"
#include "app/command.hpp"
#include "core/http.hpp"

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

// The panel's build names the maker's web API on the internet; a scenario routes those
// requests to a loopback server of its test through here, as a browser test routes them.
// Only loopback addresses are fetched.
Task<Result<Json>> smoke_http_get(std::string url) {
  // The port and then the path: "http://127.0.0.1:1@elsewhere/" names another host.
  static const std::regex loopback(R"(^http://127\.0\.0\.1:[0-9]{1,5}(/[^@]*)?$)");
  if (!std::regex_match(url, loopback)) co_return fail("smoke_http_get: only http://127.0.0.1 is fetched");
  HttpRequest req;
  req.url = std::move(url);
  req.timeout = std::chrono::milliseconds(10000);
  auto res = co_await http_request(std::move(req));
  if (!res) co_return fail(res.error());
  co_return Json{{"status", res->status},
                 {"contentType", res->header("Content-Type").value_or("")},
                 {"body", res->body}};
}

const std::vector<CommandRow>& smoke_rows() {
  static const std::vector<CommandRow> rows = {
      sync<smoke_report>("smoke_report", arg<std::string>("name"), arg<Json>("value")),
      async<smoke_stream>("smoke_stream", arg<std::uint32_t>("count"), arg<OutputChannel>("onEvent")),
      async<smoke_http_get>("smoke_http_get", arg<std::string>("url")),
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
