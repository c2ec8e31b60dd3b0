// The hardware collectors, their text blocks, and the graphics adapters from lshw.
#include "appcore/system/hardware_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <locale>
#include <optional>
#include <string_view>

#include "appcore/framework/generic_log.h"
#include "appcore/system/detail/child_output.h"
#include "appcore/system/detail/text.h"
#include "appcore/system/memory_size.h"
#include "appcore/system/system_kit.h"
#include "core/runtime/child_process.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"

namespace quor::appcore::informers {

namespace {

namespace logging = generic::logging;

// Gathers memory, processor, graphics and display facts into records and renders them as text
// blocks. Most figures are copied from the kit functions; the graphics adapters come from a shell
// pipeline whose output UnixPlatformGPUInfo parses line by line. kGPUCommand and that parser
// belong together, because the pipeline writes the markers the parser looks for. Raw bytes from
// the processor description and the pipeline are decoded with DecodeUtf8Replacing, and vendor
// texts then go to DetectGPUVendor. The text functions only read a finished record.
const wchar_t* ArchitectureName(CPUArchitecture architecture) {
  switch (architecture) {
    case CPUArchitecture::kX64:
      return L"x64";
    case CPUArchitecture::kArm:
      return L"ARM";
    case CPUArchitecture::kItanium:
      return L"Itanium";
    case CPUArchitecture::kX86:
      return L"x86";
    case CPUArchitecture::kArm64:
      return L"ARM64";
    default:
      return L"";
  }
}

// Whether a shell searching PATH finds an executable file of that name. No answer when PATH is
// not set or names a folder relative to the working folder: the shell is left to decide then.
std::optional<bool> FoundAlongPath(std::string_view name) {
  const char* search = std::getenv("PATH");
  if (search == nullptr) return std::nullopt;
  const std::string_view folders(search);
  std::size_t begin = 0;
  for (;;) {
    // Without a further colon, find returns npos and the minimum turns it into the end of the
    // text. "/usr/bin:/bin" is cut into [0, 8) and [9, 13).
    const std::size_t end = std::min(folders.find(':', begin), folders.size());
    const std::string_view folder = folders.substr(begin, end - begin);
    // An empty entry means the working folder to a shell, so it gives no answer either. "/bin:"
    // ends here on its empty last entry, unless /bin already held the file.
    if (folder.empty() || folder.front() != '/') return std::nullopt;
    const std::string candidate = std::string(folder) + "/" + std::string(name);
    struct stat status {};
    // stat follows symbolic links, so a link to an executable file counts. The regular-file test
    // is needed because folders usually carry the execute permission too.
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    // This must come before the step forward: past the last folder, begin would exceed the size
    // and substr would throw.
    if (end == folders.size()) return false;
    begin = end + 1;
  }
}

const wchar_t* ByteOrderName(Endianness order) {
  switch (order) {
    case Endianness::kLittle:
      return L"Little-Endian";
    case Endianness::kBig:
      return L"Big-Endian";
  }
  // Reached for a number outside the enumeration, which is possible because the collector casts a
  // plain integer to it.
  return L"";
}

}  // namespace

// The first awk rewrites the labels, the second drops lines without one of its four words.
// "vendor: NVIDIA Corporation" becomes "vendor name=NVIDIA Corporation". A changed marker must be
// changed in UnixPlatformGPUInfo as well. The GPU collector also compares its command with this
// text to decide whether it may skip the run.
const wchar_t kGPUCommand[] =
    L"lshw -C display 2>/dev/null | awk '{gsub(\"[*]-display\",\"GPU device № info\");\n"
    L"                      gsub(\"product: |продукт: \",\"device name=\");\n"
    L"                      gsub(\"vendor: |производитель: \",\"vendor name=\");\n"
    L"                      gsub(\"resources: irq:[0-9]+|ресурсы: IRQ:[0-9]+\",\"memory info=\"); "
    L"print}' |\n"
    L"                      awk '/GPU|device|vendor|memory/'";

std::wstring InstructionSetToString(InstructionSet set) {
  // The enumeration value is the index, so the order must follow InstructionSet exactly: kAvx2 is
  // 13 and finds "AVX2". A new set needs its name at the same position.
  static constexpr const wchar_t* kNames[] = {L"S3D_NOW",      L"S3D_NOW_EXTENDED",
                                              L"MMX",          L"MMX_EXTENDED",
                                              L"SSE",          L"SSE2",
                                              L"SSE3",         L"SSSE3",
                                              L"SSE4A",        L"SSE41",
                                              L"SSE42",        L"AES",
                                              L"AVX",          L"AVX2",
                                              L"AVX_512",      L"AVX_512_F",
                                              L"AVX_512_CD",   L"AVX_512_PF",
                                              L"AVX_512_ER",   L"AVX_512_VL",
                                              L"AVX_512_BW",   L"AVX_512_BQ",
                                              L"AVX_512_DQ",   L"AVX_512_IFMA",
                                              L"AVX_512_VBMI", L"HLE",
                                              L"BMI1",         L"BMI2",
                                              L"ADX",          L"MPX",
                                              L"SHA",          L"PREFETCH_WT1",
                                              L"FMA3",         L"FMA4",
                                              L"XOP",          L"RD_RAND",
                                              L"X64",          L"X87_FPU"};
  const auto index = static_cast<std::int32_t>(set);
  // The values are cast from plain integers, so both ends are checked; the table holds 38 names, 0
  // to 37.
  if (index < 0 || index >= static_cast<std::int32_t>(std::size(kNames))) return std::wstring();
  return kNames[index];
}

std::wstring GPUVendorToString(GPUVendor vendor) {
  switch (vendor) {
    case GPUVendor::kIntel:
      return L"Intel";
    case GPUVendor::kAMD:
      return L"AMD";
    case GPUVendor::kNVidia:
      return L"NVidia";
    case GPUVendor::kMicrosoft:
      return L"Microsoft";
    case GPUVendor::kQualcomm:
      return L"Qualcomm";
    case GPUVendor::kApple:
      return L"Apple";
    case GPUVendor::kUnknown:
      return L"Unknown";
  }
  // Only a value outside the enumeration gets here; kUnknown has a text of its own.
  return std::wstring();
}

std::wstring SystemInfoData::ToString() const {
  std::wstring text = L"[SystemInfoData]\n";
  // One filled description is enough for the line. With all three texts empty, the block is the
  // header and the memory line.
  if (!first_description.empty() || !second_description.empty()) {
    text += Format(L"%1% %2%\n", first_description, second_description);
  }
  if (!firmware_version.empty()) text += Format(L"FW Version: %1%\n", firmware_version);
  text += Format(L"Memory: avail %1% from %2%\n", MemorySize::FromBytes(available_memory),
                 MemorySize::FromBytes(total_memory));
  return text;
}

std::wstring ToText(const CPUInfoData& cpu) {
  std::wstring instructions;
  for (std::size_t i = 0; i < cpu.instruction_sets.size(); ++i) {
    // The separator goes before each name but the first, so none trails. A set without a name
    // still takes its place, as in "MMX, , SSE".
    if (i != 0) instructions += L", ";
    instructions += InstructionSetToString(cpu.instruction_sets[i]);
  }
  // The frequency is converted from Hz to GHz, with the cast before the division so that the
  // fraction survives: 3600000000 gives 3.6.
  return L"[CPUInfoData]\n" +
         Format(L" - %1% (%2%) | cores: %3%, threads: %4%, freq: %5% GHz, arch: %6%, endian: %7%\n",
                cpu.model_name, cpu.vendor, cpu.cores, cpu.threads,
                static_cast<double>(cpu.frequency) / 1000000000.0,
                ArchitectureName(cpu.architecture), ByteOrderName(cpu.byte_order)) +
         Format(L"   instructions: %1%\n", instructions);
}

std::wstring ToText(const GPUInfoData& gpu) {
  std::wstring text = L"[GPUInfoData]\n";
  for (std::size_t i = 0; i < gpu.devices.size(); ++i) {
    const GPUDeviceInfo& device = gpu.devices[i];
    text += Format(L" - [%1%] %2% %3% | mem: %4% cache: %5% freq: %6%\n", i,
                   GPUVendorToString(device.vendor), device.name, device.memory_size,
                   device.cache_size, device.max_frequency);
  }
  return text;
}

std::wstring DisplayInfoData::ToString() const {
  std::wstring text = L"[DisplayInfoData]\n";
  // Numbering starts at 0 in collection order; without displays the block is the header alone.
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const DisplayDeviceInfo& display = displays[i];
    text += Format(L" - [%1%] %2%x%3% | dpi: %4% bps: %5% refresh rate: %6%\n", i, display.width,
                   display.height, display.dpi, display.bits_per_pixel, display.refresh_rate);
  }
  return text;
}

