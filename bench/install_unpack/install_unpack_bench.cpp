// Unpacking a package the size of the real gateway's: a tree of tens of thousands of files
// and some hundreds of MB (source-like text that compresses as such packages do, and a few
// larger binary files), packed once with GNU tar, then unpacked by GNU tar and by the
// installer side by side, alternating, on the same file system.
//
//   install_unpack_bench [files=40000] [rounds=3] [work folder, default $TMPDIR]
//
// Prints each run's seconds and the ratio of the medians (the goal: at most 1.2).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/package_unpack.hpp"

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void make_tree(const fs::path& root, int files) {
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const char* words[] = {"function", "return", "const", "await", "export", "import", "module", "value",
                         "gateway", "session", "request", "=>", "{", "}", "(", ")", ";", "\n"};
  std::uint64_t bytes = 0;
  for (int i = 0; i < files; ++i) {
    fs::path dir = root / "node_modules" / ("pkg" + std::to_string(i % 900)) / ("d" + std::to_string(i % 7));
    fs::create_directories(dir);
    std::string text;
    const std::size_t size = 1500 + next() % 14000;
    while (text.size() < size) {
      text += words[next() % (sizeof words / sizeof *words)];
      text += ' ';
      if (next() % 5 == 0) text += std::to_string(next() % 100000);
    }
    std::ofstream(dir / ("f" + std::to_string(i) + ".js"), std::ios::binary) << text;
    bytes += text.size();
  }
  // A few native binaries, which hardly compress.
  for (int i = 0; i < 8; ++i) {
    std::string bin(12 << 20, '\0');
    for (auto& c : bin) c = static_cast<char>(next() >> 24);
    std::ofstream(root / "node_modules" / ("native" + std::to_string(i) + ".node"), std::ios::binary) << bin;
    bytes += bin.size();
  }
  std::printf("tree: %d files, %.0f MB\n", files + 8, bytes / 1048576.0);
}

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 40000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const fs::path work = base / "tolva-unpack-bench";
  fs::remove_all(work);
  make_tree(work / "src", files);
  const fs::path archive = work / "package.tar.gz";
  if (run("tar czf '" + archive.string() + "' -C '" + (work / "src").string() + "' .") != 0) return 1;
  std::printf("archive: %.0f MB\n", fs::file_size(archive) / 1048576.0);

  std::vector<double> tar_s, ours_s;
  for (int r = 0; r < rounds; ++r) {
    const fs::path a = work / "out-tar", b = work / "out-ours";
    fs::remove_all(a);
    fs::remove_all(b);
    fs::create_directories(a);
    run("sync");
    auto t0 = std::chrono::steady_clock::now();
    if (run("tar xzf '" + archive.string() + "' -C '" + a.string() + "'") != 0) return 1;
    tar_s.push_back(seconds_since(t0));
    run("sync");
    t0 = std::chrono::steady_clock::now();
    auto res = tolva::unpack_package_archive(archive, b);
    ours_s.push_back(seconds_since(t0));
    if (!res) {
      std::fprintf(stderr, "unpack failed: %s\n", res.error().c_str());
      return 1;
    }
    std::printf("round %d: GNU tar %.2f s, installer %.2f s (%zu entries)\n", r + 1, tar_s.back(), ours_s.back(),
                res->entries);
  }
  std::sort(tar_s.begin(), tar_s.end());
  std::sort(ours_s.begin(), ours_s.end());
  const double t = tar_s[tar_s.size() / 2], o = ours_s[ours_s.size() / 2];
  std::printf("median: GNU tar %.2f s, installer %.2f s, ratio %.2f (goal <= 1.20)\n", t, o, o / t);
  fs::remove_all(work);
  return 0;
}
