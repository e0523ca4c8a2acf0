#pragma once
// The "install-progress" event every install step reports through.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/event_table.hpp"
#include "core/events.hpp"
#include "core/json.hpp"

namespace tolva {

// The payload of "install-progress" (kEventInstallProgress), written in this field order, the
// one the event table gives the pages.
struct InstallProgress {
  std::string stage;  // resolving, downloading, extracting, verifying, done, error
  std::uint8_t percent = 0;
  std::string message;
};
void to_json(OrderedJson& j, const InstallProgress& p);

// Sends one InstallProgress to every window; a failed send is ignored.
void emit_install_progress(EventSink& events, std::string_view stage, std::uint8_t percent, std::string_view message);

}  // namespace tolva
