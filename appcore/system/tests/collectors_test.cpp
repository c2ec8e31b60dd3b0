// The information collectors and their registry: a whole pass, the names table, fresh records on
// every call, a pass that a collector's exception ends; each collector against the system's own
// tools (sysconf, lscpu, nproc, /proc/cpuinfo, the shell's reading of os-release) or a server the
// test starts (Xvfb), and the graphics adapters from lshw stand-ins printing English and Russian
// listings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/system/hardware_info.h"
#include "appcore/system/information_collector.h"
#include "appcore/system/software_info.h"
#include "appcore/system/system_kit.h"
#include "appcore/system/tests/system_test_support.h"
#include "appcore/system/window_system.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"

namespace quor::appcore::informers {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

// Checks the collectors by setting their records beside an independent answer: the output of a
// system tool obtained through RunCommand, or the known content of a file or script written to a
// temporary directory. ScopedEnv objects steer what a collector finds through DISPLAY and PATH, so
// they have to be alive while Collect runs. Results that depend on the machine are compared only
// where the tool or file exists, and otherwise skipped. Records arrive as InfoData and are cast to
// their concrete type, with Value unwrapping the CPU and GPU ones.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A pipe that cannot be opened looks like a command without output, which several tests take as
  // a sign that the tool is missing.
  if (!pipe) return output;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  ::pclose(pipe);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  // Final line ends are gone by now, as with the shell's own command substitution, so the text can
  // be compared directly with a field.
  return output;
}

// Casting a reference throws on a record of another type, which fails the test instead of yielding
// a null pointer. The result refers into the record, so the record must outlive it.
template <class T>
const T& Value(const InfoData& record) {
  return dynamic_cast<const InfoDataWrapper<T>&>(record).Value();
}

TEST(RegistryTest, APassYieldsEightRecordsInRegistryOrder) {
  // Both variables are removed before the pass, so the display and window system records must come
  // out empty even on a desktop machine.
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  ScopedEnv display("DISPLAY", nullptr);
  const CollectorList collectors = CreateCollectors();
  std::vector<std::wstring> names;
  for (const auto& collector : collectors) names.push_back(collector->GetName());
  // The order is part of the contract: the checks below reach records by position, for example 4
  // for displays and 6 for storage.
  EXPECT_EQ(names, (std::vector<std::wstring>{
                       L"OSInformationCollector", L"SystemInformationCollector",
                       L"CPUInformationCollector", L"GPUInformationCollector",
                       L"DisplayInformationCollector", L"WindowSystemInformationCollector",
                       L"StorageInformationCollector", L"EnvironmentCollector"}));

  const RecordList records = CollectAll(collectors);
  ASSERT_EQ(records.size(), 8u);
  const std::vector<std::string> types = {typeid(OSInfoData).name(),
                                          typeid(SystemInfoData).name(),
                                          typeid(InfoDataWrapper<CPUInfoData>).name(),
                                          typeid(InfoDataWrapper<GPUInfoData>).name(),
                                          typeid(DisplayInfoData).name(),
                                          typeid(WindowSystemInfo).name(),
                                          typeid(StorageInfoData).name(),
                                          typeid(EnvironmentInfo).name()};
  const std::vector<std::wstring> headers = {L"[OSInfoData]\n",      L"[SystemInfoData]\n",
                                             L"[CPUInfoData]\n",     L"[GPUInfoData]\n",
                                             L"[DisplayInfoData]\n", L"[WindowSystemInfoData]\n",
                                             L"[StorageInfoData]\n", L"[EnvironmentInfoData]\n"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const InfoData& record = *records[i];
    // Applied to a reference to a polymorphic object, typeid gives the type actually created, not
    // InfoData.
    EXPECT_EQ(typeid(record).name(), types[i]) << i;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(record.ToString().rfind(headers[i], 0), 0u) << i;
  }
  // Nothing found still gives its record: no display, no window system, no storage.
  EXPECT_TRUE(dynamic_cast<const DisplayInfoData&>(*records[4]).displays.empty());
  EXPECT_EQ(dynamic_cast<const WindowSystemInfo&>(*records[5]).Type(),
            WindowSystemType::kUndefined);
  EXPECT_EQ(records[6]->ToString(), L"[StorageInfoData]\n");
  // Where lshw is installed the machine may well list adapters, so emptiness is demanded only
  // without it.
  if (RunCommand("command -v lshw").empty()) {
    EXPECT_TRUE(Value<GPUInfoData>(*records[3]).devices.empty());
  }
  // Comparing addresses shows that FindRecord hands out the record in the list and not a copy.
  EXPECT_EQ(FindRecord<OSInfoData>(records), records[0].get());
  EXPECT_EQ(FindRecord<EnvironmentInfo>(records), records[7].get());
}

