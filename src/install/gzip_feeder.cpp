/*
 * Inflates a gzip file on a worker thread and hands the blocks to a reader through a bounded
 * queue. run() reads and inflates, push() waits while the queue is full, and next() waits while it
 * is empty; finish() marks the end or stores the error. mu_ guards the queue and the flags, and
 * the one condition variable serves both directions, hence notify_all(). The destructor sets stop_
 * to free a waiting push() and then joins the worker.
 */
#include "install/gzip_feeder.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace tolva {

GzipFeeder::GzipFeeder(int fd) : fd_(fd), worker_([this] { run(); }) {}

GzipFeeder::~GzipFeeder() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

bool GzipFeeder::next(std::string_view& out, std::string& error) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !ready_.empty() || done_; });
  // Queued blocks come before the error, so the reader gets all data inflated ahead of the
  // failure.
  if (!ready_.empty()) {
    current_ = std::move(ready_.front());
    ready_.pop_front();
    lk.unlock();
    cv_.notify_all();
    out = current_;
    return true;
  }
  if (error_) {
    error = *error_;
    return false;
  }
  out = {};
  return true;
}

bool GzipFeeder::drain(std::string& error) {
  for (;;) {
    std::string_view block;
    if (!next(block, error)) return false;
    if (block.empty()) return true;
  }
}

void GzipFeeder::finish(std::optional<std::string> error) {
  std::lock_guard lk(mu_);
  done_ = true;
  error_ = std::move(error);
  cv_.notify_all();
}

bool GzipFeeder::push(std::string block) {
  std::unique_lock lk(mu_);
  // With 8 blocks of up to 1 MiB each, at most 8 MiB waits here.
  cv_.wait(lk, [&] { return ready_.size() < kAhead || stop_; });
  if (stop_) return false;
  ready_.push_back(std::move(block));
  cv_.notify_all();
  return true;
}

void GzipFeeder::run() {
  z_stream z{};
  // 16 added to the window bits makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return finish("cannot start the decompressor");
  std::string in(kBlock, '\0');
  std::string out(kBlock, '\0');
  bool member_open = false;  // inside a gzip member (its end not yet seen)
  bool between_members = false;
  bool at_end = false;
  std::optional<std::string> error;
  while (!error && !at_end) {
    ssize_t n;
    do n = ::read(fd_, in.data(), in.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      error = std::string("read error: ") + std::strerror(errno);
      break;
    }
    if (n == 0) {
      // The file may end only between members; an empty file counts as an empty stream.
      if (member_open) error = "truncated gzip input";
      break;
    }
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0) {
      // After a member, only another member's header continues the stream; anything
      // else is trailing padding, which gzip and libarchive ignore too.
      if (!member_open && between_members && *z.next_in != 0x1f) {
        at_end = true;
        break;
      }
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      member_open = true;
      const int rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t made = out.size() - z.avail_out;
      // An empty block would tell the reader the stream is over, so only real output is pushed;
      // false means the destructor has asked to stop.
      if (made > 0 && !push(out.substr(0, made))) {
        at_end = true;
        break;
      }
      if (rc == Z_STREAM_END) {
        member_open = false;
        between_members = true;
        // Readies the decoder for a further member; next_in and avail_in stay where the last one
        // ended.
        inflateReset(&z);
        continue;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        error = std::string("gzip decompression failed: ") + (z.msg ? z.msg : "invalid data");
        break;
      }
    }
  }
  inflateEnd(&z);
  finish(std::move(error));
}

la_ssize_t feed_block(archive* a, void* data, const void** buf) {
  auto* feeder = static_cast<GzipFeeder*>(data);
  std::string_view block;
  std::string error;
  if (!feeder->next(block, error)) {
    archive_set_error(a, EIO, "%s", error.c_str());
    return -1;
  }
  *buf = block.data();
  // A size of 0 at the end tells libarchive that the input is finished.
  return static_cast<la_ssize_t>(block.size());
}

bool starts_like_gzip(int fd) {
  unsigned char magic[2] = {0, 0};
  // pread() leaves the file offset alone, so a later read still starts where it would have.
  const ssize_t n = ::pread(fd, magic, 2, 0);
  return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

}  // namespace tolva
