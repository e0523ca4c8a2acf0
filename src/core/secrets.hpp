#pragma once
// The one filter every text passes on its way out of the process, to a page, a log file or
// standard error. It takes out every secret known at that moment (the gateway token, the
// API keys and tokens of the gateway's documents as they stand on disk, the hub token,
// whatever else was seen), in any form a program may have written it in (as it is,
// percent-encoded, JSON-escaped), the values of credential headers whatever they hold, and
// the control bytes that would drive a terminal or break a page's text.
//
// Secrets come from two places: those remembered as the program meets them, and the
// sources a layer above registers (the gateway's documents are read where they live, as
// they stand when a text is filtered, not as some earlier read left them).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tolva {

// Texts shorter than this are not taken for secrets (they would redact ordinary words).
inline constexpr std::size_t kMinSecretLength = 8;
// What stands where a secret or a credential header's value was.
inline constexpr std::string_view kRedacted = "[redacted]";

// Remembers `secret` for the filter (shorter ones are ignored).
void remember_secret(std::string_view secret);

// A source of secrets asked at every filtering: it gives its current list, the same
// pointer as long as nothing changed (the filter's prepared search is kept while every
// source answers with the pointer it gave last time). Called from any thread.
using SecretList = std::shared_ptr<const std::vector<std::string>>;
using SecretSource = std::function<SecretList()>;
// Sources are kept for the life of the process; a second one under the same name
// replaces the first.
void register_secret_source(std::string_view name, SecretSource source);

// A member name whose value is a credential: "auth", "authorization", and any that
// mentions a token, a secret, a password or an API key.
bool is_secret_name(std::string_view key);

// `text` fit to leave the process: every known secret, in each of its written forms, and
// every credential header's value replaced by "[redacted]"; control bytes (C0 but tab and
// line feed, DEL, C1, terminal escape sequences, NUL) dropped, a carriage return alone made
// a line feed, and bytes that are not UTF-8 replaced by U+FFFD.
std::string filter_outgoing(std::string_view text);

// The filtered text's first `max_bytes` bytes at most, cut on a character; the cut
// leaves no part of a secret, even of one that only began before it. Gives whether it
// was cut in `cut`, when given.
std::string filtered_head(std::string_view text, std::size_t max_bytes, bool* cut = nullptr);

// As filter_outgoing, for a text that was cut from something longer at its start: a part
// of a secret it begins with goes too.
std::string filter_outgoing_cut_start(std::string_view text);

// Every string of `value` (member names too) filtered; false when nothing needed to be,
// and then `value` is untouched. The filter works on the strings, never on the JSON text,
// so no payload's structure can change.
bool filter_outgoing_json(OrderedJson& value);
// Whether filter_outgoing_json would change `value` (no copy is made to find out).
bool outgoing_json_needs_filter(const OrderedJson& value);

}  // namespace tolva
