// The package-manager table, searched in order; the first row found gives the answer.
//
//   #   text       gives   #   text       gives   #   text       gives
//   0   Альт *     rpm     5   Fedora     rpm     10  Rosa       rpm
//   1   ALT *      rpm     6   Mint       deb     11  Ubuntu     deb
//   2   Astra      deb     7   OpenSUSE   rpm     12  RED OS     rpm
//   3   CentOS     rpm     8   Kubuntu    deb
//   4   Debian     deb     9   Red *      rpm
//
// Texts are compared lower-cased. The rows marked * match whole words only: as parts of other
// words ("Cobalt", "Shared", "Altai") they would name the wrong package manager.
#include "installer/pipeline/package_manager.h"

#include <memory>

#include "appcore/framework/generic_log.h"
#include "appcore/system/software_info.h"
#include "core/text/char_class.h"

namespace quor::shared::setup::web::installer {

namespace {

// Each text lower-cased, as the lower-cased system name is searched for it: written so rather
// than lower-cased at run time, which for "Альт" would load the locale's files.
struct Row {
  const wchar_t* text;
  PacketManagerType type;
  bool wholeWord;
};

constexpr Row kRows[] = {
    {L"альт", PacketManagerType::kRpm, true},     {L"alt", PacketManagerType::kRpm, true},
    {L"astra", PacketManagerType::kDeb, false},   {L"centos", PacketManagerType::kRpm, false},
    {L"debian", PacketManagerType::kDeb, false},  {L"fedora", PacketManagerType::kRpm, false},
    {L"mint", PacketManagerType::kDeb, false},    {L"opensuse", PacketManagerType::kRpm, false},
    {L"kubuntu", PacketManagerType::kDeb, false}, {L"red", PacketManagerType::kRpm, true},
    {L"rosa", PacketManagerType::kRpm, false},    {L"ubuntu", PacketManagerType::kDeb, false},
    {L"red os", PacketManagerType::kRpm, false},
};

bool IsWordCharacter(wchar_t c) { return IsAlpha(c) || IsDigit(c); }

bool Contains(const std::wstring& name, const std::wstring& text, bool wholeWord) {
  for (std::size_t at = name.find(text); at != std::wstring::npos; at = name.find(text, at + 1)) {
    if (!wholeWord) return true;
    const std::size_t end = at + text.size();
    const bool startsWord = at == 0 || !IsWordCharacter(name[at - 1]);
    const bool endsWord = end == name.size() || !IsWordCharacter(name[end]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

}  // namespace

std::optional<PacketManagerType> PackageManagerForOS(std::wstring name) {
  ToLower(name);
  for (const Row& row : kRows) {
    if (Contains(name, row.text, row.wholeWord)) return row.type;
  }
  return std::nullopt;
}

std::optional<PacketManagerType> DetectPackageManager() {
  namespace informers = appcore::informers;
  // The system's record alone: nothing else of the machine decides the package type, and the
  // other collectors' queries (the GPU listing runs lshw, which can hang) must not hold the run.
  const std::unique_ptr<informers::InfoData> record = informers::OSInformationCollector().Collect();
  const auto* system = dynamic_cast<const informers::OSInfoData*>(record.get());
  if (system == nullptr) return std::nullopt;
  // The system the run installs on, as its release file describes it.
  namespace logging = appcore::generic::logging;
  logging::LogFormatted(logging::GenericLogLevel::kInfo, "web::DetectPackageManager", L"OS: %1%",
                        system->full_name.empty() ? system->name : system->full_name);
  if (system->name.empty()) return std::nullopt;
  return PackageManagerForOS(system->name);
}

}  // namespace quor::shared::setup::web::installer
