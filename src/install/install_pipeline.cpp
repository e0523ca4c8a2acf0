#include "install/install_pipeline.hpp"

#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>

#include "core/beneath.hpp"
#include "core/diagnostics.hpp"
#include "core/files.hpp"
#include "core/held_temp_dir.hpp"
#include "core/http.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/version_text.hpp"
#include "gateway/gateway_status.hpp"
#include "gateway/node_layout.hpp"
#include "gateway/gateway_process.hpp"
#include "gateway/process_control.hpp"
#include "install/file_digest.hpp"
#include "install/default_config.hpp"
#include "install/download.hpp"
#include "install/install_progress.hpp"
#include "install/install_temp_dir.hpp"
#include "install/iso_timestamp.hpp"
#include "install/md5_marker.hpp"
#include "install/platform_names.hpp"
#include "install/profile_path.hpp"
#include "install/install_sources.hpp"
#include "install/package_swap.hpp"
#include "install/package_unpack.hpp"
#include "install/versions.hpp"
#include "local/paths.hpp"
#include "local/tolva_config.hpp"

namespace tolva {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

void log_line(const std::string& line) { write_stderr_line(line); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

void replace_all(std::string& text, std::string_view from) {
  for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.erase(at, from.size());
}

TryLock& install_lock() {
  static TryLock lock;
  return lock;
}

// Which folder the free-space test measures: ~/.tolva, else its parent.
Result<std::uint64_t> measure_free_space(const InstallOptions& o, const fs::path& tolva) {
  fs::path dir;
  if (path_exists(tolva))
    dir = tolva;
  else if (path_exists(tolva.parent_path()))
    dir = tolva.parent_path();
  else
    return fail("path does not exist");
  return o.free_space(dir);
}

// The downloaded package against the digest its storage states, where it states one.
Result<void> check_package_md5(const fs::path& file, const std::optional<std::string>& stated) {
  if (!stated) return {};
  auto d = digest_file(file);
  if (!d) return fail("cannot check download: " + d.error());
  if (!content_md5_matches(*stated, *d))
    return fail("Content-MD5 mismatch: expected " + *stated + ", got " + d->md5_base64);
  return {};
}

Result<void> check_runtime_sha256(const fs::path& file, const std::optional<std::string>& pinned) {
  if (!pinned) return {};
  auto d = digest_file(file);
  if (!d) return fail("cannot check download: " + d.error());
  std::string want = *pinned;
  for (char& c : want) c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  if (d->sha256_hex != want) return fail("SHA-256 mismatch: expected " + want + ", got " + d->sha256_hex);
  return {};
}

// A download followed by the check of its bytes; a failed check is a failed download.
// The package is held to the Content-MD5 its storage states (on the reply, else on the
// HEAD before it); the runtime to the SHA-256 pinned for its build.
struct DownloadCheck {
  bool content_md5 = false;
  std::optional<std::string> head_md5;
  std::optional<std::string> sha256;
};

Task<Result<HttpResponse>> download_checked(HttpClient client, std::string url, fs::path dest, EventSink& events,
                                            DownloadCheck check) {
  auto r = co_await download_to_file(client, url, dest, events);
  if (!r) co_return r;
  if (check.content_md5) {
    auto stated = r->header("content-md5");
    if (!stated) stated = check.head_md5;
    if (auto c = check_package_md5(dest, stated); !c) co_return fail(c.error());
  }
  if (auto c = check_runtime_sha256(dest, check.sha256); !c) co_return fail(c.error());
  co_return r;
}

struct RuntimeOutcome {
  std::string line;  // R, the runtime's part of the final message
};

Task<Result<RuntimeOutcome>> install_runtime(EventSink& events, const HttpClient& client, const fs::path& tolva,
                                             const std::string& suffix, const fs::path& tmp_dir, bool force) {
  const auto plat = node_runtime_platform();
  std::string storage_platform = suffix;
  replace_all(storage_platform, ".tar.gz");
  replace_all(storage_platform, ".zip");
  const std::string v(kNodeRuntimeVersion);
  const std::string storage_url = download_base_url() + "/node-runtime/node-" + v + "-" + storage_platform + "." +
                                  plat.extension;
  const std::string official_url = nodejs_dist_url() + "/dist/v" + v + "/node-v" + v + "-" + plat.platform + "." +
                                   plat.extension;

  const fs::path marker = tolva / ".node-md5";
  const fs::path node = tolva / "bin" / "node";
  const bool node_exists = path_exists(node);
  auto remote = co_await head_content_md5(client, storage_url);
  auto stored = read_md5_file(marker);
  if (!force && node_exists && remote && remote == stored) {
    log_line("install: Node.js MD5 unchanged, skip download");
    co_return RuntimeOutcome{"Node.js 运行时已是最新"};
  }

  emit_install_progress(events, "downloading", 80,
                        "系统未检测到 Node.js >= " + std::to_string(node_min_major()) + "，正在下载运行时（约 50MB）…");
  const fs::path tmp = tmp_dir / ("node-runtime." + plat.extension);
  const auto pin = pinned_node_runtime_sha256(plat.platform);
  log_line("install: downloading node from OSS: " + storage_url);
  DownloadCheck check;
  check.sha256 = pin;
  auto oss = co_await download_checked(client, storage_url, tmp, events, check);
  log_line(std::string("install: OSS download result: ") + (oss ? "OK" : "FAILED"));
  if (!oss) {
    log_line("OSS node download failed: " + oss.error());
    emit_install_progress(events, "downloading", 82, "OSS 下载失败（" + oss.error() + "），从 Node.js 官方下载…");
    auto official = co_await download_checked(client, official_url, tmp, events, check);
    if (!official) {
      remove_quietly(tmp);
      emit_install_progress(events, "error", 0,
                            "Node.js 下载失败: " + official.error() + "（OSS: " + oss.error() + "）");
      co_return fail(official.error());
    }
  }

  emit_install_progress(events, "extracting", 88, "安装 Node.js 运行时…");
  if (auto r = create_dirs(tolva / "bin"); !r) co_return fail("mkdir bin: " + r.error());
  ProcessOptions tar;
  // Owners and special bits from the archive are not kept: as root, tar would otherwise
  // hand the runtime's files to whatever user id the archive names.
  tar.argv = {"tar", "xzf",          tmp.string(),      "--strip-components=1",
              "-C",  tolva.string(), "--no-same-owner", "--no-same-permissions"};
  tar.stdout_mode = OutputMode::Inherit;
  tar.stderr_mode = OutputMode::Inherit;
  tar.timeout = std::chrono::minutes(10);
  auto ran = co_await run_process(std::move(tar));
  if (!ran) co_return fail("tar: " + ran.error());
  if (!ran->success()) co_return fail("Node.js 解压失败");
  if (!path_exists(node)) co_return fail("Node.js 解压后未找到 bin/node");

  (void)chmod_beneath(tolva, "bin/node", 0755);
  remove_quietly(tmp);
  if (remote) write_md5_file(marker, *remote);
  co_return RuntimeOutcome{"已安装内置 Node.js 运行时"};
}

Task<Result<void>> install_package(EventSink& events, const HttpClient& client, const fs::path& tolva,
                                   const GatewayRelease& rel, const fs::path& tmp_dir, bool force, bool sysnode) {
  const fs::path marker = tolva / ".openclaw-md5";
  auto remote = co_await head_content_md5(client, rel.url);
  auto stored = read_md5_file(marker);
  if (!force && openclaw_install_complete() && remote && remote == stored) {
    log_line("install: OpenClaw MD5 unchanged, skip download");
    emit_install_progress(events, "extracting", 75, "OpenClaw 已是最新，跳过下载");
    co_return Result<void>{};
  }

  emit_install_progress(events, "downloading", 5,
                        "正在下载 OpenClaw " + rel.version + "（" +
                            (sysnode ? "约 150MB" : "约 150MB + Node.js 运行时") + "）…");
  const fs::path tmp = tmp_dir / ("openclaw-install-" + rel.version + ".tmp");
  DownloadCheck check;
  check.content_md5 = true;
  check.head_md5 = remote;
  auto got = co_await download_checked(client, rel.url, tmp, events, check);
  if (!got) {
    remove_quietly(tmp);
    emit_install_progress(events, "error", 0, "下载失败: " + got.error());
    co_return fail(got.error());
  }

  emit_install_progress(events, "extracting", 75, "解压安装中…");
  auto unpack_failed = [&](const std::string& text) -> Result<void> {
    remove_quietly(tmp);
    emit_install_progress(events, "error", 0, "解压失败: " + text);
    return fail(text);
  };
  if (auto d = create_dirs(tolva); !d) co_return unpack_failed("cannot create install dir: " + d.error());
  // Unpacked beside the working install, which stays as it is until the unpack is whole:
  // the gzip checksum is known only at the stream's end, and a full disk shows anywhere.
  // The folder is held while it is used; one left by a killed install is settled before
  // the next install begins (see recover_package_swaps).
  HeldTempDir staging(kUnpackStagingPrefix, tolva);
  if (staging.path().empty()) co_return unpack_failed("cannot create install dir: " + staging.error());
  const fs::path staged = staging.path() / "new";
  auto u = unpack_package_archive(tmp, staged);
  remove_quietly(tmp);
  if (!u) co_return unpack_failed(u.error());
  for (const auto& s : u->skipped)
    log_line("warning: skipped archive entry outside the install folder: " + printable(s));
  // Through a link only while it stays inside: the archive made the links.
  for (const char* p : {"bin/node", "bin/openclaw"}) (void)chmod_beneath(staged, p, 0755);

  PackageSwap swap;
  swap.folder = staging.path();
  swap.dest = tolva;
  swap.retired = {"node_modules/openclaw", "bin/openclaw", "bin/openclaw.cmd", "openclaw"};
  swap.md5 = remote;
  swap.version = std::string(drop_v(rel.version));
  bool restored = false;
  if (auto sw = swap_in_package(swap, restored); !sw) {
    // What could not be put back has its only copy in the unpack's folder: the next start
    // puts it back from there.
    if (!restored) staging.keep();
    co_return unpack_failed("extract failed: " + sw.error());
  }
  co_return Result<void>{};
}

Task<Result<void>> run_install(EventSink& events, InstallOptions o, bool force) {
  const fs::path tolva = tolva_dir();
  const fs::path launcher = openclaw_shim_path();

  // Nothing to do when an install is complete, usable and current.
  if (!force && openclaw_install_complete()) {
    bool usable = path_exists(private_node_path());
    if (!usable) {
      auto node_job = [] { return system_node_version(); };
      auto sys = co_await run_blocking(std::move(node_job));
      usable = sys.found && sys.major >= node_min_major();
    }
    if (usable) {
      auto installed = co_await get_openclaw_version();
      if (!installed) {
        emit_install_progress(events, "done", 100, "OpenClaw 已安装");
        co_return Result<void>{};
      }
      auto latest = co_await fetch_latest_version();
      if (!latest) {
        emit_install_progress(events, "done", 100, "OpenClaw 已安装");
        co_return Result<void>{};
      }
      if (!is_newer_version(parse_version_numbers(drop_v(*latest)), parse_version_numbers(drop_v(*installed)))) {
        emit_install_progress(events, "done", 100, "OpenClaw 已是最新版本 (" + *installed + ")");
        co_return Result<void>{};
      }
      emit_install_progress(events, "resolving", 1, "发现新版本 " + *latest + "（当前 " + *installed + "），准备升级…");
    }
  }

  // 3. A running gateway holds the files about to be replaced. Only the gateway is
  //    stopped: another program that happens to hold the port is none of ours.
  //    A gateway this program started that is restarting itself has no listener for a
  //    moment: it is killed all the same.
  const bool busy = co_await port_check(o.port);
  bool gateway = false;
  if (busy) gateway = co_await check_port_owner(o.port, o.owner_check);
  if (gateway || (!busy && !spawned_gateway_pids().empty())) {
    log_line("info: killing running gateway before upgrade");
    co_await kill_port(o.port);
    co_await sleep_for(o.kill_pause);
  } else if (busy) {
    log_line("warning: port " + std::to_string(o.port) + " is held by another program; it is left running");
  }

  auto suffix = package_asset_suffix();
  if (!suffix) co_return fail(suffix.error());

  // The runtime's and the tool's answers can take seconds: waited for off the scheduler.
  auto node_job = [] { return system_node_version(); };
  const auto sys = co_await run_blocking(std::move(node_job));
  const bool sysnode = sys.found && sys.major >= node_min_major();
  log_line(std::string("install: has_node=") + (sysnode ? "true" : "false") +
           " node_ver=" + (sys.found ? "Some(" + std::to_string(sys.major) + ")" : std::string("None")));

  // The download, its unpacked tree and the old package are all on disk until the swap;
  // a private runtime adds its own.
  const std::uint64_t threshold = sysnode ? 1000000000ull : 1500000000ull;
  if (auto free = measure_free_space(o, tolva); !free) {
    log_line("warning: disk space check failed: " + free.error());
  } else if (*free < threshold) {
    const std::string text = "磁盘空间不足：安装 OpenClaw 需要约 " + std::to_string(threshold / 1000000) +
                             " MB 可用空间，请清理后重试";
    emit_install_progress(events, "error", 0, text);
    co_return fail(text);
  }

  const HttpClient resolution{seconds(15), seconds(5)};
  auto rel = co_await resolve_gateway_release(resolution, *suffix, events);
  if (!rel) {
    const std::string text = "所有下载源均不可用，请检查网络连接后重试";
    emit_install_progress(events, "error", 0, text);
    co_return fail(text);
  }

  const HttpClient download{seconds(600), seconds(8)};
  InstallTempDir tmp;
  if (tmp.path().empty()) co_return fail("cannot create tmp dir: " + tmp.error());

  if (auto p = co_await install_package(events, download, tolva, *rel, tmp.path(), force, sysnode); !p) co_return p;

  std::string runtime_line = "检测到系统 Node.js v" + std::to_string(sys.major) + "，跳过运行时下载";
  if (!sysnode) {
    auto rt = co_await install_runtime(events, download, tolva, *suffix, tmp.path(), force);
    if (!rt) co_return fail(rt.error());
    runtime_line = rt->line;
  }

  // So that the user's own shells find the launcher.
  if (auto p = ensure_path_in_profile(tolva); !p) log_line("warning: PATH 写入失败: " + p.error());

  // The archive, not this program, brings the launcher: a package laid out otherwise is no install.
  emit_install_progress(events, "verifying", 95, "验证安装…");
  if (!path_exists(launcher)) {
    const std::string text = "安装完成但未找到 openclaw 启动器（" + path_text(launcher) + "），archive 可能结构异常";
    emit_install_progress(events, "error", 0, text);
    co_return fail(text);
  }

  // A configuration that is there is the user's: the template only fills a first install.
  emit_install_progress(events, "verifying", 98, "初始化默认配置…");
  Result<fs::path> resources = o.resource_dir ? Result<fs::path>(*o.resource_dir)
                                              : Result<fs::path>(fail("no resource folder"));
  if (auto c = init_default_config(resources, rel->version); !c)
    log_line("warning: failed to init default config: " + c.error());
  ensure_config();

  // The record the launch start and the status read; written last, so it names only a
  // package that is whole in place.
  Json record = Json::object();
  record["version"] = std::string(drop_v(rel->version));
  record["openclawBin"] = path_text(launcher);
  record["initializedAt"] = iso_timestamp_now();
  auto saved = edit_tolva_config([&](Json& doc) { doc["gateway"] = record; }, {"mkdir: ", "write tolva.json: "});
  if (!saved) log_line("warning: failed to write tolva.json: " + saved.error());

  emit_install_progress(events, "done", 100, "OpenClaw 安装完成 ✓  " + runtime_line);
  co_return Result<void>{};
}

}  // namespace

Result<std::uint64_t> free_space_at(const fs::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return fail("statvfs failed");
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool openclaw_install_complete() { return is_openclaw_installed() && openclaw_package_complete(); }

Task<Result<void>> install_openclaw(EventSink& events, InstallOptions opts, bool force) {
  auto guard = install_lock().try_acquire();
  if (!guard) co_return fail(kInstallBusyText);
  // A swap cut off with the program is settled before anything here sweeps the program
  // folder: until then the copy set aside may be the only one.
  // Its text says what is kept where, and what to do.
  if (auto r = recover_package_swaps(tolva_dir()); !r) {
    emit_install_progress(events, "error", 0, r.error());
    co_return fail(r.error());
  }
  co_return co_await run_install(events, std::move(opts), force);
}

}  // namespace tolva
