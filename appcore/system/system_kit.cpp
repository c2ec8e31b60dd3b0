// The system-information kit on Linux.
#include "appcore/system/system_kit.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <set>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "appcore/system/os_info.h"
#include "core/runtime/checked_file.h"

// Xlib last: its macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace quor::appcore::informers::kit {

namespace {

// Parses small system files and queries cpuid and the X server, returning plain figures. Files in
// the "key : value" form are read whole, cut into trimmed views by ForEachFieldOf and handed to
// visitors that pick their keys. An unreadable file becomes empty text, so no key matches and the
// figures keep their zero defaults without a separate error path. The processor functions have
// inner forms that take text already read, which lets DescribeProcessor share one reading; for
// vendor and model, cpuid steps in when the text gives nothing.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t begin = text.find_first_not_of(kSpace);
  // Text of blanks alone must leave here, since begin would otherwise be npos in the substr below.
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// /proc/cpuinfo takes about 1.5 KiB a processor: this holds a thousand and more.
constexpr std::uint64_t kProcFileBound = 8u << 20;

// The whole file; empty when it cannot be read, is not a regular file (/proc's and /sys's are) or
// holds more than any file read here can.
std::string ReadWholeFile(const std::string& path) {
  WholeFile file = ReadRegularFile(AT_FDCWD, path, kProcFileBound);
  return file.status == OpenStatus::Opened ? std::move(file.bytes) : std::string();
}

// "key : value" lines (cpuinfo, meminfo): the trimmed key and value of each line with a colon.
template <class Visit>
void ForEachFieldOf(std::string_view text, Visit visit) {
  while (!text.empty()) {
    // Without a final line end, find gives npos and the minimum makes the rest of the text the
    // last line.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    // The line end is removed too. After a last line without one, end + 1 would pass the end of
    // the view, which remove_prefix does not allow.
    text.remove_prefix(std::min(end + 1, text.size()));
    // Only the first colon divides, so "model name : AMD EPYC: 7B13" keeps the value "AMD EPYC:
    // 7B13".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // A line without a colon is visited as well, with the whole line as key and an empty value;
      // a blank line arrives with an empty key.
      visit(Trim(line), std::string_view());
      continue;
    }
    visit(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
}

// The text is a temporary that lives until the visits are over. A visitor must copy what it wants
// to keep, because its views dangle afterwards.
template <class Visit>
void ForEachField(const std::string& path, Visit visit) {
  ForEachFieldOf(ReadWholeFile(path), visit);
}

// The first value of a cpuinfo field, or empty.
std::string CpuinfoField(std::string_view cpuinfo, std::string_view wanted) {
  std::string found;
  bool done = false;
  ForEachFieldOf(cpuinfo, [&](std::string_view key, std::string_view value) {
    // The flag, not an empty result, marks the first match: if the first entry's value is empty, a
    // later entry does not replace it.
    if (!done && key == wanted) {
      found = value;
      done = true;
    }
  });
  return found;
}

// Leading decimal digits as a number (saturated); 0 when there are none.
std::uint64_t LeadingNumber(std::string_view text) {
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const std::uint64_t next = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Unsigned arithmetic wraps, and dividing back reveals it. For 18446744073709551616 the last
    // step wraps next to 0, and 0 / 10 differs from 1844674407370955161, so the maximum is
    // returned.
    if (next / 10 != number) return UINT64_MAX;
    number = next;
  }
  return number;
}

// Clamps instead of cutting off high bits: 4294967296 gives 4294967295, where a bare cast would
// give 0.
std::uint32_t LeadingNumber32(std::string_view text) {
  const std::uint64_t number = LeadingNumber(text);
  return number > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(number);
}

// An os-release value as the shell reads it: quotes removed, escapes inside double quotes undone.
std::string Unquote(std::string_view value) {
  std::string text;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // The variable quote holds the open quote mark, or 0 outside quotes. Between single quotes a
    // backslash is an ordinary character, so this case comes before the escape test.
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        text += c;
      }
    } else if (c == '\\' && i + 1 < value.size() &&
               (quote == 0 || std::string_view("\"\\$`").find(value[i + 1]) != std::string::npos)) {
      // Takes the escaped character and steps over it, so an escaped quote mark does not open or
      // close anything. A backslash at the very end has no successor and is kept.
      text += value[++i];
    } else if (c == '"' || (c == '\'' && quote == 0)) {
      // The same mark opens and closes; the marks themselves are not copied. A single quote inside
      // double quotes does not reach this branch and is kept as text.
      quote = quote == c ? 0 : c;
    } else {
      text += c;
    }
  }
  return text;
}