TEST(RegistryTest, EveryCollectGathersAfresh) {
  EnvironmentCollector collector;
  const auto first = collector.Collect();
  // The process id in the value keeps a variable inherited from an earlier run from passing for
  // this one.
  const std::wstring entry = L"QUOR_COLLECTOR_TEST=" + std::to_wstring(::getpid());
  // Set between the two calls: the first record must lack the entry and the second must have it,
  // which would fail if the collector reused its data.
  ScopedEnv added("QUOR_COLLECTOR_TEST", std::to_string(::getpid()).c_str());
  const auto second = collector.Collect();
  auto holds = [&](const std::unique_ptr<InfoData>& record) {
    const auto& environment = dynamic_cast<const EnvironmentInfo&>(*record).environment;
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
  };
  EXPECT_FALSE(holds(first));
  EXPECT_TRUE(holds(second));
}

// Counts its calls; throws when asked to.
class ProbeCollector final : public IInformationCollector {
 public:
  // All probes of a test share one counter by reference, so the counter has to outlive them.
  ProbeCollector(int& calls, bool throws) : calls_(calls), throws_(throws) {}
  std::unique_ptr<InfoData> Collect() override {
    // Counted before the throw, so a failing call is included in the total.
    ++calls_;
    if (throws_) throw std::runtime_error("probe failed");
    return std::make_unique<StorageInfoData>();
  }
  std::wstring GetName() const override { return L"Probe"; }

 private:
  int& calls_;
  bool throws_;
};

TEST(RegistryTest, AnExceptionEndsThePassAndReachesTheCaller) {
  // The graphics collector cannot start its shell: no sh along PATH.
  TempDir empty;
  {
    // PATH names an empty directory for this block only; the later checks run with the old value
    // again.
    ScopedEnv path("PATH", empty.path().c_str());
    EXPECT_THROW(CollectAll(CreateCollectors()), quor::Exception);
  }
  // The exception is the collector's own, and nothing after it runs.
  int calls = 0;
  CollectorList collectors;
  collectors.push_back(std::make_unique<ProbeCollector>(calls, false));
  collectors.push_back(std::make_unique<ProbeCollector>(calls, true));
  collectors.push_back(std::make_unique<ProbeCollector>(calls, false));
  try {
    CollectAll(collectors);
    // Reached only if CollectAll returns normally, which would mean the exception was swallowed.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "probe failed");
  }
  // The first probe and the throwing one make two; a third call would mean the pass went on after
  // the failure.
  EXPECT_EQ(calls, 2);
}

TEST(SystemCollectorTest, MemoryAsTheSystemCountsIt) {
  const auto record = SystemInformationCollector().Collect();
  const auto& system = dynamic_cast<const SystemInfoData&>(*record);
  // Pages times page size must equal MemTotal in bytes: 4079633 pages of 4096 bytes are
  // 16710176768 bytes, the same as 16318532 kB.
  const std::uint64_t total = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                              static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(system.total_memory, total);
  // Available memory changes from moment to moment, so it is only held between 0 and the total.
  EXPECT_GT(system.available_memory, 0u);
  EXPECT_LE(system.available_memory, system.total_memory);
  EXPECT_TRUE(system.first_description.empty() && system.second_description.empty() &&
              system.firmware_version.empty());
}

