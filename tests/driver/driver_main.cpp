// tolva-driver: the real dispatcher and setup over the headless shell, driven by JSON
// lines on standard input. Its line format is what every integration test speaks:
//   in:  {"id":N,"cmd":"name","args":{...},"window":"main"}   a command call
//        {"id":N,"trigger":"shortcut"|"tray-menu"|...,...}      simulated input
//        {"id":N,"query":"shell"}                               the headless shell's state
//   out: {"id":N,"ok":true,"value":...} / {"id":N,"ok":false,"error":"..."}
//        {"event":"name","payload":...}  and  {"channel":K,"message":...}
// A built-in command ("plugin:app|version", "plugin:updater|check", ...) goes through the
// page bridge's grant check as a page of the window its line names.
// At the end of input it waits for every outstanding reply, then exits 0.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/command.hpp"
#include "driver_hooks.hpp"
#include "app/setup.hpp"
#include "core/json.hpp"
#include "core/diagnostics.hpp"
#include "core/process.hpp"
#include "headless_shell.hpp"
#include "local/document_secrets.hpp"

using namespace tolva;

namespace {

std::mutex out_mu;
std::mutex pending_mu;
std::condition_variable pending_cv;
int pending = 0;

// The driver's page bridge and the line ids of its calls in flight (bridge id → line id).
std::unique_ptr<PageBridge> bridge;
std::mutex bridge_mu;
std::map<std::uint64_t, std::optional<std::string>> bridge_calls;
std::uint64_t next_bridge_id = 1;

void write_line(const OrderedJson& j) {
  std::string line = compact(j);
  line.push_back('\n');
  std::lock_guard lk(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// {"event":name,"payload":...} written straight from the payload, without building the
// line as a tree first; the payload's text is taken as given when there is one.
void put_event_line(std::string& line, const std::string& name, const OrderedJson& payload,
                    std::string_view payload_text = {}) {
  line += "{\"event\":";
  // Event names are checked ASCII names; the payload's text is compact() output.
  append_json_string(line, name);
  line += ",\"payload\":";
  if (payload_text.empty())
    line += compact(payload);
  else
    line += payload_text;
  line += "}\n";
}

std::string event_line(const std::string& name, const OrderedJson& payload) {
  std::string line;
  put_event_line(line, name, payload);
  return line;
}

// An event of a burst: it goes out with the stream's next flush, which the end of the
// burst (or any other line) makes.
void write_held_event(const std::string& name, const OrderedJson& payload, std::string_view payload_text) {
  thread_local std::string line;
  line.clear();
  put_event_line(line, name, payload, payload_text);
  std::lock_guard lk(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void flush_out() {
  std::lock_guard lk(out_mu);
  std::fflush(stdout);
}

// The program's one way out. It is not taken under out_mu: the held events' flusher takes
// that lock itself. No line is cut in half by it all the same, since each goes out in one
// fwrite and the last flush waits on the stream's own lock.
[[noreturn]] void quick_exit_flushed(int code) { end_process(code); }

void begin_pending() {
  std::lock_guard lk(pending_mu);
  ++pending;
}

void end_pending() {
  {
    std::lock_guard lk(pending_mu);
    --pending;
  }
  pending_cv.notify_all();
}

// A reply's id is the id's own text from the input line, so that any id (a 30-digit
// number, 1.50, a string with escapes) comes back exactly as it was sent.
void write_reply(const std::string& id_text, OrderedJson rest) {
  std::string body = compact(rest);
  std::string line = "{\"id\":" + id_text + "," + body.substr(1);
  line.push_back('\n');
  std::lock_guard lk(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void reply_ok(const std::string& id, OrderedJson value) {
  OrderedJson out;
  out["ok"] = true;
  out["value"] = std::move(value);
  write_reply(id, std::move(out));
  end_pending();
}

void reply_err(const std::string& id, const std::string& error) {
  OrderedJson out;
  out["ok"] = false;
  out["error"] = error;
  write_reply(id, std::move(out));
  end_pending();
}

// The end of the JSON value that starts at `i` in a valid JSON text.
std::size_t value_end(std::string_view s, std::size_t i) {
  if (s[i] == '"') {
    for (++i; i < s.size() && s[i] != '"'; ++i)
      if (s[i] == '\\') ++i;
    return i + 1;
  }
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        i = value_end(s, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return i;
  }
  while (i < s.size() && std::strchr(" \t\r\n,}]", s[i]) == nullptr) ++i;
  return i;
}

// The text of the top-level object's last "id" member in a line already known to be a
// valid JSON object; empty when it has none.
std::string raw_id_text(std::string_view s) {
  auto ws = [&](std::size_t i) {
    while (i < s.size() && std::strchr(" \t\r\n", s[i])) ++i;
    return i;
  };
  std::string found;
  std::size_t i = ws(0) + 1;  // past '{'
  for (;;) {
    i = ws(i);
    if (i >= s.size() || s[i] != '"') break;
    std::size_t key_end = value_end(s, i);
    auto key = parse_json(s.substr(i, key_end - i));
    i = ws(key_end) + 1;  // past ':'
    i = ws(i);
    std::size_t end = value_end(s, i);
    if (key && *key == "id") found = std::string(s.substr(i, end - i));
    i = ws(end);
    if (i >= s.size() || s[i] != ',') break;
    ++i;
  }
  return found;
}

ChannelResolver channel_resolver() {
  return [](const Json& v) -> std::optional<OutputChannel> {
    if (!v.is_object() || v.size() != 1) return std::nullopt;
    auto it = v.find("__channel");
    if (it == v.end() || !it->is_number_integer()) return std::nullopt;
    Json key = *it;
    return OutputChannel([key](const OrderedJson& message) {
      OrderedJson out;
      out["channel"] = key;
      out["message"] = message;
      write_line(out);
    });
  };
}

// What the bridge sends a page, turned into the driver's output lines.
void bridge_deliver(const std::string&, const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return;
  const Json& m = *parsed;
  auto kind = m.value("kind", std::string());
  if (kind == "channel") {
    OrderedJson out;
    out["channel"] = m.at("channel");
    out["message"] = OrderedJson::parse(m.at("message").dump());
    write_line(out);
    return;
  }
  if (kind != "reply") return;
  std::optional<std::string> id;
  {
    std::lock_guard lk(bridge_mu);
    auto it = bridge_calls.find(m.value("id", std::uint64_t(0)));
    if (it == bridge_calls.end()) return;
    id = it->second;
    bridge_calls.erase(it);
  }
  if (!id) return;  // a line without an id gets no reply
  if (m.value("ok", false))
    reply_ok(*id, OrderedJson::parse(m.value("value", Json(nullptr)).dump()));
  else
    reply_err(*id, m.value("error", std::string()));
}

void call_builtin(HeadlessShell& shell, bool has_id, const std::string& id, const std::string& name, const Json& msg) {
  std::uint64_t bridge_id;
  {
    std::lock_guard lk(bridge_mu);
    bridge_id = next_bridge_id++;
    bridge_calls[bridge_id] = has_id ? std::optional<std::string>(id) : std::nullopt;
  }
  Json invoke{{"kind", "invoke"}, {"id", bridge_id}, {"cmd", name}, {"args", msg.value("args", Json::object())}};
  std::string window = msg.value("window", std::string("main"));
  shell.run_on_main([window, text = invoke.dump()] { bridge->on_page_message(window, text); });
}
void handle_message(HeadlessShell& shell, const Json& msg, bool has_id, const std::string& id);

void handle_line(HeadlessShell& shell, const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) {
    OrderedJson out;
    out["error"] = "bad input line: " + (parsed ? std::string("not an object") : parsed.error());
    write_line(out);
    return;
  }
  Json msg = std::move(*parsed);
  auto id_it = msg.find("id");
  bool has_id = id_it != msg.end() && !id_it->is_null();
  const std::string id = has_id ? raw_id_text(line) : std::string();
  if (has_id) begin_pending();
  try {
    handle_message(shell, msg, has_id, id);
  } catch (const std::exception& e) {
    // One bad line must not end the driver and lose the calls after it.
    if (has_id) reply_err(id, std::string("bad input line: ") + e.what());
  }
}

void handle_message(HeadlessShell& shell, const Json& msg, bool has_id, const std::string& id) {
  auto answer_err = [&](const std::string& e) {
    if (has_id) reply_err(id, e);
  };

  if (auto cmd = msg.find("cmd"); cmd != msg.end()) {
    if (!cmd->is_string()) return answer_err("cmd must be a string");
    if (cmd->get<std::string>().starts_with("plugin:"))
      return call_builtin(shell, has_id, id, cmd->get<std::string>(), msg);
    CommandCall call;
    call.name = cmd->get<std::string>();
    if (auto a = msg.find("args"); a != msg.end()) {
      if (!a->is_object()) return answer_err("args must be an object");
      call.args = *a;
    }
    if (auto w = msg.find("window"); w != msg.end()) {
      if (!w->is_string()) return answer_err("window must be a string");
      call.window = w->get<std::string>();
    }
    call.app = &shell;
    call.channels = channel_resolver();
    call.reply = make_reply(
        [id, has_id](OrderedJson v) {
          if (has_id) reply_ok(id, std::move(v));
        },
        [id, has_id](std::string e) {
          if (has_id) reply_err(id, e);
        });
    // The dispatcher runs on the main thread, as it does under a real shell.
    shell.run_on_main([call = std::move(call)]() mutable { dispatch_command(std::move(call)); });
    return;
  }
  if (auto trig = msg.find("trigger"); trig != msg.end()) {
    if (!trig->is_string()) return answer_err("trigger must be a string");
    auto r = run_driver_trigger(shell, trig->get<std::string>(), msg);
    // A trigger's effects run on the main thread; they are done before its reply.
    shell.drain();
    if (!has_id) return;
    if (r)
      reply_ok(id, nullptr);
    else
      reply_err(id, r.error());
    return;
  }
  if (auto q = msg.find("query"); q != msg.end()) {
    shell.drain();
    if (*q == "shell") {
      if (has_id) reply_ok(id, OrderedJson(shell.state()));
      return;
    }
    return answer_err("unknown query");
  }
  answer_err("line has neither cmd, trigger nor query");
}

}  // namespace

int main(int argc, char** argv) {
  // As the application does at its start, whatever the test's launcher left.
  reset_inherited_signal_settings();
  // Whole blocks to the pipe between flushes, before anything is written.
  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  bool run_setup = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-setup") == 0) {
      run_setup = false;
    } else {
      std::fprintf(stderr, "usage: tolva-driver [--no-setup]\n");
      return 2;
    }
  }

  watch_document_secrets();
  HeadlessShell shell(driver_windows());
  shell.set_page_event_sink([](const std::string& name, const OrderedJson& payload) {
    std::string line = event_line(name, payload);
    std::lock_guard lk(out_mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  shell.set_page_batching(write_held_event, flush_out);

  bridge = make_driver_bridge(shell, bridge_deliver);

  if (run_setup) {
    auto r = query_on_main(shell, [&] { return setup_app(shell); });
    if (!r) {
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
      return 1;
    }
  }

  // The application's own exit (the tray's quit item) ends the driver with that code once
  // the replies already under way are out.
  std::thread([&shell] {
    int code = shell.wait_for_exit();
    {
      std::unique_lock lk(pending_mu);
      pending_cv.wait_for(lk, std::chrono::seconds(2), [] { return pending == 0; });
    }
    quick_exit_flushed(code);
  }).detach();

  std::string line;
  while (std::getline(std::cin, line)) handle_line(shell, line);

  {
    std::unique_lock lk(pending_mu);
    pending_cv.wait(lk, [] { return pending == 0; });
  }
  // Background tasks (the connect loop, uploaders) may still run; they do not hold the
  // driver open once every call has its reply.
  quick_exit_flushed(0);
}