#if defined(__x86_64__) || defined(__i386__)
struct Registers {
  unsigned a = 0, b = 0, c = 0, d = 0;
};

// Registers of a cpuid leaf; zeros for a leaf the processor does not have.
Registers Cpuid(unsigned leaf, unsigned subleaf = 0) {
  Registers r;
  // The top bit selects the basic or the extended range, each with its own highest leaf: leaf 7 is
  // checked against the first, 0x80000004 against the second.
  const unsigned top = __get_cpuid_max(leaf & 0x80000000u, nullptr);
  // Zeros make every feature bit of an absent leaf read as not supported. The check is needed
  // because a processor may answer a leaf beyond its range with unrelated data.
  if (top == 0 || leaf > top) return r;
  __cpuid_count(leaf, subleaf, r.a, r.b, r.c, r.d);
  return r;
}

// Takes each register's lowest byte first, the order in which cpuid packs text: 0x64636261 becomes
// "abcd".
std::string RegisterText(std::initializer_list<unsigned> registers) {
  std::string text;
  for (const unsigned value : registers) {
    for (int byte = 0; byte < 4; ++byte) text += static_cast<char>((value >> (8 * byte)) & 0xFF);
  }
  return text;
}
#endif

}  // namespace

MemoryFigures ReadMemory(const std::string& meminfo) {
  MemoryFigures figures;
  std::uint64_t swap_free = 0;
  std::uint64_t swap_total = 0;
  ForEachField(meminfo, [&](std::string_view key, std::string_view value) {
    // "MemTotal:       16318532 kB"
    const std::uint64_t bytes = LeadingNumber(value) * (value.ends_with("kB") ? 1024 : 1);
    if (key == "MemAvailable") figures.physical_available = bytes;
    if (key == "MemTotal") figures.physical_total = bytes;
    if (key == "SwapFree") swap_free = bytes;
    if (key == "SwapTotal") swap_total = bytes;
  });
  // The sums wait until the whole file was visited, so the order of its lines does not matter. A
  // missing field adds 0.
  figures.virtual_available = figures.physical_available + swap_free;
  figures.virtual_total = figures.physical_total + swap_total;
  return figures;
}

namespace {

ProcessorCounts CountProcessors(std::string_view cpuinfo) {
  ProcessorCounts counts;
  std::set<std::pair<std::string, std::string>> cores;
  std::set<std::string> packages;
  std::string package;
  std::string core;
  bool topology = false;
  // Closes the entry collected so far. Sets drop repeated threads: two packages of two cores with
  // two threads each give eight entries but four pairs and two packages.
  auto finish = [&] {
    if (!core.empty() || !package.empty()) {
      // Core ids may repeat from one package to the next, so a core is identified only together
      // with its package.
      cores.emplace(package, core);
      packages.insert(package);
      topology = true;
    }
    // Cleared so that an entry without these fields does not inherit those of the one before.
    core.clear();
    package.clear();
  };
  ForEachFieldOf(cpuinfo, [&](std::string_view key, std::string_view value) {
    if (key == "processor") {
      // A "processor" line opens an entry, so the previous one is closed first. On the first such
      // line nothing has been collected and finish adds nothing.
      finish();
      ++counts.logical;
    } else if (key == "physical id") {
      package = value;
    } else if (key == "core id") {
      core = value;
    }
  });
  // No "processor" line follows the last entry, so it is closed here; otherwise its core could be
  // missing from the count.
  finish();
  counts.physical_cores = topology ? static_cast<std::uint32_t>(cores.size()) : counts.logical;
  counts.packages =
      topology ? static_cast<std::uint32_t>(packages.size()) : (counts.logical ? 1 : 0);
  return counts;
}

std::string VendorOf(std::string_view cpuinfo) {
  std::string vendor = CpuinfoField(cpuinfo, "vendor_id");
#if defined(__x86_64__) || defined(__i386__)
  if (vendor.empty()) {
    const Registers r = Cpuid(0);
    // Leaf 0 spreads the vendor's twelve characters over b, d and c, in that order. Zero in b
    // means the leaf gave nothing.
    if (r.b != 0) vendor = RegisterText({r.b, r.d, r.c});
  }
#endif
  return vendor;
}

std::string ModelNameOf(std::string_view cpuinfo) {
  std::string model = CpuinfoField(cpuinfo, "model name");
#if defined(__x86_64__) || defined(__i386__)
  // Leaf 0x80000000 returns the highest extended leaf in a. The brand text needs three leaves, up
  // to 0x80000004, of sixteen characters each.
  if (model.empty() && Cpuid(0x80000000u).a >= 0x80000004u) {
    std::string brand;
    for (unsigned leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
      const Registers r = Cpuid(leaf);
      brand += RegisterText({r.a, r.b, r.c, r.d});
    }
    // The text may be padded with zero bytes, which Trim does not remove, so it is cut at the
    // first one before the blanks go.
    brand.resize(brand.find('\0') == std::string::npos ? brand.size() : brand.find('\0'));
    model = Trim(brand);
  }
#endif
  return model;
}

}  // namespace