TEST(SystemKitTest, MeminfoFigures) {
  TempDir dir;
  struct Case {
    const char* content;
    kit::MemoryFigures expected;
  };
  // Expected values follow the field order of MemoryFigures: available and total, then both with
  // swap. In the first case 8000000 + 2000000 gives 10000000 and 16318532 + 2097148 gives
  // 18415680, in kB; MemFree must have no influence.
  const Case cases[] = {
      {"MemTotal:       16318532 kB\nMemFree:         1000 kB\nMemAvailable:    8000000 kB\n"
       "SwapTotal:       2097148 kB\nSwapFree:        2000000 kB\n",
       {8000000ull * 1024, 16318532ull * 1024, 10000000ull * 1024, 18415680ull * 1024}},
      {"MemTotal: 1024 kB\n", {0, 1024 * 1024, 0, 1024 * 1024}},  // an old kernel: no MemAvailable
      {"", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const kit::MemoryFigures got = kit::ReadMemory(dir.Write("meminfo", c.content).string());
    EXPECT_EQ(got.physical_available, c.expected.physical_available) << c.content;
    EXPECT_EQ(got.physical_total, c.expected.physical_total) << c.content;
    EXPECT_EQ(got.virtual_available, c.expected.virtual_available) << c.content;
    EXPECT_EQ(got.virtual_total, c.expected.virtual_total) << c.content;
  }
  // A missing file must behave like an empty one and not throw.
  EXPECT_EQ(kit::ReadMemory((dir.path() / "missing").string()).physical_total, 0u);
}

TEST(CPUCollectorTest, AgreesWithLscpuNprocAndCpuinfo) {
  const auto record = CPUInformationCollector().Collect();
  const CPUInfoData& cpu = Value<CPUInfoData>(*record);
  // Physical cores: the distinct (core, socket) pairs lscpu lists; threads: every processor.
  std::set<std::string> cores;
  // This form prints one "core,socket" line per processor after comment lines starting with '#'.
  // The set folds the threads of a core into one line.
  std::istringstream lscpu(RunCommand("lscpu -p=CORE,SOCKET"));
  for (std::string line; std::getline(lscpu, line);) {
    if (!line.empty() && line[0] != '#') cores.insert(line);
  }
  EXPECT_EQ(cpu.cores, cores.size());
  EXPECT_EQ(std::to_string(cpu.threads), RunCommand("nproc --all"));
  // Holds on little-endian machines, so the test as written expects to run on one.
  EXPECT_EQ(cpu.byte_order, Endianness::kLittle);
  EXPECT_EQ(static_cast<std::int32_t>(cpu.architecture),
            kit::ArchitectureForMachine(RunCommand("uname -m")));

  // The C locale keeps lscpu's labels in English; under a translated one the sed pattern would
  // find nothing and the comparison would be skipped.
  const std::string vendor = RunCommand("LC_ALL=C lscpu | sed -n 's/^Vendor ID: *//p'");
  if (!vendor.empty()) {
    EXPECT_EQ(cpu.vendor, FromUtf8(vendor));
  }
  const std::string model = RunCommand("LC_ALL=C lscpu | sed -n 's/^Model name: *//p'");
  if (!model.empty()) {
    EXPECT_EQ(cpu.model_name, FromUtf8(model));
  }

  // The instruction sets the kernel reports in its flags.
  const std::string flags =
      " " + RunCommand("grep -m1 '^flags' /proc/cpuinfo | sed 's/.*: //'") + " ";
  // The two added blanks are all that remains when cpuinfo has no flags line, so a size above 2
  // means there are flags to compare.
  if (flags.size() > 2) {
    // The kernel has its own names for some sets, such as "pni" for SSE3 and "lm" for 64-bit mode.
    const std::pair<const char*, InstructionSet> known[] = {
        {"mmx", InstructionSet::kMmx},       {"sse", InstructionSet::kSse},
        {"sse2", InstructionSet::kSse2},     {"pni", InstructionSet::kSse3},
        {"ssse3", InstructionSet::kSsse3},   {"sse4_1", InstructionSet::kSse41},
        {"sse4_2", InstructionSet::kSse42},  {"aes", InstructionSet::kAes},
        {"avx2", InstructionSet::kAvx2},     {"bmi1", InstructionSet::kBmi1},
        {"bmi2", InstructionSet::kBmi2},     {"adx", InstructionSet::kAdx},
        {"sha_ni", InstructionSet::kSha},    {"fma", InstructionSet::kFma3},
        {"rdrand", InstructionSet::kRdRand}, {"lm", InstructionSet::kX64},
        {"fpu", InstructionSet::kX87Fpu},    {"avx512f", InstructionSet::kAvx512F},
    };
    const std::set<InstructionSet> sets(cpu.instruction_sets.begin(), cpu.instruction_sets.end());
    for (const auto& [flag, set] : known) {
      // The blanks on both sides keep "sse" from matching inside "sse2". The comparison works both
      // ways: a set reported without its flag fails as much as a missing one.
      EXPECT_EQ(flags.find(std::string(" ") + flag + " ") != std::string::npos, sets.contains(set))
          << flag;
    }
    EXPECT_TRUE(std::is_sorted(cpu.instruction_sets.begin(), cpu.instruction_sets.end()));
  }
}

TEST(SystemKitTest, ProcessorCountsFromCpuinfo) {
  TempDir dir;
  // Writes one cpuinfo entry; a null package or core leaves that line out, which imitates a kernel
  // that reports no topology.
  auto processor = [](int id, const char* package, const char* core) {
    std::string text = "processor\t: " + std::to_string(id) + "\nvendor_id\t: GenuineIntel\n";
    if (package) text += std::string("physical id\t: ") + package + "\n";
    if (core) text += std::string("core id\t\t: ") + core + "\n";
    return text + "\n";
  };
  // Two packages of two cores with two threads each.
  std::string two_packages;
  // Ids run from 0 to 7 across both packages, while core ids 0 and 1 repeat in each. Counting core
  // ids alone would give 2 instead of 4.
  int id = 0;
  for (const char* package : {"0", "1"}) {
    for (const char* core : {"0", "1"}) {
      for (int thread = 0; thread < 2; ++thread) two_packages += processor(id++, package, core);
    }
  }
  struct Case {
    std::string content;
    std::uint32_t logical, cores, packages;
  };
  const Case cases[] = {
      {two_packages, 8, 4, 2},
      {processor(0, nullptr, nullptr) + processor(1, nullptr, nullptr), 2, 2, 1},  // no topology
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const kit::ProcessorCounts counts =
        kit::ReadProcessorCounts(dir.Write("cpuinfo", c.content).string());
    EXPECT_EQ(counts.logical, c.logical) << c.content;
    EXPECT_EQ(counts.physical_cores, c.cores) << c.content;
    EXPECT_EQ(counts.packages, c.packages) << c.content;
  }
}

TEST(SystemKitTest, OneReadingDescribesTheProcessorAsTheSeparateReadingsDo) {
  TempDir dir;
  // The first text has a colon inside a value, a second vendor and no final line end; the second
  // has a carriage return, padded fields and an empty model name; the third is empty.
  const std::string fixtures[] = {
      "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC: 7B13\n"
      "physical id\t: 0\ncore id\t\t: 0\n\nprocessor\t: 1\nvendor_id\t: Other\n"
      "physical id\t: 0\ncore id\t\t: 1",  // no line end after the last line
      "processor : 0\r\n\n  vendor_id  :  Padded  \nmodel name:\n",
      "",
  };
  std::vector<std::string> files;
  for (std::size_t i = 0; i < std::size(fixtures); ++i) {
    files.push_back(dir.Write("cpuinfo" + std::to_string(i), fixtures[i]).string());
  }
  // The real file and a missing one go through the same comparison, so the agreement is not
  // limited to the prepared texts.
  files.push_back("/proc/cpuinfo");
  files.push_back((dir.path() / "missing").string());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const kit::ProcessorDescription processor = kit::DescribeProcessor(file);
    const kit::ProcessorCounts counts = kit::ReadProcessorCounts(file);
    EXPECT_EQ(processor.counts.logical, counts.logical);
    EXPECT_EQ(processor.counts.physical_cores, counts.physical_cores);
    EXPECT_EQ(processor.counts.packages, counts.packages);
    EXPECT_EQ(processor.vendor, kit::ProcessorVendor(file));
    EXPECT_EQ(processor.model_name, kit::ProcessorModelName(file));
  }
  // Agreement alone would also hold if both ways were wrong alike, so some results are checked
  // against fixed values too.
  const kit::ProcessorDescription first = kit::DescribeProcessor(files[0]);
  EXPECT_EQ(first.counts.logical, 2u);
  // Same package with core ids 0 and 1, so two distinct pairs.
  EXPECT_EQ(first.counts.physical_cores, 2u);
  // The first entry's vendor is the one reported, not "Other" from the second.
  EXPECT_EQ(first.vendor, "AuthenticAMD");
  EXPECT_EQ(first.model_name, "AMD EPYC: 7B13");
  EXPECT_EQ(kit::DescribeProcessor(files[1]).vendor, "Padded");
}

