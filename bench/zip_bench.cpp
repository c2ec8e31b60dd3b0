// Writing and extracting file trees: quor::Zip and quor::UnZip against Info-ZIP's zip -r and unzip
// on the same trees, both run here, the tools as child processes.
//  - a mixed tree (200 MB; QUOR_ZIP_BENCH_MB sets another size): half text, half random bytes,
//    written at the default level;
//  - an incompressible tree (1 GiB in 16 files; --incompressible_mb=N sets another size),
//    written stored, as "zip -0".
// The trees are generated in a temporary folder when first needed (never inside a timed loop) and
// removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/scratch_directory.h"
#include "bench/sized_bench_main.h"
#include "core/zip/zip.h"
#include "core/zip/zip_reader.h"

namespace {

constexpr std::size_t kMixedFileSize = 256 * 1024;
constexpr std::size_t kFilesPerFolder = 50;
constexpr std::size_t kIncompressibleFiles = 16;

std::uint64_t g_incompressible_mb = 1024;

void Remove(const std::string& path) { std::system(("rm -rf '" + path + "'").c_str()); }

struct Tree {
  std::string source;              // the tree itself
  std::vector<std::string> files;  // relative names
  std::uint64_t bytes = 0;
};

// The temporary folder holding the trees, the archives and the extracted copies.
const std::string& Root() {
  static const quor::bench::ScratchDirectory root("quor_zip_bench");
  return root.RequiredPath();
}

const Tree& MixedTree() {
  static const Tree tree = [] {
    Tree t;
    t.source = Root() + "/mixed";
    ::mkdir(t.source.c_str(), 0755);
    const char* env = std::getenv("QUOR_ZIP_BENCH_MB");
    const std::uint64_t target = (env != nullptr ? std::strtoull(env, nullptr, 10) : 200) << 20;
    std::mt19937 random(12345);
    std::string words;
    while (words.size() < kMixedFileSize) {
      words += "installer component " + std::to_string(random() % 1000) + " version " +
               std::to_string(random() % 100) + "\n";
    }
    std::string buffer(kMixedFileSize, '\0');
    for (std::size_t i = 0; t.bytes < target; ++i) {
      const std::string folder = "dir" + std::to_string(i / kFilesPerFolder);
      ::mkdir((t.source + "/" + folder).c_str(), 0755);
      const std::string name = folder + "/file" + std::to_string(i) + (i % 2 ? ".bin" : ".txt");
      // Half the files compress well (text), half not at all (random bytes), as in installers.
      if (i % 2 != 0) {
        for (char& c : buffer) c = static_cast<char>(random());
      } else {
        buffer.assign(words, random() % 1000, kMixedFileSize);
        buffer.resize(kMixedFileSize, ' ');
      }
      std::ofstream(t.source + "/" + name, std::ios::binary) << buffer;
      t.files.push_back(name);
      t.bytes += kMixedFileSize;
    }
    return t;
  }();
  return tree;
}

// Random bytes in a few large files, like the packages an offline archive holds.
const Tree& IncompressibleTree() {
  static const Tree tree = [] {
    Tree t;
    t.source = Root() + "/incompressible";
    ::mkdir(t.source.c_str(), 0755);
    const std::uint64_t file_size = (g_incompressible_mb << 20) / kIncompressibleFiles;
    std::mt19937_64 random(54321);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t i = 0; i < kIncompressibleFiles; ++i) {
      const std::string name = "package" + std::to_string(i) + ".bin";
      std::ofstream out(t.source + "/" + name, std::ios::binary);
      for (std::uint64_t left = file_size; left > 0;) {
        for (std::uint64_t& word : block) word = random();
        const std::uint64_t bytes = sizeof(std::uint64_t) * block.size();
        const std::uint64_t n = left < bytes ? left : bytes;
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
      }
      t.files.push_back(name);
      t.bytes += file_size;
    }
    return t;
  }();
  return tree;
}

bool WriteWithQuor(const Tree& tree, const std::string& archive, int level) {
  quor::Zip zip;
  if (zip.Open(archive, quor::Encoding::Cp866, level, true) != 0) return false;
  bool ok = true;
  for (const std::string& name : tree.files) {
    ok = zip.Add(tree.source + "/" + name, std::wstring(name.begin(), name.end()),
                 quor::DateTime()) == 0 &&
         ok;
  }
  return zip.Close() == 0 && ok;
}

bool WriteWithInfoZip(const Tree& tree, const std::string& archive, const std::string& options) {
  return std::system(("cd '" + tree.source + "' && zip -q -r " + options + " '" + archive +
                      "' .")
                         .c_str()) == 0;
}

