#include "session/archived_history.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "local/paths.hpp"
#include "core/fast_json.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "session/session_lines.hpp"

namespace tolva {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFilesRead = 10;
constexpr std::size_t kResetLinesExamined = 10;

Json no_messages() { return Json{{"messages", Json::array()}}; }

// The last component of a path text, as the gateway writes it in its index.
std::string last_component(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// The desktop chat's session id and the name of its live file, from the gateway's index.
std::vector<std::string> desktop_chat_ids(const fs::path& dir) {
  std::vector<std::string> ids;
  auto text = read_text_file(dir / "sessions.json");
  if (!text) return ids;
  auto index = parse_json(*text);
  if (!index || !index->is_object()) return ids;
  auto entry = index->find("agent:main:desktop-chat");
  if (entry == index->end() || !entry->is_object()) return ids;
  // An empty id would be a prefix of every file name, other conversations' included.
  if (auto id = entry->find("sessionId");
      id != entry->end() && id->is_string() && !id->get_ref<const std::string&>().empty())
    ids.push_back(id->get<std::string>());
  if (auto file = entry->find("sessionFile"); file != entry->end() && file->is_string()) {
    std::string name = last_component(file->get<std::string>());
    if (name.ends_with(".jsonl") && name.size() > 6) {
      name.resize(name.size() - 6);
      if (std::find(ids.begin(), ids.end(), name) == ids.end()) ids.push_back(std::move(name));
    }
  }
  return ids;
}

bool may_be_message_line(std::string_view line) {
  if (line.find("\"message\"") != std::string_view::npos) return true;
  return line.find('\\') != std::string_view::npos;
}

// The line's `message` object when the line is {"type":"message","message":{...}}.
std::optional<simdjson::dom::element> message_of(SessionLineReader& reader, std::string_view line) {
  if (!may_be_message_line(line)) return std::nullopt;
  simdjson::dom::element root;
  if (parse_mending_surrogates(reader.parser(), line, true, root)) return std::nullopt;
  auto type = text_member(root, "type");
  if (!type || *type != "message") return std::nullopt;
  simdjson::dom::element message;
  if (root.at_key("message").get(message) || !message.is_object()) return std::nullopt;
  return message;
}

// A reset archive belongs to the desktop chat when one of its first lines is a user turn
// sent by this application, which names itself in what it sends.
bool is_desktop_chat_archive(SessionLineReader& reader, const fs::path& p) {
  std::size_t examined = 0;
  bool found = false;
  bool text = reader.read(p, [&](std::string_view line) {
    ++examined;
    if (auto message = message_of(reader, line)) {
      std::string_view role;
      simdjson::dom::element content;
      if (!message->at_key("role").get_string().get(role) && role == "user" &&
          !message->at_key("content").get(content)) {
        std::string written = compact(simdjson_to_json(content));
        if (written.find("Tolva Desktop") != std::string::npos ||
            written.find("openclaw-control-ui") != std::string::npos)
          found = true;
      }
    }
    return !found && examined < kResetLinesExamined;
  });
  return text && found;
}

// The order key of a message: its `timestamp` when that is a non-negative integer, else 0.
std::uint64_t timestamp_key(simdjson::dom::element message) {
  simdjson::dom::element ts;
  if (message.at_key("timestamp").get(ts)) return 0;
  if (ts.type() == simdjson::dom::element_type::UINT64) return std::uint64_t(ts);
  if (ts.type() == simdjson::dom::element_type::INT64) {
    std::int64_t v = int64_t(ts);
    return v >= 0 ? static_cast<std::uint64_t>(v) : 0;
  }
  return 0;
}

// The newest `limit` messages by (timestamp, arrival), held as they come: memory follows the
// limit, not the files. The result is what a stable sort of every message by timestamp,
// cut to its last `limit`, would give.
class NewestMessages {
 public:
  explicit NewestMessages(std::size_t limit) : limit_(limit) {}

  // `file`: which of the files read it comes from. A message that one of the kept ones
  // from another file equals is that file's copy (the gateway leaves a backup beside a file
  // it repairs) and is not taken again; repeats within one file are the conversation's
  // own. Only kept messages are compared, so memory still follows the limit: a copy of one
  // that gave way can only take its place, never stand beside it.
  void offer(simdjson::dom::element message, std::size_t file) {
    if (limit_ == 0) {
      ++seen_;
      return;
    }
    Key key{timestamp_key(message), seq_++};
    const bool full = heap_.size() == limit_;
    if (full && !(heap_.front().key < key)) {
      ++seen_;
      return;
    }
    std::string id = identity(message);
    if (auto kept = kept_.find(id); kept != kept_.end() && kept->second.file != file) return;
    ++seen_;
    if (full) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      if (auto gone = kept_.find(heap_.back().identity); gone != kept_.end() && --gone->second.count == 0)
        kept_.erase(gone);
      heap_.pop_back();
    }
    auto& slot = kept_[id];
    if (slot.count++ == 0) slot.file = file;
    heap_.push_back({key, simdjson_to_json(message), std::move(id)});
    std::push_heap(heap_.begin(), heap_.end(), later);
  }
  std::size_t seen() const { return seen_; }
  Json take_sorted() {
    std::sort(heap_.begin(), heap_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    Json out = Json::array();
    for (auto& e : heap_) out.push_back(std::move(e.message));
    return out;
  }

 private:
  struct Key {
    std::uint64_t ts;
    std::uint64_t seq;
    bool operator<(const Key& o) const { return ts != o.ts ? ts < o.ts : seq < o.seq; }
  };
  struct Entry {
    Key key;
    Json message;
    std::string identity;
  };
  // How many kept messages share an identity, and the file they all come from.
  struct Kept {
    std::size_t file = 0;
    std::size_t count = 0;
  };
  // A min-heap: the oldest kept message on top, the first to give way.
  static bool later(const Entry& a, const Entry& b) { return b.key < a.key; }

  // Role, timestamp and content as compact texts; an absent member is the empty text,
  // which no JSON text is.
  static std::string identity(simdjson::dom::element message) {
    std::string key;
    for (const char* member : {"role", "timestamp", "content"}) {
      simdjson::dom::element v;
      if (!message.at_key(member).get(v)) key += simdjson::minify(v);
      key.push_back('\0');
    }
    return key;
  }

  std::size_t limit_;
  std::unordered_map<std::string, Kept> kept_;
  std::size_t seen_ = 0;
  std::uint64_t seq_ = 0;
  std::vector<Entry> heap_;
};

}  // namespace

Result<Json> archived_history_in(const fs::path& home, std::optional<std::uint32_t> limit) {
  const fs::path dir = home / ".openclaw" / "agents" / "main" / "sessions";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return no_messages();
  const std::size_t max_messages = limit.value_or(500);
  const auto ids = desktop_chat_ids(dir);

  fs::directory_iterator it(dir, ec);
  if (ec) return fail("read dir: " + os_error_text(ec.value()));
  SessionLineReader reader;
  struct Candidate {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Candidate> taken;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    if (!is_valid_utf8(name)) name.clear();
    bool take = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return name.starts_with(id); });
    if (!take && name.find(".reset.") != std::string::npos) take = is_desktop_chat_archive(reader, p);
    if (!take) continue;
    std::error_code tec;
    auto mtime = fs::last_write_time(p, tec);
    if (tec) mtime = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    taken.push_back({p, mtime});
  }
  std::stable_sort(taken.begin(), taken.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });

  // A file that is not valid UTF-8 does not count. That is checked on its own first, so
  // that nothing it offers ever has to be taken back and nothing beyond the newest
  // messages themselves is held. A file that turns bad between the check and the read
  // starts the collection again without it.
  std::vector<bool> dropped(taken.size(), false);
  for (;;) {
    NewestMessages newest(max_messages);
    bool again = false;
    std::size_t files_read = 0;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      // A file that does not count still takes its place among the ten.
      if (files_read++ == kMaxFilesRead) break;
      if (dropped[i]) continue;
      const fs::path& path = taken[i].path;
      if (!reader.read(path, [](std::string_view) { return false; })) {
        dropped[i] = true;
        continue;
      }
      bool text = reader.read(path, [&](std::string_view line) {
        if (auto message = message_of(reader, line)) {
          std::string_view role;
          if (!message->at_key("role").get_string().get(role) && (role == "user" || role == "assistant"))
            newest.offer(*message, i);
        }
        return true;
      });
      if (!text) {
        dropped[i] = true;
        again = true;
        break;
      }
      if (newest.seen() >= max_messages) break;
    }
    if (again) continue;
    if (newest.seen() == 0) return no_messages();
    return Json{{"archived", true}, {"messages", newest.take_sorted()}};
  }
}

Task<Result<Json>> load_archived_history(std::optional<std::uint32_t> limit) {
  auto home = home_dir();
  if (!home) co_return fail("cannot find HOME");
  // Up to ten whole files: read on the blocking pool, not on a scheduler thread.
  // A named job (the coroutine rule, core/async.hpp).
  auto job = [h = *home, limit] { return archived_history_in(h, limit); };
  co_return co_await run_blocking(std::move(job));
}

}  // namespace tolva
