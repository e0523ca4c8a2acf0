/*
 * Finds the row for a page's call and runs it, and supplies the argument readers for text lists
 * and channels.
 */
#include "app/command.hpp"

#include <algorithm>

namespace tolva {

ReplyPtr make_reply(std::function<void(OrderedJson)> on_ok, std::function<void(std::string)> on_err) {
  return std::make_shared<Reply>(std::move(on_ok), std::move(on_err));
}

Result<std::vector<std::string>> ArgReader<std::vector<std::string>>::read(const Json& v, const CommandCall&) {
  if (!v.is_array()) return fail(type_mismatch(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto s = json_to_string(e);
    // The first element that fails to convert ends the read, so no partial list gets out; an empty
    // array gives an empty list.
    if (!s) return std::move(s).take_error();
    out.push_back(std::move(*s));
  }
  return out;
}

Result<OutputChannel> ArgReader<OutputChannel>::read(const Json& v, const CommandCall& call) {
  if (call.channels) {
    if (auto ch = call.channels(v)) return std::move(*ch);
  }
  return fail("invalid channel value");
}

std::string command_not_found_error(std::string_view name) { return "Command " + std::string(name) + " not found"; }

const CommandRow* find_command(std::string_view name) {
  // Built once, on first use. It points into the command table, whose rows must therefore stay in
  // place.
  static const auto index = [] {
    std::vector<const CommandRow*> rows;
    for (const auto& r : command_table()) rows.push_back(&r);
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->name < b->name; });
    return rows;
  }();
  auto it = std::lower_bound(index.begin(), index.end(), name,
                             [](const CommandRow* r, std::string_view n) { return r->name < n; });
  // The search stops at the first name not below the wanted one: with "a" and "c", looking for "b"
  // lands on "c".
  if (it == index.end() || (*it)->name != name) return nullptr;
  return *it;
}

bool dispatch_command(CommandCall call) {
  const CommandRow* row = find_command(call.name);
  if (!row) {
    call.reply->reject(command_not_found_error(call.name));
    return false;
  }
  // Must precede run, since a synchronous body replies inside it.
  if (row->hands_over) call.reply->hand_over_values();
  row->run(std::move(call));
  return true;
}

}  // namespace tolva
