// The file-system layer below the configuration reads its directory parameters through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/config/config.h"
#include "core/runtime/filesystem.h"

namespace quor {
namespace {

TEST(FileSystemParametersTest, TheDataDirectoryFollowsTheConfiguredParameters) {
  Config& config = Config::Instance();
  ::unsetenv("QUOR_DATADIR");
  struct Case {
    const wchar_t* data;
    const wchar_t* start;
    const char* environment;  // QUOR_DATADIR; null: unset
    std::string expected;
  };
  const Case cases[] = {
      {L"/srv/data", L"/srv/start", "/env/data", "/srv/data"},
      {L"/srv//data/", L"", nullptr, "/srv/data/"},
      {L"", L"/srv/start", "/env/data", "/env/data"},
      {L"", L"/srv/start", nullptr, "/srv/start"},
  };
  for (const Case& c : cases) {
    config.Set(L"Ядро.Сервер приложений.КаталогДанных", c.data, ConfigLayer::Runtime);
    config.Set(L"КаталогЗапуска", c.start, ConfigLayer::Runtime);
    if (c.environment) {
      ::setenv("QUOR_DATADIR", c.environment, 1);
    } else {
      ::unsetenv("QUOR_DATADIR");
    }
    EXPECT_EQ(filesystem::GetDataDirectory(), c.expected) << c.expected;
  }
  config.Set(L"Ядро.Сервер приложений.КаталогДанных", L"", ConfigLayer::Runtime);
  config.Set(L"КаталогЗапуска", L"", ConfigLayer::Runtime);
  ::unsetenv("QUOR_DATADIR");
}

}  // namespace
}  // namespace quor
