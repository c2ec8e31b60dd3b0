// Writing and extracting file trees: quor::Zip and quor::UnZip against Info-ZIP's zip -r and unzip
// on the same trees, both run here, the tools as child processes.
//  - a mixed tree (200 MB; QUOR_ZIP_BENCH_MB sets another size): half text, half random bytes,
//    written at the default level;
//  - an incompressible tree (1 GiB in 16 files; --incompressible_mb=N sets another size),
//    written stored, as "zip -0";
//  - a directory of 10,000 entries opened and listed, against `unzip -l`, a process a side, and
//    2,000 entries of 1, 16, 63 or 96 KiB each, the same way;
//  - 10,000 files from /usr/lib extracted, deflated and stored, against `7z x` and `unzip`;
//  - a directory of a million entries refused on its end record, and an entry over 4 GiB
//    inflated whole (see their rows).
// The rows that read through a checked stream report what they read (read_mb, read_calls).
// The trees are generated in a temporary folder when first needed (never inside a timed loop) and
// removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench/scratch_directory.h"
#include "bench/sized_bench_main.h"
#include "core/runtime/checked_file.h"
#include "core/zip/tests/counting_buffer.h"
#include "core/zip/tests/process_reads.h"
#include "core/zip/zip.h"
#include "core/zip/zip_reader.h"
#include "installer/stages/tests/peak_memory.h"

