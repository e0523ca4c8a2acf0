/*
 * Runs the gateway installer with the application's own resource folder, treating an absent force
 * flag as false.
 */
#include "app/install_commands.hpp"

#include "install/install_pipeline.hpp"
#include "install/install_sources.hpp"

namespace tolva {

Task<Result<void>> install_openclaw_command(CommandContext ctx, std::optional<bool> force) {
  InstallOptions opts;
  opts.resource_dir = application_resource_dir();
  // ctx was taken by value, so ctx.app is still reachable after the task suspends.
  co_return co_await install_openclaw(ctx.app, std::move(opts), force.value_or(false));
}

}  // namespace tolva
