/*
 * Runs a Node child that plays the gateway and talks to it through files and a socket. The
 * constructor writes the script and an empty log to a private folder, starts the child with both
 * paths in its environment, and keeps the port the start reports. The query and wait methods
 * re-read the log from disk on each look, while push and close_all go the other way, as HTTP posts
 * to that port. The folder has to outlast the child, so teardown stops the child first.
 */
#include "fake_gateway.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "gateway_layout.hpp"
#include "test_files.hpp"

namespace tolva {

std::filesystem::path FakeGateway::script_file() {
  return std::filesystem::path(TOLVA_TEST_SUPPORT_DIR) / "fake_gateway.mjs";
}

FakeGateway::FakeGateway(const Json& script, int port) : dir_(test::make_private_dir("tolva-fake-gateway")) {
  const auto script_json = dir_ / "script.json";
  const auto log = dir_ / "log.jsonl";
  const auto err = dir_ / "stderr.txt";
  test::write_or_throw(script_json, script.dump());
  test::write_or_throw(log, "");

  try {
    port_ = server_.start({"node", script_file().string(), "gateway", "--port", std::to_string(port),
                           "--exit-on-stdin-close"},
                          {{"FAKE_GATEWAY_SCRIPT", script_json.string()}, {"FAKE_GATEWAY_LOG", log.string()}}, err,
                          "fake gateway did not start: ");
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the folder is removed here.
    // The error_code overload keeps a failed removal from replacing the exception being rethrown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw;
  }
}

FakeGateway::~FakeGateway() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void FakeGateway::stop() { server_.stop(); }

// A line being written right now may be incomplete: it is left out, and read on the next call.
std::vector<Json> FakeGateway::log() const { return test::read_json_lines(dir_ / "log.jsonl"); }

std::vector<Json> FakeGateway::received(const std::string& method) const {
  std::vector<Json> out;
  for (auto& l : log()) {
    if (l.value("kind", "") != "in" || !l.contains("json")) continue;
    const Json& j = l["json"];
    // value() throws on anything but an object, hence the is_object test first. A frame without a
    // method yields null, which equals no string, so it never matches a named method.
    if (!method.empty() && !(j.is_object() && j.value("method", Json()) == method)) continue;
    out.push_back(j);
  }
  return out;
}

bool FakeGateway::wait_for(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto& l : log()) {
      if (pred(l)) return true;
    }
    // Checked after a full pass, so even a zero timeout looks at the log once. Lines logged before
    // the call count too.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Json FakeGateway::wait_for_request(const std::string& method, std::chrono::milliseconds timeout) const {
  Json found;
  wait_for(
      [&](const Json& l) {
        if (l.value("kind", "") != "in" || !l.contains("json")) return false;
        const Json& j = l["json"];
        if (j.is_object() && j.value("method", Json()) == method) {
          // Copied out, because the parsed log belongs to wait_for and is gone when it returns; on
          // a timeout this stays null.
          found = j;
          return true;
        }
        return false;
      },
      timeout);
  return found;
}

// A plain HTTP/1.0 exchange over a socket: the helper must not depend on the client under
// test.
std::string FakeGateway::post(const std::string& path, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reach the fake gateway");
  }
  std::string req = "POST " + path +
                    " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t off = 0;
  while (off < req.size()) {
    // A socket may take only part of the request, so the next write resumes at what is left.
    ssize_t n = ::write(fd, req.data() + off, req.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  std::string resp;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // HTTP/1.0 without keep-alive: the server closing the connection marks the end of the
    // response.
    if (n <= 0) break;
    resp.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The blank line ends the headers. In "HTTP/1.0 200 OK\r\n\r\n{}" it is found at 15 and the body
  // starts at 19.
  auto pos = resp.find("\r\n\r\n");
  return pos == std::string::npos ? std::string() : resp.substr(pos + 4);
}

int FakeGateway::push(const Json& actions) {
  // An empty or malformed body parses to a discarded value instead of throwing, and so counts as 0
  // connections.
  auto j = Json::parse(post("/__fake/push", actions.dump()), nullptr, false);
  return j.is_object() ? j.value("connections", 0) : 0;
}

int FakeGateway::close_all(int code) {
  auto j = Json::parse(post("/__fake/close", Json{{"code", code}}.dump()), nullptr, false);
  return j.is_object() ? j.value("connections", 0) : 0;
}

GatewayPortLock::GatewayPortLock(int port) {
  std::string path = "/tmp/tolva-test-port-" + std::to_string(port) + ".lock";
  // Close-on-exec matters here: a child that inherited the descriptor would share the lock and
  // could keep it held after this object is gone.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  // Blocks until the current holder lets go; a signal that interrupts the wait just starts it
  // again.
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

GatewayPortLock::~GatewayPortLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

}  // namespace tolva
