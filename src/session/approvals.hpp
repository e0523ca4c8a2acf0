#pragma once
// The pages' own record of the approval decisions they sent, kept across restarts in
// ~/.tolva/approvals-decisions.json. The program stores it and reads it back; it neither
// interprets nor prunes it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"

namespace tolva {

struct ApprovalDecisionRecord {
  std::string decision;
  std::int64_t ts = 0;
  std::optional<std::string> resolved_by;
};

// Approval id -> record. Members other than the three fields are dropped on reading.
struct ApprovalDecisions {
  std::map<std::string, ApprovalDecisionRecord> records;
  static Result<ApprovalDecisions> from_json_value(const Json& v);
};
void to_json(OrderedJson& j, const ApprovalDecisions& d);
template <>
struct Shape<ApprovalDecisionRecord> {
  static Json describe(ShapeBook& b) {
    return b.record("ApprovalDecisionRecord", {field<std::string>("decision"), field<std::int64_t>("ts"),
                                               maybe_field<std::string>("resolved_by")});
  }
};
// Decision id → its record.
template <>
struct Shape<ApprovalDecisions> {
  static Json describe(ShapeBook& b) { return shape_of<std::map<std::string, ApprovalDecisionRecord>>(b); }
};

// ~/.tolva/approvals-decisions.json; fails with "无法定位用户 HOME 目录" without a home.
Result<std::filesystem::path> approvals_decisions_path();

Task<Result<ApprovalDecisions>> approvals_decisions_load();
// Saves complete in the order they were called, whichever thread runs them: a caller takes
// a ticket when the call arrives, and a save whose ticket is older than one already on
// disk leaves the newer records in place (it was overtaken, as if written just before).
std::uint64_t approvals_save_ticket();
Task<Result<void>> approvals_decisions_save(ApprovalDecisions records, std::uint64_t ticket);

}  // namespace tolva
