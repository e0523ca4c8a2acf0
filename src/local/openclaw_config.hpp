#pragma once
// The gateway's own documents on this machine: ~/.openclaw/openclaw.json (its
// configuration) and the agents' auth-profiles.json (their credentials). Tolva reads them
// in several places and edits them in a few; every editor goes through here, so there is
// one lock across read, change and write, one atomic writer, and one rule for a file that
// cannot be read: it belongs to the user and is never overwritten. Every reader parses them
// as the gateway does, as JSON5 (comments, trailing commas, unquoted names...), so that a
// file the gateway runs with is a file Tolva reads.

#include <filesystem>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/shape.hpp"

namespace tolva {

namespace fs = std::filesystem;

// ~/.openclaw; nothing without a home folder.
std::optional<fs::path> openclaw_home();
// ~/.openclaw/openclaw.json; nothing without a home folder.
std::optional<fs::path> openclaw_config_file();

// A text of either document as the gateway reads it: JSON5, of which JSON is a part. The
// error names the line and column.
Result<Json> parse_openclaw_text(std::string_view text);

// Held by every writer of either document across its read, change and write.
std::recursive_mutex& openclaw_docs_lock();

// The document as an object: a missing file is an empty object; a file that cannot be
// read, does not parse or is not an object is an error (kind Io or Parse) naming the file.
Result<Json> read_openclaw_document(const fs::path& path);

// Before a document is rewritten as JSON: when the file's text is JSON5 beyond JSON (its
// comments would go), it is kept beside the file, as the gateway's own editor keeps a
// backup, in <file>.json5.bak (or .json5.1.bak, .json5.2.bak... when that name is taken:
// no copy is ever overwritten, and a name that is a link or not a regular file is never
// followed nor taken for a copy), and a warning names the copy. Gives the copy's path, or
// nothing when the file is missing or plain JSON. Called under openclaw_docs_lock().
Result<std::optional<fs::path>> keep_json5_original(const fs::path& path);

// `bytes` over the document, written atomically (an existing file keeps its mode, a new one
// is 0600), after keep_json5_original(); a copy that this rewrite made is then told to the
// user (below). The error is the keeping's text, or the operating system's for the write.
// Called under openclaw_docs_lock().
Result<void> write_openclaw_text(const fs::path& path, std::string_view bytes);

// A document Tolva rewrote as JSON, and where its JSON5 text was kept: the user hears of it
// once, in the panel, which may not be loaded yet when a start rewrites the file.
struct Json5CopyNotice {
  std::string file;
  std::string copy;
};
void to_json(OrderedJson& j, const Json5CopyNotice& n);
template <>
struct Shape<Json5CopyNotice> {
  static Json describe(ShapeBook& b) {
    return b.record("Json5CopyNotice", {field<std::string>("file"), field<std::string>("copy")});
  }
};
// The notices not yet taken, oldest first; taking them clears them (the panel's command).
Result<std::vector<Json5CopyNotice>> take_json5_copy_notices();
// Hears each notice as it is recorded, on the writer's thread, after it is pending; the id
// removes the listener.
std::uint64_t listen_json5_copy_notices(std::function<void(const Json5CopyNotice&)> fn);
void unlisten_json5_copy_notices(std::uint64_t id);

// Pretty JSON (followed by a line feed when `final_line_feed`: the editors of models and
// credentials end the file with one, the launch repair does not), written atomically: an
// existing file keeps its mode, a new one is 0600 in a folder created 0700 (the documents
// hold the gateway token and API keys). A JSON5 original is kept first (above).
Result<void> write_openclaw_document(const fs::path& path, const Json& doc, bool final_line_feed);

// Under the lock: reads the document (as above), lets `edit` change it, and writes it back
// when `edit` returns true. A document that cannot be read is left as it is and its error
// returned.
Result<void> edit_openclaw_document(const fs::path& path, bool final_line_feed,
                                    const std::function<bool(Json& doc)>& edit);

// gateway.auth.token of openclaw.json; nothing when the file, the member or the text is
// missing, unreadable or empty.
std::optional<std::string> read_gateway_token();
// The same, telling a document that cannot be read or parsed (its error, kind Io or Parse)
// from one without a token (nothing).
Result<std::optional<std::string>> read_gateway_token_checked();

}  // namespace tolva