TEST(SystemKitTest, ArchitectureOfMachineNames) {
  // Covers exact names, the ARM prefixes, and names outside the table, including an empty one,
  // which all give 4.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"x86_64", 0}, {"aarch64", 1}, {"armv7l", 1},  {"ia64", 2}, {"i686", 3},
      {"i386", 3},   {"ppc64le", 4}, {"riscv64", 4}, {"", 4}};
  for (const auto& [machine, architecture] : cases) {
    EXPECT_EQ(kit::ArchitectureForMachine(machine), architecture) << machine;
  }
}

TEST(DisplayCollectorTest, OneScreenOfTheTestsXServer) {
  testing::PrivateXServer x(L"1280x1024x24");
  // An empty name means the server did not start; the test is then skipped instead of failing on
  // machines without Xvfb.
  if (x.Name().empty()) GTEST_SKIP() << "Xvfb could not be started";
  {
    ScopedEnv display("DISPLAY", x.Name().c_str());
    const auto record = DisplayInformationCollector().Collect();
    const auto& displays = dynamic_cast<const DisplayInfoData&>(*record).displays;
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].width, 1280u);
    EXPECT_EQ(displays[0].height, 1024u);
    EXPECT_EQ(displays[0].bits_per_pixel, 24u);
    // The value depends on the physical size the server claims, so it only has to be present.
    EXPECT_GT(displays[0].dpi, 0u);
  }
  // First DISPLAY is unset, then it names a display that is not expected to open; both must give
  // an empty list. The cast gives both elements the same type, which the braced list needs.
  for (const char* display : {static_cast<const char*>(nullptr), ":31999"}) {
    ScopedEnv unset("DISPLAY", display);
    EXPECT_TRUE(dynamic_cast<const DisplayInfoData&>(*DisplayInformationCollector().Collect())
                    .displays.empty());
  }
}

