// Writing and extracting a file tree: quor::Zip and quor::UnZip against Info-ZIP's zip -r and
// unzip on the same tree. The tree (200 MB; QUOR_ZIP_BENCH_MB sets another size) is generated in a
// temporary folder when the benchmark starts and removed when it ends.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/zip/zip.h"
#include "core/zip/zip_reader.h"

namespace {

constexpr std::size_t kFileSize = 256 * 1024;
constexpr std::size_t kFilesPerFolder = 50;

struct Tree {
  std::string root;                // the temporary folder
  std::string source;              // root/src: the tree itself
  std::vector<std::string> files;  // relative names
  std::uint64_t bytes = 0;

  Tree() {
    char pattern[] = "/tmp/quor_zip_bench_XXXXXX";
    root = mkdtemp(pattern);
    source = root + "/src";
    ::mkdir(source.c_str(), 0755);
    const char* env = std::getenv("QUOR_ZIP_BENCH_MB");
    const std::uint64_t target = (env != nullptr ? std::strtoull(env, nullptr, 10) : 200) << 20;
    std::mt19937 random(12345);
    std::string words;
    while (words.size() < kFileSize) {
      words += "installer component " + std::to_string(random() % 1000) + " version " +
               std::to_string(random() % 100) + "\n";
    }
    std::string buffer(kFileSize, '\0');
    for (std::size_t i = 0; bytes < target; ++i) {
      const std::string folder = "dir" + std::to_string(i / kFilesPerFolder);
      ::mkdir((source + "/" + folder).c_str(), 0755);
      const std::string name = folder + "/file" + std::to_string(i) + (i % 2 ? ".bin" : ".txt");
      // Half the files compress well (text), half not at all (random bytes), as in installers.
      if (i % 2 != 0) {
        for (char& c : buffer) c = static_cast<char>(random());
      } else {
        buffer.assign(words, random() % 1000, kFileSize);
        buffer.resize(kFileSize, ' ');
      }
      std::ofstream(source + "/" + name, std::ios::binary) << buffer;
      files.push_back(name);
      bytes += kFileSize;
    }
  }
  ~Tree() { std::system(("rm -rf '" + root + "'").c_str()); }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

void Remove(const std::string& path) { std::system(("rm -rf '" + path + "'").c_str()); }

void WriteWithQuor(const Tree& tree, const std::string& archive) {
  quor::Zip zip;
  zip.Open(archive, quor::Encoding::Cp866, -1, true);
  for (const std::string& name : tree.files) {
    zip.Add(tree.source + "/" + name, std::wstring(name.begin(), name.end()), quor::DateTime());
  }
  zip.Close();
}

void BM_QuorZipWrite(benchmark::State& state) {
  const Tree& tree = TheTree();
  const std::string archive = tree.root + "/quor.zip";
  for (auto _ : state) {
    WriteWithQuor(tree, archive);
    state.PauseTiming();
    Remove(archive);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(tree.bytes * state.iterations()));
}
BENCHMARK(BM_QuorZipWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfoZipWrite(benchmark::State& state) {
  const Tree& tree = TheTree();
  const std::string archive = tree.root + "/infozip.zip";
  for (auto _ : state) {
    if (std::system(("cd '" + tree.source + "' && zip -q -r '" + archive + "' .").c_str()) != 0) {
      state.SkipWithError("zip failed");
      break;
    }
    state.PauseTiming();
    Remove(archive);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(tree.bytes * state.iterations()));
}
BENCHMARK(BM_InfoZipWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& ArchiveToExtract() {
  static const std::string archive = [] {
    const std::string path = TheTree().root + "/extract.zip";
    WriteWithQuor(TheTree(), path);
    return path;
  }();
  return archive;
}

void BM_QuorUnZipExtractAll(benchmark::State& state) {
  const std::string& archive = ArchiveToExtract();
  const std::string out = TheTree().root + "/out-quor";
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
  state.SetBytesProcessed(static_cast<std::int64_t>(TheTree().bytes * state.iterations()));
}
BENCHMARK(BM_QuorUnZipExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfoUnzipExtract(benchmark::State& state) {
  const std::string& archive = ArchiveToExtract();
  const std::string out = TheTree().root + "/out-unzip";
  for (auto _ : state) {
    if (std::system(("unzip -q '" + archive + "' -d '" + out + "'").c_str()) != 0) {
      state.SkipWithError("unzip failed");
      break;
    }
    state.PauseTiming();
    Remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(TheTree().bytes * state.iterations()));
}
BENCHMARK(BM_InfoUnzipExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
