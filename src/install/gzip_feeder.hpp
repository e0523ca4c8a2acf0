#pragma once
// The gzip layer of the package inflated on a thread of its own, a few blocks ahead of the
// reader: GNU tar gets the same overlap by piping through gzip, and writing tens of
// thousands of files leaves a core idle otherwise. Concatenated members are read as one
// stream, as gzip does.

#include <archive.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tolva {

class GzipFeeder {
 public:
  static constexpr std::size_t kBlock = 1 << 20;
  static constexpr std::size_t kAhead = 8;

  // Reads the open file `fd` from where it stands; the file stays the caller's.
  explicit GzipFeeder(int fd);
  ~GzipFeeder();
  GzipFeeder(const GzipFeeder&) = delete;
  GzipFeeder& operator=(const GzipFeeder&) = delete;

  // The next inflated block (empty at the end), or the error that ended the stream. The
  // block stays valid until the next call.
  bool next(std::string_view& out, std::string& error);

  // Reads what is left of the stream to its end; false with the error that ended it.
  bool drain(std::string& error);

 private:
  void finish(std::optional<std::string> error);
  bool push(std::string block);
  void run();

  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> ready_;
  std::string current_;
  bool done_ = false;
  bool stop_ = false;
  std::optional<std::string> error_;
  std::thread worker_;  // last: started once the rest is in place
};

// libarchive's read callback over a GzipFeeder (its `data`).
la_ssize_t feed_block(archive* a, void* data, const void** buf);

// True when the file's first two bytes are gzip's magic number.
bool starts_like_gzip(int fd);

}  // namespace tolva
