// The package manager an operating system's full name points to: every row of the table, the
// rows that match whole words only, the order of the rows, and names that match none.
#include "installer/pipeline/package_manager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text/encoding.h"

namespace quor::shared::setup::web::installer {
namespace {

constexpr auto kRpm = PacketManagerType::kRpm;
constexpr auto kDeb = PacketManagerType::kDeb;

TEST(PackageManagerTest, TheFirstRowFoundInTheLowerCasedNameDecides) {
  struct Case {
    std::wstring name;
    std::optional<PacketManagerType> expected;
  };
  const Case cases[] = {
      // One name per row, in the table's order.
      {L"Альт Рабочая станция 10", kRpm},
      {L"ALT Workstation 10.1", kRpm},
      {L"Astra Linux 1.7", kDeb},
      {L"CentOS Stream 9", kRpm},
      {L"Debian GNU/Linux 12", kDeb},
      {L"Fedora Linux 39", kRpm},
      {L"Linux Mint 21.2", kDeb},
      {L"openSUSE Leap 15.5", kRpm},
      {L"Kubuntu 22.04", kDeb},
      {L"Red Hat Enterprise Linux 9.3", kRpm},
      {L"ROSA Fresh Desktop 12", kRpm},
      {L"Ubuntu 22.04", kDeb},
      {L"RED OS 7.3", kRpm},
      // Case does not matter, for Cyrillic either.
      {L"АЛЬТ Сервер 10", kRpm},
      {L"alt linux", kRpm},
      {L"FEDORA", kRpm},
      // Whole words only for "Альт", "ALT" and "Red"; word ends are any non-alphanumeric.
      {L"Cobalt Linux", std::nullopt},
      {L"Altai OS", std::nullopt},
      {L"Shared Linux", std::nullopt},
      {L"Redux 2", std::nullopt},
      {L"RedOS 8", std::nullopt},
      {L"Альтаир", std::nullopt},
      {L"Simply Linux (ALT)", kRpm},
      {L"Red-OS", kRpm},
      {L"Altered, then alt", kRpm},
      // The others match inside words.
      {L"Debianish", kDeb},
      // The earlier row wins wherever its text stands in the name.
      {L"Ubuntu on Debian", kDeb},
      {L"Linux Mint Debian Edition 6", kDeb},
      {L"CentOS or Debian", kRpm},
      {L"Debian or CentOS", kRpm},
      {L"Astra, not ALT", kRpm},
      // None.
      {L"Arch Linux", std::nullopt},
      {L"Mageia 9", std::nullopt},
      {L"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    EXPECT_EQ(PackageManagerForOS(c.name), c.expected);
  }
}

TEST(PackageManagerTest, ThisDebianMachineInstallsDebPackages) {
  EXPECT_EQ(DetectPackageManager(), kDeb);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
