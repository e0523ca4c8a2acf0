/*
 * Finds out who listens on a loopback port by reading /proc, and can ask that listener for its
 * health over HTTP. loopback_listeners gives the owner and inode of each matching socket,
 * listener_pids turns inodes into processes, and listener_is_our_gateway joins both with a check
 * of the process itself. Each call takes a new snapshot, so a socket or process may be gone by the
 * time the result is used.
 */
#include "gateway/port_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "core/files.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "gateway/gateway_process.hpp"

namespace tolva {

namespace fs = std::filesystem;

namespace {

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

std::vector<LoopbackListener> loopback_listeners(std::uint16_t port) {
  // The kernel prints each 32-bit word of an address in host byte order.
  const std::uint32_t lo = htonl(INADDR_LOOPBACK);
  const std::vector<std::string> v4 = {hex32(lo), hex32(0)};
  const std::uint32_t ffff = htonl(0x0000ffffu);
  const std::vector<std::string> v6 = {hex32(0) + hex32(0) + hex32(0) + hex32(0),
                                       hex32(0) + hex32(0) + hex32(ffff) + hex32(lo)};
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", port);

  std::vector<LoopbackListener> found;
  for (auto [file, addrs] : {std::pair{"/proc/net/tcp", &v4}, std::pair{"/proc/net/tcp6", &v6}}) {
    // A table that cannot be opened, such as tcp6 on a kernel without IPv6, yields no lines and
    // adds nothing.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string sl, local, remote, st, queues, timer, retr;
      unsigned long uid = 0, timeout = 0, inode = 0;
      if (!(fields >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
      if (st != "0A") continue;  // LISTEN
      auto colon = local.find(':');
      // Compared as text, so padding and capital letters must match the kernel's: port 80 is 0050
      // and 8080 is 1F90.
      if (colon == std::string::npos || local.substr(colon + 1) != port_hex) continue;
      const std::string addr = local.substr(0, colon);
      if (std::find(addrs->begin(), addrs->end(), addr) == addrs->end()) continue;
      found.push_back({uid, inode});
    }
  }
  return found;
}

bool loopback_listener_is_ours(std::uint16_t port) {
  auto listeners = loopback_listeners(port);
  // Needed because all_of is true for an empty list, and a free port is not ours.
  if (listeners.empty()) return false;
  const unsigned long me = ::getuid();
  return std::all_of(listeners.begin(), listeners.end(), [&](const LoopbackListener& l) { return l.uid == me; });
}

std::vector<pid_t> listener_pids(const std::vector<LoopbackListener>& listeners) {
  std::vector<std::string> wanted;
  for (const auto& l : listeners) wanted.push_back("socket:[" + std::to_string(l.inode) + "]");
  std::vector<pid_t> pids;
  std::error_code ec;
  for (fs::directory_iterator procs("/proc", ec), end; !ec && procs != end; procs.increment(ec)) {
    const std::string name = procs->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // A fresh error code per process: a descriptor folder that may not be read skips that process
    // and does not end the outer walk.
    std::error_code fd_ec;
    for (fs::directory_iterator fds(procs->path() / "fd", fd_ec), fd_end; !fd_ec && fds != fd_end;
         fds.increment(fd_ec)) {
      std::error_code link_ec;
      auto target = fs::read_symlink(fds->path(), link_ec);
      if (link_ec) continue;
      if (std::find(wanted.begin(), wanted.end(), target.string()) != wanted.end()) {
        pids.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return pids;
}

bool listener_is_our_gateway(std::uint16_t port, const fs::path& gateway_script, const fs::path& legacy_script) {
  auto listeners = loopback_listeners(port);
  if (listeners.empty()) return false;
  const unsigned long me = ::getuid();
  for (const auto& l : listeners) {
    if (l.uid != me) return false;
  }
  // A socket of another user has already ended the check above. If no holding process can be read,
  // pids is empty and the answer is false.
  const auto pids = listener_pids(listeners);
  return std::any_of(pids.begin(), pids.end(),
                     [&](pid_t pid) { return is_our_gateway_process(pid, gateway_script, legacy_script); });
}

Task<HealthAnswer> probe_health(std::uint16_t port, std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.method = "GET";
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  req.timeout = timeout;
  auto r = co_await http_request(std::move(req));
  // check_port_owner asks again just on Silent, while Other ends its check at once, so a request
  // that got no answer must not be reported as Other.
  if (!r) co_return HealthAnswer::Silent;
  if (!r->is_success()) co_return HealthAnswer::Other;
  // Matched as text, not parsed: any gateway version words its health answer its own way.
  const auto& body = r->body;
  const bool words = body.find("\"ok\"") != std::string::npos && body.find("\"status\"") != std::string::npos;
  co_return words ? HealthAnswer::Gateway : HealthAnswer::Other;
}

}  // namespace tolva