// Archives already checked: the first archive of each writing benchmark must pass "unzip -t".
std::set<std::string> g_checked;

bool PassesUnzipTest(const std::string& archive) {
  return std::system(("unzip -tqq '" + archive + "'").c_str()) == 0;
}

template <class Write>
void RunWrites(benchmark::State& state, const Tree& tree, const std::string& archive,
               Write write) {
  for (auto _ : state) {
    if (!write(tree, archive)) {
      state.SkipWithError("writing failed");
      break;
    }
    state.PauseTiming();
    if (g_checked.insert(archive).second) {
      if (!PassesUnzipTest(archive)) {
        state.SkipWithError("the archive fails unzip -t");
        break;
      }
    }
    Remove(archive);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(tree.bytes * state.iterations()));
}

void BM_QuorZipWrite(benchmark::State& state) {
  RunWrites(state, MixedTree(), Root() + "/quor.zip",
            [](const Tree& tree, const std::string& archive) {
              return WriteWithQuor(tree, archive, -1);
            });
}
BENCHMARK(BM_QuorZipWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfoZipWrite(benchmark::State& state) {
  RunWrites(state, MixedTree(), Root() + "/infozip.zip",
            [](const Tree& tree, const std::string& archive) {
              return WriteWithInfoZip(tree, archive, "");
            });
}
BENCHMARK(BM_InfoZipWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuorZipStoreIncompressible(benchmark::State& state) {
  RunWrites(state, IncompressibleTree(), Root() + "/quor-stored.zip",
            [](const Tree& tree, const std::string& archive) {
              return WriteWithQuor(tree, archive, 0);
            });
}
BENCHMARK(BM_QuorZipStoreIncompressible)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfoZipStoreIncompressible(benchmark::State& state) {
  RunWrites(state, IncompressibleTree(), Root() + "/infozip-stored.zip",
            [](const Tree& tree, const std::string& archive) {
              return WriteWithInfoZip(tree, archive, "-0");
            });
}
BENCHMARK(BM_InfoZipStoreIncompressible)->Unit(benchmark::kMillisecond)->UseRealTime();

// The archives extracted: the mixed tree at the default level, the incompressible one stored.
const std::string& MixedArchive() {
  static const std::string archive = [] {
    const std::string path = Root() + "/extract-mixed.zip";
    WriteWithQuor(MixedTree(), path, -1);
    return path;
  }();
  return archive;
}

const std::string& StoredArchive() {
  static const std::string archive = [] {
    const std::string path = Root() + "/extract-stored.zip";
    WriteWithQuor(IncompressibleTree(), path, 0);
    return path;
  }();
  return archive;
}

void ExtractWithQuor(benchmark::State& state, const std::string& archive, std::uint64_t bytes) {
  const std::string out = Root() + "/out-quor";
  for (auto _ : state) {
    quor::UnZip unzip;
    if (unzip.Open(archive, quor::kUnZipNamesCp866, 0) != 0 || unzip.ExtractAll(out) != 0) {
      state.SkipWithError("extraction failed");
      break;
    }
    unzip.Close();
    state.PauseTiming();
    Remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void ExtractWithInfoUnzip(benchmark::State& state, const std::string& archive,
                          std::uint64_t bytes) {
  const std::string out = Root() + "/out-unzip";
  for (auto _ : state) {
    if (std::system(("unzip -q '" + archive + "' -d '" + out + "'").c_str()) != 0) {
      state.SkipWithError("unzip failed");
      break;
    }
    state.PauseTiming();
    Remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_QuorUnZipExtractAll(benchmark::State& state) {
  ExtractWithQuor(state, MixedArchive(), MixedTree().bytes);
}
BENCHMARK(BM_QuorUnZipExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfoUnzipExtract(benchmark::State& state) {
  ExtractWithInfoUnzip(state, MixedArchive(), MixedTree().bytes);
}
BENCHMARK(BM_InfoUnzipExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuorUnZipExtractStored(benchmark::State& state) {
  ExtractWithQuor(state, StoredArchive(), IncompressibleTree().bytes);
}
BENCHMARK(BM_QuorUnZipExtractStored)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfoUnzipExtractStored(benchmark::State& state) {
  ExtractWithInfoUnzip(state, StoredArchive(), IncompressibleTree().bytes);
}
BENCHMARK(BM_InfoUnzipExtractStored)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return RunSizedBenchmarks(argc, argv, "--incompressible_mb=", g_incompressible_mb);
}