// lshw's listing of display adapters, as the English and the Russian locale print it.
constexpr char kEnglishListing[] =
    "  *-display:0\n"
    "       description: VGA compatible controller\n"
    "       product: TU117M [GeForce GTX 1650 Mobile / Max-Q]\n"
    "       vendor: NVIDIA Corporation\n"
    "       physical id: 0\n"
    "       bus info: pci@0000:01:00.0\n"
    "       configuration: driver=nvidia latency=0\n"
    "       resources: irq:156 memory:c2000000-c2ffffff memory:b0000000-bfffffff\n"
    "  *-display:1\n"
    "       description: VGA compatible controller\n"
    "       product: Renoir [Radeon Vega Series / Radeon Vega Mobile Series]\n"
    "       vendor: Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "       resources: irq:45 memory:b0000000-bfffffff\n";
// The labels are translated while the adapter and vendor names are not, so the product and vendor
// must be recognised by their Russian labels.
constexpr char kRussianListing[] =
    "  *-display\n"
    "       описание: VGA compatible controller\n"
    "       продукт: UHD Graphics 620\n"
    "       производитель: Intel Corporation\n"
    "       ресурсы: IRQ:131 память:a0000000-a0ffffff\n";
// The product text contains an '=' and quotation marks, which must pass through the whole pipeline
// unchanged.
constexpr char kNoVendorListing[] =
    "  *-display UNCLAIMED\n"
    "       product: Virtual display = the \"first\"\n";

