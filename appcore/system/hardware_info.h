// The hardware collectors of the registry: physical memory, the processor, the graphics adapters
// and the displays, with their records.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "appcore/system/information_collector.h"

namespace quor::appcore::informers {

class SystemInfoData final : public InfoData {
 public:
  // Descriptive texts of the machine; nothing fills them on Linux.
  std::wstring first_description;
  std::wstring second_description;
  std::wstring firmware_version;
  std::uint64_t available_memory = 0;  // physical, bytes
  std::uint64_t total_memory = 0;

  std::wstring ToString() const override;
};

enum class CPUArchitecture : std::int32_t {
  kX64 = 0,
  kArm = 1,
  kItanium = 2,
  kX86 = 3,
  kUnknown = 4,
  kArm64 = 5
};
enum class Endianness : std::int32_t { kLittle = 0, kBig = 1 };

enum class InstructionSet : std::int32_t {
  k3DNow = 0,
  k3DNowExtended,
  kMmx,
  kMmxExtended,
  kSse,
  kSse2,
  kSse3,
  kSsse3,
  kSse4a,
  kSse41,
  kSse42,
  kAes,
  kAvx,
  kAvx2,
  kAvx512,
  kAvx512F,
  kAvx512CD,
  kAvx512PF,
  kAvx512ER,
  kAvx512VL,
  kAvx512BW,
  kAvx512BQ,
  kAvx512DQ,
  kAvx512IFMA,
  kAvx512VBMI,
  kHle,
  kBmi1,
  kBmi2,
  kAdx,
  kMpx,
  kSha,
  kPrefetchWT1,
  kFma3,
  kFma4,
  kXop,
  kRdRand,
  kX64,
  kX87Fpu
};
// "S3D_NOW", ..., "X87_FPU"; empty above 37.
std::wstring InstructionSetToString(InstructionSet set);

struct CPUInfoData {
  std::wstring vendor;
  std::wstring model_name;
  std::uint32_t cores = 0;      // physical
  std::uint32_t threads = 0;    // logical
  std::uint64_t frequency = 0;  // Hz
  CPUArchitecture architecture = CPUArchitecture::kUnknown;
  Endianness byte_order = Endianness::kLittle;
  std::vector<InstructionSet> instruction_sets;
};
std::wstring ToText(const CPUInfoData& cpu);

enum class GPUVendor : std::int32_t {
  kIntel = 0,
  kAMD = 1,
  kNVidia = 2,
  kMicrosoft = 3,
  kQualcomm = 4,
  kApple = 5,
  kUnknown = 6
};
// "Intel", "AMD", "NVidia", "Microsoft", "Qualcomm", "Apple", "Unknown"; empty for other values.
std::wstring GPUVendorToString(GPUVendor vendor);

struct GPUDeviceInfo {
  GPUVendor vendor = GPUVendor::kIntel;
  std::wstring name;
  // Nothing fills these on Linux.
  std::uint64_t memory_size = 0;
  std::uint64_t cache_size = 0;
  std::uint64_t max_frequency = 0;
};
struct GPUInfoData {
  std::vector<GPUDeviceInfo> devices;
};
std::wstring ToText(const GPUInfoData& gpu);

struct DisplayDeviceInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t dpi = 0;
  std::uint32_t bits_per_pixel = 0;
  double refresh_rate = 0;  // Hz
};
class DisplayInfoData final : public InfoData {
 public:
  std::vector<DisplayDeviceInfo> displays;
  std::wstring ToString() const override;
};

class SystemInformationCollector final : public IInformationCollector {
 public:
  std::unique_ptr<InfoData> Collect() override;
  std::wstring GetName() const override { return L"SystemInformationCollector"; }
};

class CPUInformationCollector final : public IInformationCollector {
 public:
  std::unique_ptr<InfoData> Collect() override;
  std::wstring GetName() const override { return L"CPUInformationCollector"; }
};

// The shell pipeline that lists the display adapters with lshw and rewrites the lister's English
// or Russian wording into "GPU device", "device name=", "vendor name=" and "memory info=" lines.
extern const wchar_t kGPUCommand[];

class GPUInformationCollector final : public IInformationCollector {
 public:
  explicit GPUInformationCollector(std::wstring command = kGPUCommand)
      : command_(std::move(command)) {}
  // Throws when the shell cannot be started or waited for.
  std::unique_ptr<InfoData> Collect() override;
  std::wstring GetName() const override { return L"GPUInformationCollector"; }

 private:
  std::wstring command_;
};

class DisplayInformationCollector final : public IInformationCollector {
 public:
  std::unique_ptr<InfoData> Collect() override;
  std::wstring GetName() const override { return L"DisplayInformationCollector"; }
};

// Runs the command with `sh -c` (sh found along PATH), reads its output to the end and parses it:
// a line with "GPU device" starts an adapter, "device name=" names the last one, "vendor name="
// gives its vendor; the value is everything after the line's first '='. Throws quor::Exception
// when sh cannot be started. It runs once: a command still running after `limit`, or one whose
// output passes 64 KiB, is killed with its process group, a WARNING names it and what ended it,
// and the list is empty.
inline constexpr std::chrono::milliseconds kGPUCommandLimit{60000};
std::vector<GPUDeviceInfo> UnixPlatformGPUInfo(const std::wstring& command,
                                               std::chrono::milliseconds limit = kGPUCommandLimit);

// The vendor a vendor text names, by upper-cased substring: "NVIDIA " (with the blank), then
// "ADVANCED MICRO DEVICES", "AMD" or "RADEON", "APPLE", "INTEL", "QUALCOMM"; Unknown otherwise.
GPUVendor DetectGPUVendor(const std::wstring& text);

}  // namespace quor::appcore::informers
