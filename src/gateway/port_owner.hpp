#pragma once
// Who listens on a loopback port: the kernel's socket tables and the processes holding
// those sockets, and the decision whether that listener is the gateway. Nothing foreign is
// ever stopped or sent a token, so the decision errs towards "another program"; but a
// gateway that has just started listening can take over a second to answer its first
// request, and that must not make it a stranger.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"

namespace tolva {

struct LoopbackListener {
  unsigned long uid = 0;
  unsigned long inode = 0;
};

// Every listening TCP socket that can take a connection to 127.0.0.1:port (bound to the
// loopback address or to any address, over IPv4 or IPv6), by /proc/net/tcp and tcp6.
std::vector<LoopbackListener> loopback_listeners(std::uint16_t port);

// True when there is at least one such socket and all of them belong to this user.
bool loopback_listener_is_ours(std::uint16_t port);

// The processes (of those whose descriptors this user may read) holding one of the
// sockets.
std::vector<pid_t> listener_pids(const std::vector<LoopbackListener>& listeners);

// True when the port's listener is the gateway by its process: every listening socket
// belongs to this user, and a process holding one is our gateway (gateway_process.hpp).
bool listener_is_our_gateway(std::uint16_t port, const std::filesystem::path& gateway_script,
                             const std::filesystem::path& legacy_script);

// What one GET /health said.
enum class HealthAnswer {
  Gateway,  // 2xx and the body names "ok" and "status"
  Other,    // an answer that is not the gateway's
  Silent,   // no answer within the limit (refused, reset, timed out)
};
Task<HealthAnswer> probe_health(std::uint16_t port, std::chrono::milliseconds timeout);

// The bounded wait for a listener that accepts but answers slowly: each probe gets
// `probe_timeout`; silence is asked again every `step` until `budget` is spent.
struct OwnerCheckBudget {
  std::chrono::milliseconds probe_timeout{800};
  std::chrono::milliseconds budget{3000};
  std::chrono::milliseconds step{200};
};

}  // namespace tolva
