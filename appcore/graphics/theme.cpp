// Theme lookups.
#include "appcore/graphics/theme.h"

#include <imgui.h>

#include <cmath>
#include <csignal>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "appcore/framework/api_misuse.h"
#include "appcore/framework/generic_log.h"
#include "appcore/graphics/viewport_window.h"
#include "core/runtime/checked_file.h"
#include "core/text/format.h"

namespace quor::appcore::ui {

namespace {

// Reads colours, lengths and fonts of a theme by key and applies the reference's scale to the
// lengths and font sizes. All getters share one lookup, which reports an absent key and returns a
// fallback: kMissingColor for colours, zero for numbers. A font combines three lookups with the
// display's scale; there a missing family or size ends in an ApiMisuse exception after the report.
constexpr float kSmallestDisplayScale = 0.1f;

// A tracer is a debugger that can take the trap; without one the trap would end the process.
bool IsTraced() {
  constexpr std::string_view kField = "TracerPid:";
  // Stays false when the file cannot be read or lacks the field.
  bool traced = false;
  // The kernel's own file: a few KiB in short lines.
  ReadLines("/proc/self/status", {4096, 1 << 20}, [&](std::string_view line) {
    if (!line.starts_with(kField)) return true;
    const std::size_t digit = line.find_first_not_of(" \t", kField.size());
    // The field is a process id, 0 for no tracer, so its first digit decides: "TracerPid: 0" gives
    // false, "TracerPid: 4211" true.
    traced = digit != std::string_view::npos && line[digit] != '0';
    return false;
  });
  return traced;
}

void ReportMissingKey(std::string_view table, std::string_view key) {
  // Comes before the duplicate check, so a debugger stops at every miss while the log gets each
  // table and key once.
  if (IsTraced()) std::raise(SIGTRAP);
  static std::mutex mutex;
  static std::set<std::pair<std::string, std::string>, std::less<>> reported;
  {
    // Guards the set shared by all callers; the scope ends before logging, so the lock is not held
    // during it.
    std::lock_guard lock(mutex);
    if (!reported.emplace(std::string(table), std::string(key)).second) return;
  }
  generic::logging::LogFormatted(generic::logging::GenericLogLevel::kError, "ThemeRef::Get",
                                 L"The theme has no key \"%1%\" in %2%", key, table);
}

template <class Value>
Value Lookup(const TokenTable<Value>& table, std::string_view table_name, std::string_view key,
             Value missing) {
  const auto found = table.find(key);
  if (found != table.end()) return found->second;
  ReportMissingKey(table_name, key);
  return missing;
}

// Truncated toward zero and kept in 8 bits, as a description holds it: 256 becomes 0.
std::uint8_t ToFontSize(float pixels) noexcept {
  // Converting a float outside the integer's range is undefined, so such values give 0 first.
  // Within it, 300.7 becomes 300 and then 44.
  if (!std::isfinite(pixels) || pixels <= 0.0f || pixels >= 65536.0f) return 0;
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(pixels) & 0xFF);
}

}  // namespace

float DisplayScale() noexcept {
  // The ImGui calls below need a current context.
  if (ImGui::GetCurrentContext() == nullptr) return 1.0f;
  // The one OS window's scale, kept by the window back-end; without one, the display's.
  const ViewportWindowRecord* record = FindViewportRecord(ImGui::GetMainViewport());
  if (record != nullptr && record->Window != nullptr) return record->FramebufferScale;
  return ImGui::GetIO().DisplayFramebufferScale.y;
}

// This scale is the caller's own; the display's scale is kept apart and only goes into font
// descriptions.
ThemeRef ThemeRef::Current(float scale) { return {ContextStack<ThemeRef>::Top(), scale}; }

PackedColor ThemeRef::GetTextColor(std::string_view key) const {
  return Lookup(theme->textColors, "textColors", key, kMissingColor);
}

PackedColor ThemeRef::GetIconColor(std::string_view key) const {
  return Lookup(theme->iconColors, "iconColors", key, kMissingColor);
}

PackedColor ThemeRef::GetBorderColor(std::string_view key) const {
  return Lookup(theme->borderColors, "borderColors", key, kMissingColor);
}

PackedColor ThemeRef::GetBackgroundColor(std::string_view key) const {
  return Lookup(theme->backgroundColors, "backgroundColors", key, kMissingColor);
}

PackedColor ThemeRef::GetColor(std::string_view key) const {
  return Lookup(theme->otherColors, "otherColors", key, kMissingColor);
}

float ThemeRef::GetSize(std::string_view key) const {
  return Lookup(theme->borderRadii, "borderRadii", key, 0.0f) * scale;
}

float ThemeRef::GetOffset(std::string_view key) const {
  return Lookup(theme->offsets, "offsets", key, 0.0f) * scale;
}

FontDescription ThemeRef::GetFont(std::string_view family_key, std::string_view size_key,
                                  std::string_view weight_key) const {
  FontDescription description;
  description.family = Lookup(theme->fontFamilies, "fontFamilies", family_key, std::string_view());
  const std::uint16_t size = Lookup(theme->fontMetrics, "fontMetrics", size_key, std::uint16_t{0});
  // A size of 14 at scale 1.25 is 17.5 and becomes 17.
  description.size = ToFontSize(static_cast<float>(size) * scale);
  // Weights share the fontMetrics table with sizes but are not scaled.
  description.weight = Lookup(theme->fontMetrics, "fontMetrics", weight_key, std::uint16_t{0});
  description.scaling = DisplayScale();
  // Written so that a scaling that is not a number fails too.
  if (description.family.empty() || description.size == 0 ||
      !(description.scaling >= kSmallestDisplayScale)) {
    std::string text;
    FormatAppend(text, "FontDescription family %1% size %2% weight %3% scaling %4%",
                 description.family, static_cast<unsigned>(description.size),
                 static_cast<unsigned>(description.weight), description.scaling);
    // Keys that exist can end here too: size 16 at scale 16 is 256, which 8 bits hold as 0.
    throw ApiMisuse(text);
  }
  return description;
}

}  // namespace quor::appcore::ui
