/*
 * Connects the shell to the application: it fills the shell's table of callbacks and turns a
 * page's call into the dispatcher's form.
 */
#include "app/app_hooks.hpp"

#include "app/command.hpp"
#include "app/setup.hpp"
#include "app/window_look.hpp"
#include "app/window_rules.hpp"

namespace tolva {

CommandCall command_call_from(Shell& app, PageInvoke inv) {
  CommandCall call;
  call.name = std::move(inv.name);
  call.args = std::move(inv.args);
  call.window = std::move(inv.window);
  call.app = &app;
  // A missing resolver and a refused value both give nullopt, which the channel's argument reader
  // reports as an error.
  call.channels = [channel = std::move(inv.channel)](const Json& v) -> std::optional<OutputChannel> {
    if (!channel) return std::nullopt;
    auto send = channel(v);
    if (!send) return std::nullopt;
    return OutputChannel(std::move(*send));
  };
  call.reply = make_reply(std::move(inv.resolve), std::move(inv.reject));
  return call;
}

bool dispatch_page_invoke(Shell& app, PageInvoke inv) {
  // The shell answers a name that is not ours itself.
  if (!find_command(inv.name)) return false;
  // The call is built only for a known name, because dropping an unused Reply would reject a call
  // the shell still has to answer.
  return dispatch_command(command_call_from(app, std::move(inv)));
}

ShellHooks app_shell_hooks() {
  ShellHooks hooks;
  hooks.setup = setup_app;
  hooks.window_event = handle_window_event;
  hooks.run_event = handle_run_event;
  hooks.command = dispatch_page_invoke;
  hooks.second_instance = handle_second_instance;
  hooks.window_look = window_look_for;
  return hooks;
}

}  // namespace tolva
