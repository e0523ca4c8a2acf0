// The allocator of a long-running program: few arenas however many threads allocate, and
// the heap's freed pages back with the system once a piece of work has ended.

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/async.hpp"
#include "core/heap.hpp"

namespace tolva {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kGlibcMalloc = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kGlibcMalloc = false;
#else
constexpr bool kGlibcMalloc = true;
#endif
#else
constexpr bool kGlibcMalloc = true;
#endif

bool user_set_malloc() {
  for (const char* v : {"MALLOC_ARENA_MAX", "MALLOC_MMAP_THRESHOLD_", "GLIBC_TUNABLES"}) {
    if (const char* s = std::getenv(v); s && *s) return true;
  }
  return false;
}

// The process's anonymous resident memory, in bytes.
long rss_anon() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8)) * 1024;
  }
  return -1;
}

// How many arenas the allocator has, as it describes itself.
int arenas() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  int n = 0;
  for (std::size_t at = 0; (at = s.find("<heap nr=", at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(Heap, ManyThreadsAllocatingShareTwoArenas) {
  if (!kGlibcMalloc || user_set_malloc()) GTEST_SKIP() << "not glibc's allocator, or the environment sets it";
  configure_allocator();
  // Threads that allocate at the same moment, each holding its blocks while the others come.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&ready] {
      std::vector<std::unique_ptr<char[]>> held;
      for (int i = 0; i < 2000; ++i) held.emplace_back(new char[200]);
      ++ready;
      while (ready.load() < 12) std::this_thread::yield();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(arenas(), 2);
}

TEST(Heap, FreedPagesGoBackOnceATaskEnds) {
  if (!kGlibcMalloc || user_set_malloc()) GTEST_SKIP() << "not glibc's allocator, or the environment sets it";
  configure_allocator();
  // A parse's worth of small blocks, one in 64 kept, as a document kept from a large read
  // keeps its pieces spread over the heap: the rest is freed but stays resident.
  constexpr std::size_t kBlocks = 200000;
  std::vector<char*> blocks(kBlocks);
  for (auto& b : blocks) {
    b = static_cast<char*>(std::malloc(480));
    std::fill_n(b, 480, 'x');
  }
  std::vector<char*> kept;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    if (i % 64 == 0) {
      kept.push_back(blocks[i]);
    } else {
      std::free(blocks[i]);
    }
  }
  const long freed = static_cast<long>(kBlocks) * 480 * 63 / 64;
  const long before = rss_anon();

  const std::uint64_t seen = memory_releases();
  spawn([]() -> Task<void> { co_return; }());
  // The trim comes a moment after the task.
  wait_for_memory_release(seen);
  EXPECT_LE(rss_anon(), before - freed / 2);
  for (char* b : kept) std::free(b);
}

}  // namespace
}  // namespace tolva
