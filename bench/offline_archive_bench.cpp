// Packing an offline archive: CreateArchiveStage::AddDirectoryToArchive against Info-ZIP's
// "zip -0 -r" (run as a child process) on the same tree of package files, both storing entries.
// The tree (1 GiB by default; --tree_mb=N sets another size) mixes a few large packages with many
// small repository files in nested folders, all random bytes as packages are; it is generated in a
// temporary folder before the first timed run and removed at the end. Every archive is checked
// once with "unzip -tqq" outside the timing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "bench/scratch_directory.h"
#include "bench/sized_bench_main.h"
#include "installer/stages/stages.h"

namespace {

constexpr std::uint64_t kLargeFiles = 4;                    // packages
constexpr std::uint64_t kSmallFileSize = 64 * 1024;         // repository files
constexpr std::uint64_t kSmallShare = 5;                    // a fifth of the bytes are small files
constexpr std::uint64_t kFilesPerFolder = 40;

std::uint64_t g_tree_mb = 1024;

void Remove(const std::string& path) { std::system(("rm -rf '" + path + "'").c_str()); }

const std::string& Root() {
  static const quor::bench::ScratchDirectory root("quor_offline_archive_bench");
  return root.RequiredPath();
}

void WriteRandom(const std::string& path, std::uint64_t size, std::mt19937_64& random) {
  std::string block(1 << 20, '\0');
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t left = size; left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      const std::uint64_t word = random();
      std::memcpy(&block[i], &word, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

struct Tree {
  std::string source;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

const Tree& PackageTree() {
  static const Tree tree = [] {
    Tree t;
    t.source = Root() + "/staging";
    const std::uint64_t total = g_tree_mb << 20;
    const std::uint64_t small = total / kSmallShare;
    const std::uint64_t large = (total - small) / kLargeFiles;
    std::mt19937_64 random(2024);
    const std::string packages = t.source + "/app/master/linux";
    std::system(("mkdir -p '" + packages + "/deb_repo/pool/main' '" + t.source + "/rules'").c_str());
    for (std::uint64_t i = 0; i < kLargeFiles; ++i) {
      WriteRandom(packages + "/package" + std::to_string(i) + ".sh", large, random);
      t.bytes += large;
      ++t.files;
    }
    for (std::uint64_t i = 0; i * kSmallFileSize < small; ++i) {
      const std::string folder =
          packages + "/deb_repo/pool/main/p" + std::to_string(i / kFilesPerFolder);
      if (i % kFilesPerFolder == 0) ::mkdir(folder.c_str(), 0755);
      WriteRandom(folder + "/lib" + std::to_string(i) + ".deb", kSmallFileSize, random);
      t.bytes += kSmallFileSize;
      ++t.files;
    }
    return t;
  }();
  return tree;
}

std::set<std::string> g_checked;

template <class Write>
void RunWrites(benchmark::State& state, const std::string& archive, Write write) {
  const Tree& tree = PackageTree();
  for (auto _ : state) {
    if (!write(tree, archive)) {
      state.SkipWithError("writing failed");
      break;
    }
    state.PauseTiming();
    if (g_checked.insert(archive).second &&
        std::system(("unzip -tqq '" + archive + "'").c_str()) != 0) {
      state.SkipWithError("the archive fails unzip -t");
      break;
    }
    Remove(archive);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(tree.bytes * state.iterations()));
  state.counters["files"] = static_cast<double>(tree.files);
}

void BM_AddDirectoryToArchive(benchmark::State& state) {
  RunWrites(state, Root() + "/own.zip", [](const Tree& tree, const std::string& archive) {
    return quor::shared::setup::web::CreateArchiveStage::AddDirectoryToArchive(tree.source,
                                                                               archive);
  });
}
BENCHMARK(BM_AddDirectoryToArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfoZipStoreTree(benchmark::State& state) {
  RunWrites(state, Root() + "/infozip.zip", [](const Tree& tree, const std::string& archive) {
    return std::system(
               ("cd '" + tree.source + "' && zip -q -0 -r '" + archive + "' .").c_str()) == 0;
  });
}
BENCHMARK(BM_InfoZipStoreTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunSizedBenchmarks(argc, argv, "--tree_mb=", g_tree_mb);
}
