#include "core/error_summary.hpp"

#include <unordered_set>
#include <vector>

#include "core/secrets.hpp"
#include "core/text.hpp"

namespace tolva {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "2026-05-01T09:05:03.007+00:00 " and the like, as the gateway's logger begins a line.
std::string_view without_time_stamp(std::string_view line) {
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  if (line.size() <= shape.size()) return line;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == 'd' ? is_digit(line[i]) : line[i] == shape[i];
    if (!ok) return line;
  }
  const auto space = line.find(' ', shape.size());
  if (space == std::string_view::npos) return line;
  return trim_start(line.substr(space + 1));
}

bool is_frame(std::string_view line, std::string_view t) {
  const bool indented = !line.empty() && (line.front() == ' ' || line.front() == '\t');
  if (indented && t.starts_with("at ")) return true;
  // "... 2 lines matching cause stack trace ...", "... 4 more lines"
  return t.starts_with("...") && (t.ends_with("...") || t.ends_with("lines"));
}

bool is_closing(std::string_view t) { return t == "}" || t == "}," || t == "]" || t == "],"; }

// Filtered before the cut, which then leaves no part of a secret.
std::string bounded(std::string_view line) {
  if (line.size() <= kSummaryLineBytes) return std::string(line);
  bool cut = false;
  std::string head = filtered_head(line, kSummaryLineBytes - 3, &cut);
  return cut ? head + "…" : head;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(trim_end(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace

std::string error_summary(std::string_view output) {
  const auto lines = lines_of(output);
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  bool in_block = false;  // the properties after an error's frames, up to its closing brace
  bool started = false;   // a message line has been met
  for (std::string_view raw : lines) {
    if (kept.size() == kSummaryLines) break;
    if (in_block) {
      if (raw == "}") in_block = false;
      continue;
    }
    const std::string_view line = without_time_stamp(raw);
    const std::string_view t = trim_start(line);
    if (t.empty()) continue;
    if (is_frame(line, t)) {
      if (t.ends_with("{")) in_block = true;
      continue;
    }
    // Output cut in the middle of an error: what comes before its next message is the rest
    // of the one before.
    const bool indented = line.front() == ' ' || line.front() == '\t';
    if (!started && (indented || is_closing(t))) continue;
    if (!indented && is_closing(t)) continue;
    std::string_view message = line;
    if (!indented && message.ends_with(" {")) {
      message = trim_end(message.substr(0, message.size() - 2));
      in_block = true;
    }
    started = true;
    std::string text = bounded(message);
    if (!seen.insert(std::string(trim(message))).second) continue;
    kept.push_back(std::move(text));
  }
  if (!kept.empty()) return joined(kept);
  for (std::string_view raw : lines) {
    if (kept.size() == kSummaryLines) break;
    if (!trim(raw).empty()) kept.push_back(bounded(raw));
  }
  return joined(kept);
}

}  // namespace tolva
