#pragma once
// The agent features' commands that stream over the page's output channel, as the command
// table binds them: the channel becomes the body's message sink.

#include <string>

#include "app/command.hpp"
#include "core/async.hpp"
#include "core/result.hpp"

namespace tolva {

Task<Result<void>> install_channel_command(std::string channel, OutputChannel on_event);
Task<Result<void>> install_clawhub_skill_command(std::string slug, OutputChannel on_event);

}  // namespace tolva