ProcessorCounts ReadProcessorCounts(const std::string& cpuinfo) {
  return CountProcessors(ReadWholeFile(cpuinfo));
}

std::string ProcessorVendor(const std::string& cpuinfo) { return VendorOf(ReadWholeFile(cpuinfo)); }

std::string ProcessorModelName(const std::string& cpuinfo) {
  return ModelNameOf(ReadWholeFile(cpuinfo));
}

ProcessorDescription DescribeProcessor(const std::string& cpuinfo) {
  const std::string text = ReadWholeFile(cpuinfo);
  return {CountProcessors(text), VendorOf(text), ModelNameOf(text)};
}

std::uint64_t ProcessorFrequency(const std::string& max_frequency_file) {
  // Receives a copy because the callback's view need not outlive the call. If no line arrives it
  // stays empty and the result is 0.
  std::string line;
  // One number of kHz on one line.
  ReadLines(max_frequency_file, {64, 4096}, [&](std::string_view first) {
    line = first;
    return false;
  });
  return LeadingNumber(Trim(line)) * 1000;  // kHz
}

std::int32_t ArchitectureForMachine(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return 0;
  // Prefixes cover the variants, such as "armv7l"; the other names must match exactly.
  if (machine.starts_with("arm") || machine.starts_with("aarch64")) return 1;
  if (machine == "ia64") return 2;
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686" ||
      machine == "x86") {
    return 3;
  }
  return 4;
}

std::int32_t ProcessorArchitecture() {
  struct utsname name {};
  if (::uname(&name) != 0) return 4;
  return ArchitectureForMachine(name.machine);
}

std::int32_t ByteOrder() { return std::endian::native == std::endian::big ? 1 : 0; }

std::vector<std::int32_t> InstructionSets() {
  std::vector<std::int32_t> sets;
#if defined(__x86_64__) || defined(__i386__)
  const Registers basic = Cpuid(1);
  // On a processor without leaf 7 this is all zeros, so its features simply go unlisted.
  const Registers extended = Cpuid(7, 0);
  const Registers amd = Cpuid(0x80000001u);
  auto bit = [](unsigned value, int position) { return ((value >> position) & 1u) != 0; };
  // In the numbering of the collectors' InstructionSet, ascending.
  const bool has[] = {
      bit(amd.d, 31),       // 0 3DNow!
      bit(amd.d, 30),       // 1 extended 3DNow!
      bit(basic.d, 23),     // 2 MMX
      bit(amd.d, 22),       // 3 MMX extensions
      bit(basic.d, 25),     // 4 SSE
      bit(basic.d, 26),     // 5 SSE2
      bit(basic.c, 0),      // 6 SSE3
      bit(basic.c, 9),      // 7 SSSE3
      bit(amd.c, 6),        // 8 SSE4A
      bit(basic.c, 19),     // 9 SSE4.1
      bit(basic.c, 20),     // 10 SSE4.2
      bit(basic.c, 25),     // 11 AES
      bit(basic.c, 28),     // 12 AVX
      bit(extended.b, 5),   // 13 AVX2
      bit(extended.b, 16),  // 14 AVX-512 (its foundation present)
      bit(extended.b, 16),  // 15 AVX-512 F
      bit(extended.b, 28),  // 16 AVX-512 CD
      bit(extended.b, 26),  // 17 AVX-512 PF
      bit(extended.b, 27),  // 18 AVX-512 ER
      bit(extended.b, 31),  // 19 AVX-512 VL
      bit(extended.b, 30),  // 20 AVX-512 BW
      false,                // 21 no such extension
      bit(extended.b, 17),  // 22 AVX-512 DQ
      bit(extended.b, 21),  // 23 AVX-512 IFMA
      bit(extended.c, 1),   // 24 AVX-512 VBMI
      bit(extended.b, 4),   // 25 HLE
      bit(extended.b, 3),   // 26 BMI1
      bit(extended.b, 8),   // 27 BMI2
      bit(extended.b, 19),  // 28 ADX
      bit(extended.b, 14),  // 29 MPX
      bit(extended.b, 29),  // 30 SHA
      bit(extended.c, 0),   // 31 PREFETCHWT1
      bit(basic.c, 12),     // 32 FMA3
      bit(amd.c, 16),       // 33 FMA4
      bit(amd.c, 11),       // 34 XOP
      bit(basic.c, 30),     // 35 RDRAND
      bit(amd.d, 29),       // 36 64-bit mode
      bit(basic.d, 0),      // 37 x87 FPU
  };
  // The position in the table is the reported value, so an entry may not be removed or moved: the
  // constant false at 21 keeps the later ones on their numbers.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(has)); ++i) {
    if (has[i]) sets.push_back(i);
  }
