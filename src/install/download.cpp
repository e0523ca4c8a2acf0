/*
 * Streams a URL to a file while sending progress events, and turns each way it can fail into a
 * message of its own. The transfer reports the step it failed at through a pointer, and a reply
 * with a non-success status becomes an error too.
 */
#include "install/download.hpp"

#include <cmath>
#include <cstdio>

#include "install/install_progress.hpp"

namespace tolva {

std::uint8_t download_percent(std::uint64_t done, std::uint64_t total) {
  // The download fills 5 to 75 percent of the whole: 100 of 200 bytes gives trunc(35.0) + 5 = 40.
  // The negated test also catches NaN, which 0 / 0 yields.
  double share = std::trunc(70.0 * static_cast<double>(done) / static_cast<double>(total));
  if (!(share >= 0)) share = 0;
  if (share > 255) share = 255;
  unsigned v = 5u + static_cast<unsigned>(share);
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

std::string download_message(std::uint64_t done, std::uint64_t total) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "下载中… %.1f / %.1f MB", static_cast<double>(done) / 1048576.0,
                static_cast<double>(total) / 1048576.0);
  return buf;
}

Task<Result<HttpResponse>> download_to_file(HttpClient client, std::string url, fs::path dest, EventSink& events) {
  // url is copied, as the HTTP error below still names it.
  HttpRequest req = client.request("GET", url);
  DownloadStep step = DownloadStep::Request;
  DownloadOptions opts;
  opts.success_only = true;
  opts.failed_step = &step;
  opts.max_bytes = kMaxInstallDownload;
  // The callback keeps this pointer, so the sink must outlive the task.
  EventSink* sink = &events;
  opts.progress = [sink](std::uint64_t done, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return;
    emit_install_progress(*sink, "downloading", download_percent(done, *total), download_message(done, *total));
  };
  auto r = co_await http_download(std::move(req), std::move(dest), std::move(opts));
  if (!r) {
    switch (step) {
      case DownloadStep::Request: co_return fail("download request failed: " + r.error());
      case DownloadStep::Create: co_return fail("cannot create tmp file: " + r.error());
      case DownloadStep::Receive: co_return fail("download stream error: " + r.error());
      case DownloadStep::Write: co_return fail("write error: " + r.error());
      case DownloadStep::Flush: co_return fail("flush error: " + r.error());
    }
  }
  if (!r->is_success()) {
    std::string status = std::to_string(r->status);
    if (!r->reason.empty()) status += " " + r->reason;
    co_return fail("HTTP " + status + " from " + url);
  }
  co_return r;
}

}  // namespace tolva
