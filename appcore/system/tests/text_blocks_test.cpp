// The text blocks of the records, line by line, and MemorySize.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "appcore/system/hardware_info.h"
#include "appcore/system/memory_size.h"
#include "appcore/system/software_info.h"
#include "appcore/system/window_system.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace quor::appcore::informers {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(MemorySizeTest, UnitsOfPowersOf1024) {
  const std::pair<std::uint64_t, const wchar_t*> cases[] = {
      {0, L"0 б"},
      {512, L"512 б"},
      {1023, L"1023 б"},
      {1024, L"1 Кб"},
      {1536, L"1.5 Кб"},
      {1048575, L"1024.0 Кб"},  // the fraction rounds up but keeps its decimal
      {1048576, L"1 Мб"},
      {8 * kGiB, L"8 Гб"},
      {16000000000ull, L"14.9 Гб"},
      {1024 * kGiB, L"1 Тб"},
      {UINT64_MAX, L"16 Эб"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Format(L"%1%", MemorySize::FromBytes(bytes)), text) << bytes;
    EXPECT_EQ(MemorySize::FromBytes(bytes).Text(), text) << bytes;
  }
  EXPECT_EQ(MemorySize::FromBytes(1536).unit, MemorySize::kKilo);
  EXPECT_DOUBLE_EQ(MemorySize::FromBytes(1536).value, 1.5);
  EXPECT_EQ(MemorySize::GetUnitName(6), L"Эб");
  EXPECT_EQ(MemorySize::GetUnitName(7), L"");
  EXPECT_EQ(MemorySize::GetUnitName(-1), L"");
}

TEST(TextBlockTest, OperatingSystemSystemStorageAndWindowSystem) {
  OSInfoData os;
  os.name = L"Debian GNU/Linux";
  os.full_name = L"Debian GNU/Linux 12 (bookworm)";
  os.major = 12;
  os.minor = 4;
  os.build = 7;
  EXPECT_EQ(os.ToString(),
            L"[OSInfoData]\n   Debian GNU/Linux (Debian GNU/Linux 12 (bookworm)) v12.4.0-7\n");

  SystemInfoData system;
  system.available_memory = 1536;
  system.total_memory = 16000000000ull;
  EXPECT_EQ(system.ToString(), L"[SystemInfoData]\nMemory: avail 1.5 Кб from 14.9 Гб\n");
  system.second_description = L"X1";
  system.firmware_version = L"1.2";
  EXPECT_EQ(system.ToString(),
            L"[SystemInfoData]\n X1\nFW Version: 1.2\nMemory: avail 1.5 Кб from 14.9 Гб\n");

  StorageInfoData storage;
  EXPECT_EQ(storage.ToString(), L"[StorageInfoData]\n");
  storage.devices = {{L"/dev/sda1", 1024, 8 * kGiB}, {L"", 0, 512}};
  EXPECT_EQ(storage.ToString(),
            L"[StorageInfoData]\nStorage: /dev/sda1\nMemory: avail 1 Кб from 8 Гб\n"
            L"Memory: avail 0 б from 512 б\n");

  EXPECT_EQ(WindowSystemInfo(WindowSystemType::kWayland).ToString(),
            L"[WindowSystemInfoData]\n   Window system type: Wayland Compositor\n");
  EXPECT_EQ(WindowSystemInfo(static_cast<WindowSystemType>(9)).ToString(),
            L"[WindowSystemInfoData]\n   Window system type: Unsupported window system type!\n");
}

