#include "app/agent_commands.hpp"

#include "agent/channel_install.hpp"
#include "agent/skills.hpp"

namespace tolva {

namespace {

// Shared by both output readers of the child; a page that has gone just drops messages.
std::function<void(const OrderedJson&)> sink_of(OutputChannel channel) {
  return [channel = std::move(channel)](const OrderedJson& m) { channel.send(m); };
}

}  // namespace

Task<Result<void>> install_channel_command(std::string channel, OutputChannel on_event) {
  auto sink = sink_of(std::move(on_event));
  co_return co_await install_channel(std::move(channel), std::move(sink));
}

Task<Result<void>> install_clawhub_skill_command(std::string slug, OutputChannel on_event) {
  auto sink = sink_of(std::move(on_event));
  co_return co_await install_clawhub_skill(std::move(slug), std::move(sink));
}

}  // namespace tolva
