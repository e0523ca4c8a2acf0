// Writes the contract between the pages and the native side: every command of the table
// with its kind, its arguments and its reply's shape, the page bridge's built-in operations,
// and the records those shapes name; and every event of the event table with its sender and
// its payload's shape, with the records those name. The panel's typed API and the pages'
// event catalog are generated from it and the page tests' stub is checked against it.
//
// Usage: tolva-contract-manifest OUT.json

#include <cstdio>
#include <fstream>
#include <iostream>

#include "core/diagnostics.hpp"
#include "app/command.hpp"
#include "core/event_table.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "shell/page_bridge.hpp"

namespace {

int run_main(int argc, char** argv) {
  using namespace tolva;
  if (argc != 2) {
    std::cerr << "usage: tolva-contract-manifest OUT.json\n";
    return 2;
  }
  ShapeBook book;
  Json commands = Json::array();
  for (const auto& row : command_table()) {
    Json d = row.describe(book);
    commands.push_back(Json{{"name", std::string(row.name)},
                            {"kind", row.kind == CommandKind::Sync ? "sync" : "async"},
                            {"args", std::move(d["args"])},
                            {"reply", std::move(d["reply"])}});
  }
  Json builtins = Json::array();
  for (const auto& op : builtin_operations()) {
    Json d = op.describe(book);
    builtins.push_back(
        Json{{"name", std::string(op.key)}, {"args", std::move(d["args"])}, {"reply", std::move(d["reply"])}});
  }
  Json records = Json::object();
  for (const auto& [name, shape] : book.records()) records[name] = shape;

  // The events' records are their own, so that the commands' types do not carry them.
  ShapeBook event_book;
  Json events = Json::array();
  for (const auto& row : event_table()) {
    events.push_back(Json{{"name", std::string(row.name)},
                          {"sender", row.sender == EventSender::Native ? "native" : "pages"},
                          {"payload", row.payload(event_book)}});
  }
  Json event_records = Json::object();
  for (const auto& [name, shape] : event_book.records()) event_records[name] = shape;

  Json manifest{{"commands", std::move(commands)},
                {"builtins", std::move(builtins)},
                {"records", std::move(records)},
                {"events", std::move(events)},
                {"eventRecords", std::move(event_records)}};
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << pretty(manifest, true);
  out.close();
  if (!out) {
    std::cerr << "tolva-contract-manifest: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

// Every program leaves through the one exit (core/diagnostics.hpp).
int main(int argc, char** argv) { tolva::end_process(run_main(argc, argv)); }