TEST(TextBlockTest, ProcessorAdaptersAndDisplays) {
  CPUInfoData cpu;
  cpu.vendor = L"AuthenticAMD";
  cpu.model_name = L"AMD EPYC";
  cpu.cores = 8;
  cpu.threads = 16;
  cpu.frequency = 2800000000ull;
  cpu.architecture = CPUArchitecture::kX64;
  cpu.instruction_sets = {InstructionSet::kMmx, InstructionSet::kSse2, InstructionSet::kX87Fpu};
  EXPECT_EQ(InfoDataWrapper<CPUInfoData>(cpu).ToString(),
            L"[CPUInfoData]\n - AMD EPYC (AuthenticAMD) | cores: 8, threads: 16, freq: 2.8 GHz, "
            L"arch: x64, endian: Little-Endian\n   instructions: MMX, SSE2, X87_FPU\n");
  // Architecture 4, an unknown byte order, no frequency, no instruction sets.
  CPUInfoData unknown;
  unknown.architecture = CPUArchitecture::kUnknown;
  unknown.byte_order = static_cast<Endianness>(7);
  EXPECT_EQ(ToText(unknown),
            L"[CPUInfoData]\n -  () | cores: 0, threads: 0, freq: 0 GHz, arch: , "
            L"endian: \n   instructions: \n");
  unknown.architecture = CPUArchitecture::kArm64;
  unknown.byte_order = Endianness::kBig;
  unknown.instruction_sets = {static_cast<InstructionSet>(38), InstructionSet::k3DNow};
  EXPECT_EQ(ToText(unknown),
            L"[CPUInfoData]\n -  () | cores: 0, threads: 0, freq: 0 GHz, "
            L"arch: ARM64, endian: Big-Endian\n   instructions: , S3D_NOW\n");

  GPUInfoData gpu;
  EXPECT_EQ(ToText(gpu), L"[GPUInfoData]\n");
  gpu.devices = {{GPUVendor::kNVidia, L"GeForce GTX 1650", 4 * kGiB, 0, 0},
                 {static_cast<GPUVendor>(9), L"Odd", 0, 1, 2}};
  EXPECT_EQ(ToText(gpu),
            L"[GPUInfoData]\n - [0] NVidia GeForce GTX 1650 | mem: 4294967296 cache: 0 freq: 0\n"
            L" - [1]  Odd | mem: 0 cache: 1 freq: 2\n");

  DisplayInfoData displays;
  EXPECT_EQ(displays.ToString(), L"[DisplayInfoData]\n");
  displays.displays = {{1280, 1024, 96, 24, 59.95}, {640, 480, 0, 16, 0}};
  EXPECT_EQ(displays.ToString(),
            L"[DisplayInfoData]\n - [0] 1280x1024 | dpi: 96 bps: 24 refresh rate: 59.95\n"
            L" - [1] 640x480 | dpi: 0 bps: 16 refresh rate: 0\n");
}

TEST(TextBlockTest, EnvironmentWithPartialIdsLargeIdsAndMaskedSecrets) {
  EnvironmentInfo record;
  record.process_id = 4242;
  record.environment = {L"HOME=/root", L"http_proxy=http://user:secret@proxy:3128",
                        L"API_TOKEN=abc", L"EMPTY="};
  EXPECT_EQ(record.ToString(),
            L"[EnvironmentInfoData]\n   PID: 4242\n   Environ:\n      HOME=/root\n"
            L"      http_proxy=http://***@proxy:3128\n      API_TOKEN=***\n      EMPTY=\n");

  record.session_number = 1;
  record.graphical_session_number = 3;
  record.user_name = L"_USER_NOT_FOUND_";
  record.environment.clear();
  // An effective id without the real one shows no line.
  record.effective_user_id = 0;
  record.real_group_id = 4294967294u;
  record.group_names[4294967294u] = L"nogroup";
  record.saved_group_id = 2147483648u;
  record.groups = {27, 4294967294u};
  record.group_names[27] = L"sudo";
  EXPECT_EQ(record.ToString(),
            L"[EnvironmentInfoData]\n   PID: 4242\n   SID: 1\n   GUI SID: 3\n"
            L"   User: _USER_NOT_FOUND_\n   GID: -2 (nogroup), SGID: -2147483648\n"
            L"   Groups: 27 (sudo), -2 (nogroup)\n   Environ:\n");

  record.real_user_id = 1000;
  record.user_names[1000] = L"ann";
  EXPECT_NE(record.ToString().find(L"\n   UID: 1000 (ann), EUID: 0\n"), std::wstring::npos);
  record.effective_user_id.reset();
  EXPECT_NE(record.ToString().find(L"\n   UID: 1000 (ann)\n   GID: "), std::wstring::npos);
  record.saved_user_id = 3000000000u;
  EXPECT_NE(record.ToString().find(L"\n   UID: 1000 (ann), SUID: -1294967296\n"),
            std::wstring::npos);
  EXPECT_EQ(UserIdText(record, 1000), L"1000 (ann)");
  EXPECT_EQ(UserIdText(record, 0), L"0");
  EXPECT_EQ(GroupIdText(record, 3000000000u), L"-1294967296");
}

}  // namespace
}  // namespace quor::appcore::informers
