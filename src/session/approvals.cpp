/*
 * Keeps approval decisions, keyed by id, in a JSON file under ~/.tolva. Loading fails on the first
 * malformed record instead of returning a partial set. Saving rewrites the full set, so saves that
 * run out of order could bring back old records; each therefore carries a ticket from
 * approvals_save_ticket, which is compared under a mutex with the last ticket written.
 */
#include "session/approvals.hpp"

#include <atomic>
#include <mutex>

#include "local/paths.hpp"
#include "core/files.hpp"

namespace tolva {

namespace {

Result<ApprovalDecisionRecord> record_from_json(const Json& v) {
  if (!v.is_object()) return fail(type_mismatch(v, "struct ApprovalDecisionRecord"));
  ApprovalDecisionRecord r;
  auto decision = v.find("decision");
  if (decision == v.end()) return fail("missing field `decision`");
  TOLVA_ASSIGN(r.decision, json_to_string(*decision));
  // A missing ts keeps the record's default, but a null one still goes to json_to_i64; only
  // resolved_by treats null as absent.
  if (auto ts = v.find("ts"); ts != v.end()) {
    TOLVA_ASSIGN(r.ts, json_to_i64(*ts));
  }
  if (auto by = v.find("resolved_by"); by != v.end() && !by->is_null()) {
    TOLVA_ASSIGN(r.resolved_by, json_to_string(*by));
  }
  return r;
}

}  // namespace

Result<ApprovalDecisions> ApprovalDecisions::from_json_value(const Json& v) {
  if (!v.is_object()) return fail(type_mismatch(v, "a map"));
  ApprovalDecisions out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    TOLVA_ASSIGN(auto rec, record_from_json(it.value()));
    out.records.emplace(it.key(), std::move(rec));
  }
  return out;
}

void to_json(OrderedJson& j, const ApprovalDecisions& d) {
  j = OrderedJson::object();
  for (const auto& [id, r] : d.records) {
    OrderedJson rec = OrderedJson::object();
    rec["decision"] = r.decision;
    rec["ts"] = r.ts;
    if (r.resolved_by) rec["resolved_by"] = *r.resolved_by;
    j[id] = std::move(rec);
  }
}

Result<std::filesystem::path> approvals_decisions_path() {
  auto home = home_dir();
  if (!home) return fail("无法定位用户 HOME 目录");
  return *home / ".tolva" / "approvals-decisions.json";
}

Task<Result<ApprovalDecisions>> approvals_decisions_load() {
  TOLVA_CO_ASSIGN(auto path, approvals_decisions_path());
  std::error_code ec;
  // No file yet means no decisions, not an error.
  if (!std::filesystem::exists(path, ec)) co_return ApprovalDecisions{};
  auto text = read_text_file(path);
  if (!text) co_return fail("读取失败: " + text.error());
  auto parsed = parse_json(*text);
  if (!parsed) co_return fail("解析失败: " + parsed.error());
  auto records = ApprovalDecisions::from_json_value(*parsed);
  if (!records) co_return fail("解析失败: " + records.error());
  co_return std::move(*records);
}

namespace {

std::atomic<std::uint64_t> next_ticket{1};
std::mutex save_mu;
std::uint64_t written_ticket = 0;  // under save_mu

}  // namespace

// Take the ticket when the records are copied, before the save is started: its number must follow
// the order of the copies, not the order in which the saves run.
std::uint64_t approvals_save_ticket() { return next_ticket.fetch_add(1); }

Task<Result<void>> approvals_decisions_save(ApprovalDecisions records, std::uint64_t ticket) {
  TOLVA_CO_ASSIGN(auto path, approvals_decisions_path());
  if (auto made = ensure_tolva_dir(); !made) co_return fail("创建目录失败: " + made.error());
  std::string text;
  try {
    // Serialized before the file is touched, so a throw here becomes an error and leaves the
    // stored decisions as they were.
    text = pretty(OrderedJson(records));
  } catch (const std::exception& e) {
    co_return fail(std::string("序列化失败: ") + e.what());
  }
  // Written whole through a temporary file: a crash mid-save leaves the old record intact.
  // The decisions are the user's own: 0600.
  std::lock_guard lk(save_mu);
  // If ticket 2 is written first, a late ticket 1 finds 1 < 2 and returns success without writing,
  // since newer records are already stored. An equal ticket writes again.
  if (ticket < written_ticket) co_return Result<void>{};
  if (auto written = write_file_atomic(path, text, kSecretFileMode); !written)
    co_return fail("写入失败: " + written.error());
  make_file_private(path);
  // Moved on only after a successful write, so a failed newer save does not block an older one.
  written_ticket = ticket;
  co_return Result<void>{};
}

}  // namespace tolva
