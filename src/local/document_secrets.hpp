#pragma once
// The secrets of the gateway's documents as they stand on disk, for the outgoing filter
// (core/secrets.hpp): the gateway token and every key, token, secret and password of
// ~/.openclaw/openclaw.json (or the file OPENCLAW_CONFIG_PATH names) and of every
// ~/.openclaw/agents/*/agent/auth-profiles.json, and the hub token of ~/.tolva/tolva.json.
// A document another program changed counts from the next filtered text on, whether or not
// this program has read it since.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// Registers the documents with the filter. Called once at start, before the first line is
// written; a second call changes nothing.
void watch_document_secrets();

// The credential values of one document's text, read as the gateway reads it (JSON5); a
// text that does not parse still gives the quoted values under credential names.
std::vector<std::string> document_secrets(std::string_view text);

}  // namespace tolva