std::unique_ptr<InfoData> SystemInformationCollector::Collect() {
  // Both figures come from a single reading, so the available and the total memory belong
  // together.
  const kit::MemoryFigures memory = kit::ReadMemory();
  auto record = std::make_unique<SystemInfoData>();
  record->available_memory = memory.physical_available;
  record->total_memory = memory.physical_total;
  return record;
}

std::unique_ptr<InfoData> CPUInformationCollector::Collect() {
  const kit::ProcessorDescription processor = kit::DescribeProcessor();
  CPUInfoData cpu;
  cpu.vendor = detail::DecodeUtf8Replacing(processor.vendor);
  cpu.model_name = detail::DecodeUtf8Replacing(processor.model_name);
  cpu.cores = processor.counts.physical_cores;
  cpu.threads = processor.counts.logical;
  cpu.frequency = kit::ProcessorFrequency();
  // The casts rely on the kit functions using the same numbers as these enumerations. Renumbering
  // an enumerator here would silently change its meaning.
  cpu.byte_order = static_cast<Endianness>(kit::ByteOrder());
  cpu.architecture = static_cast<CPUArchitecture>(kit::ProcessorArchitecture());
  for (const std::int32_t set : kit::InstructionSets()) {
    cpu.instruction_sets.push_back(static_cast<InstructionSet>(set));
  }
  return std::make_unique<InfoDataWrapper<CPUInfoData>>(std::move(cpu));
}

