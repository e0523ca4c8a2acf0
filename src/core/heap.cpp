#include "core/heap.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/async.hpp"

namespace tolva {

namespace {

#if defined(__GLIBC__)
// Two arenas serve a handful of busy threads without contention worth the name; the rest of
// the workers mostly wait.
constexpr int kArenas = 2;
// Buffers this large (a tool's whole output, a read document) are rare and short-lived: pages
// of their own go back when freed, where glibc's default would raise the bar after the first
// such free and keep every later one in the heap.
constexpr int kOwnPagesFrom = 256 * 1024;
#endif

// Work ends in bursts (the status page asks for ten things at once); one trim after them.
constexpr auto kTrimAfter = std::chrono::seconds(1);

std::atomic<bool> trim_armed{false};
std::atomic<std::uint64_t> releases{0};

bool user_set(const char* variable) {
  const char* v = std::getenv(variable);
  return v && *v;
}

bool user_tuned_malloc() {
  const char* t = std::getenv("GLIBC_TUNABLES");
  return t && std::strstr(t, "glibc.malloc.");
}

}  // namespace

void configure_allocator() {
#if defined(__GLIBC__)
  if (user_tuned_malloc()) return;
  if (!user_set("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, kArenas);
  if (!user_set("MALLOC_MMAP_THRESHOLD_")) mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
#endif
}

void release_freed_memory_soon() {
#if defined(__GLIBC__)
  if (trim_armed.exchange(true)) return;
  // A plain timer and a plain post, not tasks: the end of a task calls this again.
  auto timer = std::make_shared<boost::asio::steady_timer>(scheduler(), kTrimAfter);
  timer->async_wait([timer](const boost::system::error_code&) {
    boost::asio::post(blocking_pool(), [] {
      trim_armed.store(false);
      malloc_trim(0);
      releases.fetch_add(1);
      releases.notify_all();
    });
  });
#endif
}

std::uint64_t memory_releases() { return releases.load(); }

void wait_for_memory_release(std::uint64_t seen) { releases.wait(seen); }

}  // namespace tolva