#endif
  return sets;
}

std::vector<DisplayFigures> Displays() {
  std::vector<DisplayFigures> displays;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr) return displays;
  ::Display* display = ::XOpenDisplay(name);
  if (display == nullptr) return displays;
  int event_base = 0;
  int error_base = 0;
  // Without the RandR extension the sizes are still reported and the refresh rate stays 0.
  const bool randr = ::XRRQueryExtension(display, &event_base, &error_base) != 0;
  for (int screen = 0; screen < ScreenCount(display); ++screen) {
    DisplayFigures entry;
    entry.width = static_cast<std::uint32_t>(DisplayWidth(display, screen));
    entry.height = static_cast<std::uint32_t>(DisplayHeight(display, screen));
    entry.bits_per_pixel = static_cast<std::uint32_t>(DefaultDepth(display, screen));
    const int width_mm = DisplayWidthMM(display, screen);
    // A server may report no physical width; the test avoids dividing by zero and leaves dpi at 0.
    // A screen 1920 pixels and 508 mm wide gives 1920 * 25.4 / 508 = 96.
    if (width_mm > 0) {
      entry.dpi = static_cast<std::uint32_t>(std::lround(entry.width * 25.4 / width_mm));
    }
    if (randr) {
      if (XRRScreenConfiguration* configuration =
              ::XRRGetScreenInfo(display, RootWindow(display, screen))) {
        entry.refresh_rate = ::XRRConfigCurrentRate(configuration);
        ::XRRFreeScreenConfigInfo(configuration);
      }
    }
    displays.push_back(entry);
  }
  ::XCloseDisplay(display);
  return displays;
}

OperatingSystem ReadOperatingSystem(const std::string& os_release) {
  OperatingSystem system;
  std::string version;
  // If a key occurs twice, the later line overwrites the earlier, as repeated assignments in a
  // shell would.
  for (const auto& [key, value] : ReadOsReleaseLines(os_release)) {
    if (key == "NAME") system.name = Unquote(value);
    if (key == "PRETTY_NAME") system.full_name = Unquote(value);
    if (key == "VERSION_ID") version = Unquote(value);
  }
  std::uint32_t* numbers[] = {&system.major, &system.minor, &system.patch, &system.build};
  std::string_view rest(version);
  // One dotted part goes to each number in turn: "7.9.2009.1.5" fills 7, 9, 2009 and 1 and drops
  // the 5. When the text runs out, the remaining numbers stay 0.
  for (std::uint32_t* number : numbers) {
    if (rest.empty()) break;
    const std::size_t dot = rest.find('.');
    *number = LeadingNumber32(rest.substr(0, dot));
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return system;
}

OperatingSystem ReadOperatingSystem() {
  // Existence alone decides. If the first file is there but cannot be read, the second is not
  // tried.
  if (::access("/etc/os-release", F_OK) == 0) return ReadOperatingSystem("/etc/os-release");
  return ReadOperatingSystem("/usr/lib/os-release");
}

}  // namespace quor::appcore::informers::kit