namespace {

using quor::shared::setup::web::testing::PeakMemory;
using quor::ziptest::CountingBuffer;
using quor::ziptest::ProcessReads;
using quor::ziptest::ReadsSoFar;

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

// What an iteration read, on average.
void ReportReads(benchmark::State& state, const ProcessReads& before) {
  const ProcessReads after = ReadsSoFar();
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["read_mb"] = static_cast<double>(after.bytes - before.bytes) / 1e6 / iterations;
  state.counters["read_calls"] = static_cast<double>(after.calls - before.calls) / iterations;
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
  return std::system(("cd '" + tree.source + "' && zip -q -r " + options + " '" + archive + "' .")
                         .c_str()) == 0;
}

// Archives already checked: the first archive of each writing benchmark must pass "unzip -t".
std::set<std::string> g_checked;

bool PassesUnzipTest(const std::string& archive) {
  return std::system(("unzip -tqq '" + archive + "'").c_str()) == 0;
}

template <class Write>
void RunWrites(benchmark::State& state, const Tree& tree, const std::string& archive, Write write) {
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
  RunWrites(
      state, IncompressibleTree(), Root() + "/quor-stored.zip",
      [](const Tree& tree, const std::string& archive) { return WriteWithQuor(tree, archive, 0); });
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

// Through a checked stream, as the offline archive is read.
void ExtractWithQuor(benchmark::State& state, const std::string& archive, std::uint64_t bytes) {
  const std::string out = Root() + "/out-quor";
  const ProcessReads before = ReadsSoFar();
  for (auto _ : state) {
    quor::CheckedInputStream stream(archive);
    quor::UnZip unzip;
    if (unzip.Open(stream, quor::kUnZipNamesCp866, 0) != 0 || unzip.ExtractAll(out) != 0) {
      state.SkipWithError("extraction failed");
      break;
    }
    unzip.Close();
    state.PauseTiming();
    Remove(out);
    state.ResumeTiming();
  }
  ReportReads(state, before);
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

// ---- A directory of 10,000 entries -------------------------------------------------------------
// `zip -r` of 10,000 small files in 100 folders (a directory of about 1.2 MB). One process a
// side, started fresh each iteration and waited for: ours is this benchmark run again as
// `zip_bench --open-and-list=A`, which opens A through a checked stream and lists it as the
// offline archive's reader does; the other is `unzip -l A`, which reads and prints the same
// directory (its output thrown away). Each row reports the bytes and read calls of that process
// alone, as the kernel counts them (/proc/PID/io, read before the process is reaped).
constexpr int kTenThousand = 10000;
constexpr char kOpenAndList[] = "--open-and-list=";
constexpr char kExtract[] = "--extract";

// The child's side of our row: 0 when the archive opens and lists every entry its end record
// counts, at least one.
int OpenAndList(const std::string& archive) {
  quor::CheckedInputStream stream(archive);
  quor::UnZip unzip;
  std::vector<quor::UnZipEntry> entries;
  return unzip.Open(stream, quor::kUnZipNamesUtf8, 0) == 0 && unzip.List(entries) == 0 &&
                 !entries.empty() && entries.size() == unzip.Stated().entries
             ? 0
             : 1;
}

// Runs `argv` once an iteration and reports what each run read, on average.
void RunEachIteration(benchmark::State& state, const std::vector<std::string>& argv) {
  ProcessReads total;
  for (auto _ : state) {
    ProcessReads reads;
    if (!quor::ziptest::ReadsOfCommand(argv, reads)) {
      state.SkipWithError("the archive was not listed");
      return;
    }
    total.bytes += reads.bytes;
    total.calls += reads.calls;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["read_mb"] = static_cast<double>(total.bytes) / 1e6 / iterations;
  state.counters["read_calls"] = static_cast<double>(total.calls) / iterations;
}

const std::string& TenThousandEntriesArchive() {
  static const std::string archive = [] {
    const std::string folder = Root() + "/ten-thousand";
    ::mkdir(folder.c_str(), 0755);
    for (int i = 0; i < kTenThousand; ++i) {
      const std::string sub = folder + "/component-folder-" + std::to_string(i / 100);
      if (i % 100 == 0) ::mkdir(sub.c_str(), 0755);
      std::ofstream(sub + "/installer-resource-file-" + std::to_string(i) + ".txt") << i << '\n';
    }
    const std::string path = Root() + "/ten-thousand.zip";
    return std::system(("cd '" + folder + "' && zip -q -r '" + path + "' .").c_str()) == 0
               ? path
               : std::string();
  }();
  return archive;
}

void BM_QuorUnZipOpensTenThousandEntries(benchmark::State& state) {
  RunEachIteration(state, {"/proc/self/exe", kOpenAndList + TenThousandEntriesArchive()});
}
BENCHMARK(BM_QuorUnZipOpensTenThousandEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfoUnzipListsTenThousandEntries(benchmark::State& state) {
  RunEachIteration(state, {"unzip", "-l", TenThousandEntriesArchive()});
}
BENCHMARK(BM_InfoUnzipListsTenThousandEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Opening entries of 1, 16, 63 and 96 KiB ---------------------------------------------------
// 2,000 stored entries of one size each (Python's zipfile), opened and listed as above, one
// process a side: what ours reads stays within twice what `unzip -l` reads, whatever the size
// (compare the rows' read_mb), since no entry's data is read at open.
constexpr int kSizedEntries = 2000;

const std::string& ArchiveOfEntries(std::int64_t kib) {
  static std::map<std::int64_t, std::string> archives;
  auto [at, made] = archives.emplace(kib, std::string());
  if (made) {
    const std::string path = Root() + "/entries-" + std::to_string(kib) + "k.zip";
    const std::string command =
        "python3 -c \"import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
        "    for i in range(int(sys.argv[2])):\n"
        "        z.writestr('folder%03d/file%05d.bin' % (i // 100, i), bytes([i % 256]) * "
        "int(sys.argv[3]))\n\" '" +
        path + "' " + std::to_string(kSizedEntries) + " " + std::to_string(kib << 10);
    if (std::system(command.c_str()) == 0) at->second = path;
  }
  return at->second;
}

void BM_QuorUnZipOpensEntriesOfKib(benchmark::State& state) {
  RunEachIteration(state, {"/proc/self/exe", kOpenAndList + ArchiveOfEntries(state.range(0))});
}
BENCHMARK(BM_QuorUnZipOpensEntriesOfKib)
    ->Arg(1)
    ->Arg(16)
    ->Arg(63)
    ->Arg(96)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_InfoUnzipListsEntriesOfKib(benchmark::State& state) {
  RunEachIteration(state, {"unzip", "-l", ArchiveOfEntries(state.range(0))});
}
BENCHMARK(BM_InfoUnzipListsEntriesOfKib)
    ->Arg(1)
    ->Arg(16)
    ->Arg(63)
    ->Arg(96)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Extracting 10,000 files from /usr/lib -----------------------------------------------------
// The first 10,000 regular files under /usr/lib (in byte order of their paths, in their folders
// as they are there), written by `zip -r` at its default level and stored (`zip -0`), extracted
// whole: ours through a checked stream, as the offline archive is, against `7z x` and `unzip`,
// each into a new folder that is removed outside the timing. The archive and its bytes are
// made once.
struct LibraryArchive {
  std::string path;
  std::uint64_t bytes = 0;  // of its files
};

LibraryArchive MakeLibraryArchive(const std::string& name, const std::string& options) {
  LibraryArchive archive{Root() + "/" + name, 0};
  const std::string files = "cd / && find usr/lib -type f -readable | LC_ALL=C sort | head -n " +
                            std::to_string(kTenThousand);
  const std::string command = files + " | zip -q " + options + " -@ '" + archive.path + "'";
  quor::UnZip unzip;
  std::vector<quor::UnZipEntry> entries;
  if (std::system(command.c_str()) != 0 ||
      unzip.Open(archive.path, quor::kUnZipNamesUtf8, 0) != 0 || unzip.List(entries) != 0) {
    return {};
  }
  for (const quor::UnZipEntry& entry : entries) archive.bytes += entry.size;
  return archive;
}

const LibraryArchive& LibraryFiles() {
  static const LibraryArchive archive = MakeLibraryArchive("usr-lib.zip", "");
  return archive;
}

const LibraryArchive& LibraryFilesStored() {
  static const LibraryArchive archive = MakeLibraryArchive("usr-lib-stored.zip", "-0");
  return archive;
}

void ExtractWith7z(benchmark::State& state, const std::string& archive, std::uint64_t bytes) {
  const std::string out = Root() + "/out-7z";
  const std::string command = "7z x -y -bso0 -bsp0 '-o" + out + "' '" + archive + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("7z failed");
      break;
    }
    state.PauseTiming();
    Remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_QuorUnZipExtractsLibraryFiles(benchmark::State& state) {
  ExtractWithQuor(state, LibraryFiles().path, LibraryFiles().bytes);
}
BENCHMARK(BM_QuorUnZipExtractsLibraryFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_7zExtractsLibraryFiles(benchmark::State& state) {
  ExtractWith7z(state, LibraryFiles().path, LibraryFiles().bytes);
}
BENCHMARK(BM_7zExtractsLibraryFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfoUnzipExtractsLibraryFiles(benchmark::State& state) {
  ExtractWithInfoUnzip(state, LibraryFiles().path, LibraryFiles().bytes);
}
BENCHMARK(BM_InfoUnzipExtractsLibraryFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuorUnZipExtractsLibraryFilesStored(benchmark::State& state) {
  ExtractWithQuor(state, LibraryFilesStored().path, LibraryFilesStored().bytes);
}
BENCHMARK(BM_QuorUnZipExtractsLibraryFilesStored)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_7zExtractsLibraryFilesStored(benchmark::State& state) {
  ExtractWith7z(state, LibraryFilesStored().path, LibraryFilesStored().bytes);
}
BENCHMARK(BM_7zExtractsLibraryFilesStored)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfoUnzipExtractsLibraryFilesStored(benchmark::State& state) {
  ExtractWithInfoUnzip(state, LibraryFilesStored().path, LibraryFilesStored().bytes);
}
BENCHMARK(BM_InfoUnzipExtractsLibraryFilesStored)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The directory's bounds and an entry over 4 GiB -------------------------------------------
// A directory of a million entries, refused on its end record as the offline archive's reader
// does (at most 10,000 entries and 16 MiB of directory), against `zipinfo -h`, which prints the
// same count from the same record. The walk the reader did before the bound, Open and List over
// every entry, is a row of its own. Each row reports the growth of the peak resident memory.
constexpr std::uint64_t kManyEntries = 1000000;

const std::string& MillionEntriesArchive() {
  static const std::string archive = [] {
    const std::string path = Root() + "/million.zip";
    const std::string script =
        "import struct, sys, zlib\n"
        "n = int(sys.argv[2]); out, central, offset = [], [], 0\n"
        "for i in range(n):\n"
        "    name = b'e%07d' % i\n"
        "    fields = (0, 0, 0, 0, 0, 0, len(name))\n"
        "    out.append(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, *fields, 0) + name)\n"
        "    central.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, *fields,\n"
        "                   0, 0, 0, 0, 0, offset) + name)\n"
        "    offset += len(out[-1])\n"
        "out, central = b''.join(out), b''.join(central)\n"
        "z64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, len(central),\n"
        "                  len(out))\n"
        "loc = struct.pack('<IIQI', 0x07064b50, 0, len(out) + len(central), 1)\n"
        "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, len(central),\n"
        "                  len(out), 0)\n"
        "open(sys.argv[1], 'wb').write(out + central + z64 + loc + end)\n";
    const std::string command =
        "python3 -c \"" + script + "\" '" + path + "' " + std::to_string(kManyEntries);
    return std::system(command.c_str()) == 0 ? path : std::string();
  }();
  return archive;
}

void ReportPeakGrowth(benchmark::State& state, const PeakMemory& memory) {
  state.counters["peak_growth_kb"] = static_cast<double>(memory.GrowthKb());
}

void BM_QuorUnZipRefusesAMillionEntries(benchmark::State& state) {
  const std::string& archive = MillionEntriesArchive();
  const PeakMemory memory;
  for (auto _ : state) {
    quor::UnZip unzip;
    if (unzip.Open(archive, quor::kUnZipNamesUtf8, 0, {10000, 16 << 20}) !=
            quor::kUnZipDirectoryTooLarge ||
        unzip.Stated().entries != kManyEntries) {
      state.SkipWithError("not refused with its count");
      break;
    }
  }
  ReportPeakGrowth(state, memory);
}
BENCHMARK(BM_QuorUnZipRefusesAMillionEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuorUnZipWalksAMillionEntries(benchmark::State& state) {
  const std::string& archive = MillionEntriesArchive();
  const PeakMemory memory;
  for (auto _ : state) {
    quor::UnZip unzip;
    std::vector<quor::UnZipEntry> entries;
    if (unzip.Open(archive, quor::kUnZipNamesUtf8, 0) != 0 || unzip.List(entries) != 0 ||
        entries.size() != kManyEntries) {
      state.SkipWithError("not walked");
      break;
    }
  }
  ReportPeakGrowth(state, memory);
}
BENCHMARK(BM_QuorUnZipWalksAMillionEntries)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_ZipinfoCountsAMillionEntries(benchmark::State& state) {
  const std::string& archive = MillionEntriesArchive();
  const std::string command = "zipinfo -h '" + archive +
                              "' | grep -q 'number of entries: " + std::to_string(kManyEntries) +
                              "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("zipinfo did not say the count");
      break;
    }
  }
}
BENCHMARK(BM_ZipinfoCountsAMillionEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

// One deflated entry of 4 GiB and 104 bytes (a sparse file's zeros and a tail, made once by
// `zip -1`), inflated whole with its CRC-32 checked into a sink that keeps nothing: UnZip::Extract
// against `unzip -p` into /dev/null, which does the same.
constexpr std::uint64_t kBigEntry = (std::uint64_t{4} << 30) + 104;

const std::string& EntryOverFourGibibytes() {
  static const std::string archive = [] {
    const std::string folder = Root() + "/big";
    ::mkdir(folder.c_str(), 0755);
    const std::string command = "cd '" + folder + "' && truncate -s " +
                                std::to_string(kBigEntry - 4) +
                                " big.bin && printf tail >> big.bin && zip -q -1 big.zip big.bin"
                                " && rm big.bin";
    return std::system(command.c_str()) == 0 ? folder + "/big.zip" : std::string();
  }();
  return archive;
}

void BM_QuorUnZipInflatesAnEntryOverFourGibibytes(benchmark::State& state) {
  const std::string& archive = EntryOverFourGibibytes();
  for (auto _ : state) {
    quor::UnZip unzip;
    CountingBuffer counted;
    std::ostream out(&counted);
    if (unzip.Open(archive, quor::kUnZipNamesUtf8, 0) != 0 || unzip.Extract(out, L"big.bin") != 0 ||
        counted.count != kBigEntry) {
      state.SkipWithError("not inflated whole");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kBigEntry * state.iterations()));
}
BENCHMARK(BM_QuorUnZipInflatesAnEntryOverFourGibibytes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_InfoUnzipInflatesAnEntryOverFourGibibytes(benchmark::State& state) {
  const std::string& archive = EntryOverFourGibibytes();
  for (auto _ : state) {
    if (std::system(("unzip -p '" + archive + "' big.bin > /dev/null").c_str()) != 0) {
      state.SkipWithError("unzip failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kBigEntry * state.iterations()));
}
BENCHMARK(BM_InfoUnzipInflatesAnEntryOverFourGibibytes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]).substr(0, std::strlen(kOpenAndList)) == kOpenAndList) {
    return OpenAndList(argv[1] + std::strlen(kOpenAndList));
  }
  // One extraction as the rows below do it, to be watched from outside (strace, time):
  // zip_bench --extract ARCHIVE FOLDER
  if (argc == 4 && std::string_view(argv[1]) == kExtract) {
    quor::CheckedInputStream stream(argv[2]);
    quor::UnZip unzip;
    const bool extracted =
        unzip.Open(stream, quor::kUnZipNamesUtf8, 0) == 0 && unzip.ExtractAll(argv[3]) == 0;
    return extracted ? 0 : 1;
  }
  return RunSizedBenchmarks(argc, argv, "--incompressible_mb=", g_incompressible_mb);
}