std::unique_ptr<InfoData> GPUInformationCollector::Collect() {
  // Without lshw the pipeline prints nothing: three processes are not started to learn that.
  // A missing sh still reaches the caller as the failure to start it.
  if (command_ == kGPUCommand && FoundAlongPath("lshw") == false && FoundAlongPath("sh") == true) {
    return std::make_unique<InfoDataWrapper<GPUInfoData>>(GPUInfoData{});
  }
  return std::make_unique<InfoDataWrapper<GPUInfoData>>(GPUInfoData{UnixPlatformGPUInfo(command_)});
}

std::unique_ptr<InfoData> DisplayInformationCollector::Collect() {
  auto record = std::make_unique<DisplayInfoData>();
  for (const kit::DisplayFigures& figures : kit::Displays()) {
    // The values fill DisplayDeviceInfo by position, so their order must match its fields.
    record->displays.push_back(
        {figures.width, figures.height, figures.dpi, figures.bits_per_pixel, figures.refresh_rate});
  }
  return record;
}

std::vector<GPUDeviceInfo> UnixPlatformGPUInfo(const std::wstring& command,
                                               std::chrono::milliseconds limit) {
  // The command is a single argument after -c, so sh itself interprets its pipes and quotes.
  Process shell =
      Process::Start(L"sh", {L"-c", command}, ProcessStartOptions::kPipeStreams, {}, true);
  std::string output;
  // Everything is read before the wait, so a long listing cannot stall the pipeline; what it
  // writes to its error stream is read away. A listing that hangs is ended with everything it
  // started and gives no adapter: the collection pass must not wait on it.
  if (!detail::FinishQuery(shell, output, limit, command, "informers::UnixPlatformGPUInfo")) {
    return {};
  }

  std::vector<GPUDeviceInfo> devices;
  std::size_t begin = 0;
  // The bound includes the size, so the text after the last newline is handled too, even when
  // empty. For "a\n" begin takes the values 0 and 2, then becomes 3 and ends the loop.
  while (begin <= output.size()) {
    std::size_t end = output.find('\n', begin);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + begin, end - begin);
    // The step forward comes before the parsing, so that a continue or an exception leads to the
    // next line and not to the same one again.
    begin = end + 1;
    try {
      // The heading opens a new adapter, and the detail lines that follow fill the last one until
      // the next heading.
      if (line.find("GPU device") != std::string_view::npos) {
        devices.emplace_back();
        continue;
      }
      const bool name = line.find("device name=") != std::string_view::npos;
      const bool vendor = line.find("vendor name=") != std::string_view::npos;
      const bool memory = line.find("memory info=") != std::string_view::npos;
      // A detail before any adapter has nobody to belong to (lshw never prints one).
      if ((!name && !vendor && !memory) || devices.empty()) continue;
      // Each marker ends in '=', so the search succeeds here. "vendor name=NVIDIA Corporation"
      // yields "NVIDIA Corporation"; later '=' signs stay in the value.
      const std::wstring value = detail::DecodeUtf8Replacing(line.substr(line.find('=') + 1));
      if (name) {
        devices.back().name = value;
      } else if (vendor) {
        devices.back().vendor = DetectGPUVendor(value);
      }
    } catch (const std::exception& e) {
      // The try block covers one line, so a failure costs that line; the adapters found so far are
      // kept and parsing goes on.
      logging::LogFormatted(logging::GenericLogLevel::kError, "informers::UnixPlatformGPUInfo",
                            L"Возникло исключение при парсинге информации о GPU: %1%",
                            detail::DecodeUtf8Replacing(e.what()));
    }
  }
  return devices;
}

GPUVendor DetectGPUVendor(const std::wstring& text) {
  std::wstring upper = text;
  // Letters are converted one by one by the global locale's rules, in a copy, so the caller's text
  // stays as it was.
  std::use_facet<std::ctype<wchar_t>>(std::locale())
      .toupper(upper.data(), upper.data() + upper.size());
  auto has = [&](const wchar_t* part) { return upper.find(part) != std::wstring::npos; };
  // The first match wins, so the order settles a text that names several vendors. "nvidia
  // corporation" matches here, while a bare "NVIDIA" lacks the blank and falls through to unknown.
  if (has(L"NVIDIA ")) return GPUVendor::kNVidia;
  if (has(L"ADVANCED MICRO DEVICES") || has(L"AMD") || has(L"RADEON")) return GPUVendor::kAMD;
  if (has(L"APPLE")) return GPUVendor::kApple;
  if (has(L"INTEL")) return GPUVendor::kIntel;
  if (has(L"QUALCOMM")) return GPUVendor::kQualcomm;
  return GPUVendor::kUnknown;
}

}  // namespace quor::appcore::informers
