// The system-information kit: what the hardware and operating-system collectors ask of the
// machine, read from /proc, /sys, the os-release file, uname, the cpuid instruction and the X
// display's screen configuration. Figures that cannot be read come back as 0, empty texts or
// empty lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quor::appcore::informers::kit {

struct MemoryFigures {
  std::uint64_t physical_available = 0;
  std::uint64_t physical_total = 0;
  // Physical memory and swap together.
  std::uint64_t virtual_available = 0;
  std::uint64_t virtual_total = 0;
};
// MemAvailable, MemTotal, SwapFree and SwapTotal of a meminfo file, in bytes.
MemoryFigures ReadMemory(const std::string& meminfo = "/proc/meminfo");

struct ProcessorCounts {
  std::uint32_t logical = 0;  // processors the system runs (one per "processor" entry)
  std::uint32_t physical_cores = 0;
  std::uint32_t packages = 0;
};
// Cores are the distinct (physical id, core id) pairs of a cpuinfo file; without those fields
// every logical processor counts as a core of one package.
ProcessorCounts ReadProcessorCounts(const std::string& cpuinfo = "/proc/cpuinfo");

// UTF-8: the cpuinfo file's "vendor_id" and "model name", as the system describes the processor
// (a hypervisor may show programs another brand text); the cpuid identification where the file
// has none.
std::string ProcessorVendor(const std::string& cpuinfo = "/proc/cpuinfo");
std::string ProcessorModelName(const std::string& cpuinfo = "/proc/cpuinfo");

// The three above from one reading of the file: the kernel computes every processor's clock
// for each reading of /proc/cpuinfo.
struct ProcessorDescription {
  ProcessorCounts counts;
  std::string vendor;
  std::string model_name;
};
ProcessorDescription DescribeProcessor(const std::string& cpuinfo = "/proc/cpuinfo");

// The first processor's maximum frequency from cpufreq, in hertz.
std::uint64_t ProcessorFrequency(const std::string& max_frequency_file =
                                     "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");

// 0 x64, 1 ARM, 2 Itanium, 3 x86, 4 unknown: from uname's machine name.
std::int32_t ArchitectureForMachine(std::string_view machine);
std::int32_t ProcessorArchitecture();

// 0 little, 1 big.
std::int32_t ByteOrder();

// The instruction-set values (as the collectors number them) that cpuid reports, ascending;
// empty where there is no cpuid.
std::vector<std::int32_t> InstructionSets();

struct DisplayFigures {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t dpi = 0;
  std::uint32_t bits_per_pixel = 0;
  double refresh_rate = 0;
};
// One entry per screen of the X display that DISPLAY names; empty when it is not set or does not
// open.
std::vector<DisplayFigures> Displays();

struct OperatingSystem {
  std::string name;       // NAME
  std::string full_name;  // PRETTY_NAME
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::uint32_t build = 0;
};
// NAME, PRETTY_NAME and the numbers of VERSION_ID ("22.04" is 22 and 4) of an os-release file,
// values unquoted as the shell would; a number that is not one reads as 0.
OperatingSystem ReadOperatingSystem(const std::string& os_release);
// The system's own: /etc/os-release, else /usr/lib/os-release.
OperatingSystem ReadOperatingSystem();

}  // namespace quor::appcore::informers::kit