TEST(GPUCollectorTest, ListingsInEnglishAndRussianThroughTheRealCommand) {
  // Pins the command's length in UTF-8 bytes, so a change to the pipeline fails here and this
  // number must be updated with it.
  EXPECT_EQ(ToUtf8(kGPUCommand).size(), 395u);
  struct Case {
    const char* listing;
    std::vector<std::pair<GPUVendor, std::wstring>> expected;
  };
  const Case cases[] = {
      {kEnglishListing,
       {{GPUVendor::kNVidia, L"TU117M [GeForce GTX 1650 Mobile / Max-Q]"},
        {GPUVendor::kAMD, L"Renoir [Radeon Vega Series / Radeon Vega Mobile Series]"}}},
      {kRussianListing, {{GPUVendor::kIntel, L"UHD Graphics 620"}}},
      // No vendor line: the adapter stays Intel; the value keeps its own '='.
      {kNoVendorListing, {{GPUVendor::kIntel, L"Virtual display = the \"first\""}}},
      {"", {}},
  };
  TempDir dir;
  ScopedEnv path("PATH", (dir.path().string() + ":" + std::getenv("PATH")).c_str());
  for (const Case& c : cases) {
    dir.Write("listing", c.listing);
    // The script prints the listing only when called with exactly "-C display", so a change in how
    // the command calls lshw leaves the result empty and fails the test.
    dir.Write(
        "lshw",
        "#!/bin/sh\n[ \"$*\" = '-C display' ] && cat '" + (dir.path() / "listing").string() + "'\n",
        true);
    const auto record = GPUInformationCollector().Collect();
    const auto& devices = Value<GPUInfoData>(*record).devices;
    std::vector<std::pair<GPUVendor, std::wstring>> got;
    for (const GPUDeviceInfo& device : devices) {
      got.emplace_back(device.vendor, device.name);
      // The listings carry no such figures, so the fields must keep their zeros; the resource
      // lines may not be mistaken for memory sizes.
      EXPECT_EQ(device.memory_size + device.cache_size + device.max_frequency, 0u);
    }
    // Compares number, order, vendors and names in one step.
    EXPECT_EQ(got, c.expected) << c.listing;
  }
}

TEST(GPUCollectorTest, WithoutTheListerNoShellIsStarted) {
  // A PATH of stand-ins only: an sh that leaves a mark and hands over to the real one, and awk.
  TempDir dir;
  const fs::path mark = dir.path() / "sh-ran";
  dir.Write("sh", "#!/bin/sh\necho ran >> '" + mark.string() + "'\nexec /bin/sh \"$@\"\n", true);
  // PATH will hold this directory and nothing else, so awk has to be reachable from within it. The
  // shell script calls /bin/sh by its full path and so does not find itself.
  fs::create_symlink("/usr/bin/awk", dir.path() / "awk");
  ScopedEnv path("PATH", dir.path().c_str());
  EXPECT_TRUE(Value<GPUInfoData>(*GPUInformationCollector().Collect()).devices.empty());
  EXPECT_FALSE(fs::exists(mark)) << "nothing to list with: the pipeline is not run";
  // A command of the caller's own is always run.
  EXPECT_TRUE(Value<GPUInfoData>(*GPUInformationCollector(L"true").Collect()).devices.empty());
  // One line: the custom command started the shell, and the default collector before it did not.
  EXPECT_EQ(ReadFile(mark), "ran\n");
  // With a lister the real pipeline runs through the shell.
  dir.Write("lshw", "#!/bin/sh\nprintf '  *-display\\n       product: Card\\n'\n", true);
  // Copies the list, because the record it belongs to is a temporary that is gone after this
  // statement.
  const auto devices = Value<GPUInfoData>(*GPUInformationCollector().Collect()).devices;
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, L"Card");
  // The second line comes from the default command, which now runs because lshw can be found.
  EXPECT_EQ(ReadFile(mark), "ran\nran\n");
}

