#pragma once
// Binding a messaging channel by running that channel's own installer through npx, with
// every output line cleaned of terminal codes and streamed to the page as it arrives.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/npx_children.hpp"
#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

struct ChannelInstallLine {
  std::string line;
  std::optional<std::string> qr_url;
};
void to_json(OrderedJson& j, const ChannelInstallLine& l);

// Where the messages of one run go (the page's output channel).
using InstallMessageSink = std::function<void(const OrderedJson&)>;

// The three arguments after npx for "feishu" and "wechat"; nothing for any other text.
std::optional<std::vector<std::string>> channel_installer_args(std::string_view channel);

// CSI and OSC sequences and two-byte escapes removed; everything else (QR blocks too) kept.
std::string strip_terminal_escapes(std::string_view line);
// From the first "https://" up to white space, a quote, ")" or "]".
std::optional<std::string> first_https_link(std::string_view line);
// The message one raw output line becomes; nothing for a blank line or a lone echoed "y".
// Bytes that are not UTF-8 are replaced, so a stray byte costs one character, not the
// rest of the stream.
std::optional<ChannelInstallLine> channel_install_line(std::string_view raw);
void handle_channel_install_line(const InstallMessageSink& sink, std::string_view raw);

// The installer's PATH: ~/.tolva/bin, /opt/homebrew/bin and /usr/local/bin put in front,
// each unless the old PATH text already contains it somewhere.
std::string channel_installer_path(std::string_view path, std::string_view tolva_bin);

// One channel installation runs at a time. What ends a running one early, and the error
// its install_channel then answers with.
enum class ChannelInstallEnd { Superseded, Reset };
inline constexpr const char* kInstallSupersededText = "安装已中止：已开始新的通道安装";
inline constexpr const char* kInstallResetText = "安装已中止：通道安装已重置";
// Kills the running installer's process group (when one runs) and waits, a few seconds at
// most, until its install_channel has let go of it.
Task<void> end_running_channel_install(ChannelInstallEnd why);

Task<Result<void>> install_channel_via(NpxSetup setup, std::string channel, InstallMessageSink sink);
Task<Result<void>> install_channel(std::string channel, InstallMessageSink sink);

}  // namespace tolva
