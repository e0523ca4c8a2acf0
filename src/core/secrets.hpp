#pragma once
// Secrets this process has seen (the gateway token, stored API keys), so that no log or
// standard-error line carries a literal copy, wherever in the line it appears: inside a
// gateway's own error text, as an object key, inside a URL. Standard-error lines go through
// core/diagnostics.hpp, which redacts them.

#include <string>
#include <string_view>

namespace tolva {

// Remembers `secret` for redaction; texts shorter than kMinSecretLength are ignored (they
// would redact ordinary words).
void remember_secret(std::string_view secret);
inline constexpr std::size_t kMinSecretLength = 8;

// `text` with every remembered secret replaced by "[redacted]".
std::string redact_known_secrets(std::string_view text);

}  // namespace tolva