TEST(GPUCollectorTest, LinesAreReadAsWritten) {
  // Both marks on one line set only the name; details before any adapter belong to none.
  const std::wstring command =
      L"printf 'device name=Orphan\\nGPU device № info\\n"
      L"  device name=A=B vendor name=NVIDIA Corporation\\nmemory info= memory:0-1\\n'";
  // The orphan line comes before the adapter's header, so the result must hold one device, not
  // two.
  const std::vector<GPUDeviceInfo> devices = UnixPlatformGPUInfo(command);
  ASSERT_EQ(devices.size(), 1u);
  // The name begins after the first '=' and runs to the end of the line, including the further '='
  // and the text that looks like a vendor mark.
  EXPECT_EQ(devices[0].name, L"A=B vendor name=NVIDIA Corporation");
  // The vendor mark was taken as part of the name, so the vendor keeps its initial value although
  // NVIDIA appears in the line.
  EXPECT_EQ(devices[0].vendor, GPUVendor::kIntel);
  // Invalid UTF-8 in a name becomes '?'.
  EXPECT_EQ(UnixPlatformGPUInfo(L"printf 'GPU device\\ndevice name=x\\377y\\n'").at(0).name,
            L"x?y");
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the test that needs the log capture
// has a suite name of its own.
class GPUListingLogTest : public testing::LogCaptureTest {};

// Ended at its limit, once, and named in a WARNING with its limit.
TEST_F(GPUListingLogTest, AListingThatHangsIsEndedWithWhatItStarted) {
  TempDir dir;
  const std::string marker = (dir.path() / "pid").string();
  // Widens byte by byte, which is right only for a path of ASCII characters.
  const std::wstring wide_marker(marker.begin(), marker.end());
  // The shell starts a sleeping program in the background and waits for it, so it does not end by
  // itself. The id is written to a second file and then renamed, so the marker is complete as soon
  // as it exists.
  const std::wstring command = L"printf 'GPU device\\n'; sleep 300 & echo $! > '" + wide_marker +
                               L".new'; mv '" + wide_marker + L".new' '" + wide_marker + L"'; wait";
  // A loaded machine may end the listing before it started its background program: the limit
  // then grows until the program was started within it, for the test to see it go.
  for (std::chrono::milliseconds limit(300); !std::filesystem::exists(marker); limit *= 4) {
    // The limits tried are 300, 1200, 4800 and 19200 ms; the next, 76800 ms, is over a minute and
    // ends the test.
    ASSERT_LE(limit, std::chrono::minutes(1));
    // Lines of an earlier try would break the comparison below, which expects exactly one warning.
    Log().Clear();
    // The adapter's header was already printed when the limit struck, yet what was read so far is
    // discarded.
    EXPECT_TRUE(UnixPlatformGPUInfo(command, limit).empty());
    EXPECT_EQ(Log().Matching(L"WARNING <informers::UnixPlatformGPUInfo>"),
              std::vector<std::wstring>{L"WARNING <informers::UnixPlatformGPUInfo> \"" + command +
                                        L"\" is not used: it did not end within " +
                                        std::to_wstring(limit.count()) + L" ms"});
  }
  std::ifstream in(marker);
  pid_t pid = 0;
  // Without a valid number the pid would stay 0 and the check below would say nothing about the
  // background program.
  ASSERT_TRUE(in >> pid);
  // The grandchild went with the shell's process group (gone, or dead and not yet reaped).
  EXPECT_TRUE(testing::Eventually([pid] { return testing::ProcessGone(pid); })) << pid;
}

TEST(GPUCollectorTest, VendorTable) {
  // Matching ignores the case of letters but not the blank: "nvidia corporation" is recognised and
  // "NVIDIA" alone is not. Where several names occur, the order of the tests decides.
  const std::pair<const wchar_t*, GPUVendor> cases[] = {
      {L"NVIDIA Corporation", GPUVendor::kNVidia},
      {L"NVIDIA", GPUVendor::kUnknown},  // no blank after the name
      {L"nvidia corporation", GPUVendor::kNVidia},
      {L"Advanced Micro Devices, Inc. [AMD/ATI]", GPUVendor::kAMD},
      {L"ATI Radeon", GPUVendor::kAMD},
      {L"rAdEoN", GPUVendor::kAMD},
      {L"Apple Inc.", GPUVendor::kApple},
      {L"Intel Corporation", GPUVendor::kIntel},
      {L"NVIDIA and Intel", GPUVendor::kNVidia},  // the NVIDIA test comes first
      {L"Qualcomm Technologies", GPUVendor::kQualcomm},
      {L"Microsoft Corporation", GPUVendor::kUnknown},
      {L"Matrox", GPUVendor::kUnknown},
      {L"", GPUVendor::kUnknown},
  };
  for (const auto& [text, vendor] : cases) EXPECT_EQ(DetectGPUVendor(text), vendor) << ToUtf8(text);
}

TEST(OSCollectorTest, NamesAndNumbersOfOsRelease) {
  TempDir dir;
  struct Case {
    const char* content;
    const wchar_t* name;
    const wchar_t* full_name;
    std::uint32_t major, minor, patch, build;
  };
  // Mixes key order, quoting styles, escapes and non-ASCII names. "7.9.2009.1.5" loses its fifth
  // part, "10.x" gives 10 and 0, and an absent key leaves an empty name or zeros; BUILD_ID does
  // not feed the build number.
  const Case cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian "
       "GNU/Linux\"\nVERSION_ID=\"12\"\n",
       L"Debian GNU/Linux", L"Debian GNU/Linux 12 (bookworm)", 12, 0, 0, 0},
      {"NAME=Ubuntu\nPRETTY_NAME='Ubuntu 22.04.3 LTS'\nVERSION_ID=22.04\n", L"Ubuntu",
       L"Ubuntu 22.04.3 LTS", 22, 4, 0, 0},
      {"NAME=\"CentOS \\\"Linux\\\"\"\nVERSION_ID=\"7.9.2009.1.5\"\n", L"CentOS \"Linux\"", L"", 7,
       9, 2009, 1},
      {"NAME=\"Альт Рабочая станция\"\nVERSION_ID=10.x\n", L"Альт Рабочая станция", L"", 10, 0, 0,
       0},
      {"NAME=Arch Linux\nBUILD_ID=rolling\n", L"Arch Linux", L"", 0, 0, 0, 0},
      {"", L"", L"", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto record =
        OSInformationCollector(dir.Write("os-release", c.content).string()).Collect();
    const auto& os = dynamic_cast<const OSInfoData&>(*record);
    EXPECT_EQ(os.name, c.name) << c.content;
    EXPECT_EQ(os.full_name, c.full_name) << c.content;
    // Putting the four numbers in one vector shows all of them together when a case fails.
    EXPECT_EQ(std::vector<std::uint32_t>({os.major, os.minor, os.patch, os.build}),
              std::vector<std::uint32_t>({c.major, c.minor, c.patch, c.build}))
        << c.content;
  }
  const auto missing = OSInformationCollector((dir.path() / "missing").string()).Collect();
  // The four blanks are the three of the indent, then the empty name, then the one before the
  // bracket.
  EXPECT_EQ(missing->ToString(), L"[OSInfoData]\n    () v0.0.0-0\n");
}

TEST(OSCollectorTest, TheMachinesOwnAsTheShellReadsIt) {
  if (::access("/etc/os-release", R_OK) != 0) GTEST_SKIP() << "no /etc/os-release";
  const auto record = OSInformationCollector().Collect();
  const auto& os = dynamic_cast<const OSInfoData&>(*record);
  // The shell itself reads the file, which makes it the reference for how Unquote treats quotes
  // and escapes. Using printf avoids adding a line end.
  EXPECT_EQ(os.name, FromUtf8(RunCommand("sh -c '. /etc/os-release; printf %s \"$NAME\"'")));
  EXPECT_EQ(os.full_name,
            FromUtf8(RunCommand("sh -c '. /etc/os-release; printf %s \"$PRETTY_NAME\"'")));
  // The expansion removes everything from the first dot on, so "22.04" leaves "22".
  const std::string major =
      RunCommand("sh -c '. /etc/os-release; printf %s \"${VERSION_ID%%.*}\"'");
  // A distribution may have no VERSION_ID or one that does not start with a plain number; the
  // shell's text could then not equal the parsed number.
  if (!major.empty() && major.find_first_not_of("0123456789") == std::string::npos) {
    EXPECT_EQ(std::to_string(os.major), major);
  }
}

TEST(EnvironmentCollectorTest, TheMachineNameIsTheHostName) {
  const std::optional<std::wstring> name = GetMachineName();
  ASSERT_TRUE(name.has_value());
  // The uname command reports the same host name by another route, so the decoding is checked as
  // well.
  EXPECT_EQ(*name, FromUtf8(RunCommand("uname -n")));
  const auto record = CreateEnvironmentInfo();
  // Both sides are optionals, so this compares presence and text together.
  EXPECT_EQ(record->machine_name, name);
  EXPECT_EQ(record->process_id, ::getpid());
  EXPECT_EQ(record->session_number, 1);
  // Stays unset, which is why the text block has no line for it.
  EXPECT_FALSE(record->graphical_session_number.has_value());
  EXPECT_FALSE(record->real_user_id.has_value());  // the first half asks for no ids
}

}  // namespace
}  // namespace quor::appcore::informers
