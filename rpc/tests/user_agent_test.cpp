// The User-Agent value: its composition from the configuration, transliteration, recomposition
// when a parameter it was made from changes, and the TLS-error default. The parameters are
// process-wide: every test takes its values away again.
#include "rpc/http/user_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/config/config.h"
#include "core/config/detail/config_impl.h"
#include "core/config/tests/config_test_support.h"

namespace quor::communication {
namespace {

using testing_support::LogCapture;

// When this parameter has text it is the whole value, apart from transliteration, and the others
// are not read; when it is empty the value is composed from them.
constexpr wchar_t kUserAgent[] = L"Ядро.Сервер приложений.UserAgent";
constexpr wchar_t kApp[] = L"MobileApp.Id";
constexpr wchar_t kVersion[] = L"ВерсияПродукта.НомерВерсии";
constexpr wchar_t kBuild[] = L"ВерсияПродукта.НомерСборки";
constexpr wchar_t kDate[] = L"ВерсияПродукта.ДатаСборки";
constexpr wchar_t kDevice[] = L"DeviceInfo.DeviceName";
constexpr wchar_t kOs[] = L"DeviceInfo.OSVersion";
constexpr wchar_t kServer[] = L"DeviceInfo.IsServer";
constexpr wchar_t kIgnoreSsl[] = L"Ядро.Сервер приложений.ИгнорироватьОшибкиSSLПоУмолчанию";

// The value with no parameter set: nothing follows the slash, the device reads "PC" and the system
// version "unknown".
constexpr wchar_t kDefault[] = L"QUOR++Platform/ (PC/Linux unknown x86_64)";

// A runtime value of a parameter for the scope's life.
class ScopedParameter {
 public:
  ScopedParameter(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
    Set(value);
  }
  // Takes the runtime value away instead of putting an earlier one back, so two scopes for the
  // same name must not overlap: the first to end would remove the other's value.
  ~ScopedParameter() { Config::Impl::Instance().Remove(name_, ConfigLayer::Runtime); }
  // A copy would remove the parameter when it ends, while the original still counts on it.
  ScopedParameter(const ScopedParameter&) = delete;
  ScopedParameter& operator=(const ScopedParameter&) = delete;

  // Replaces the value within the same scope; the destructor's one removal still suffices, however
  // often this is called.
  void Set(const std::wstring& value) {
    Config::Instance().Set(name_, value, ConfigLayer::Runtime);
  }

 private:
  std::wstring name_;
};

TEST(UserAgentTest, Composition) {
  // How the version part is built, by example: version 1.2, build 345 and a date give
  // "1.2-345-2024.01.02". A build equal to the version is dropped along with its dash, giving
  // "1.2", but a missing build leaves its dash behind, giving "1.2-". A date follows with a dash
  // of its own, hence "1.2--2024.01.02" when there is no build.
  const struct {
    std::vector<std::pair<const wchar_t*, std::wstring>> parameters;
    std::wstring expected;
  } cases[] = {
      {{}, kDefault},
      {{{kVersion, L"1.2"}, {kBuild, L"1.2"}}, L"QUOR++Platform/1.2 (PC/Linux unknown x86_64)"},
      {{{kBuild, L"345"}, {kDate, L"2024.01.02"}, {kVersion, L"1.2"}},
       L"QUOR++Platform/1.2-345-2024.01.02 (PC/Linux unknown x86_64)"},
      {{{kVersion, L"1.2"}}, L"QUOR++Platform/1.2- (PC/Linux unknown x86_64)"},
      {{{kVersion, L"1.2"}, {kDate, L"2024.01.02"}},
       L"QUOR++Platform/1.2--2024.01.02 (PC/Linux unknown x86_64)"},
      {{{kVersion, L"1.2"}, {kBuild, L"1.2"}, {kDate, L"d"}},
       L"QUOR++Platform/1.2-d (PC/Linux unknown x86_64)"},
      // Without a version the build and its date are left out.
      {{{kBuild, L"345"}, {kDate, L"2024.01.02"}}, kDefault},
      {{{kServer, L"true"}}, L"QUOR++Platform/ (PC/Linux unknown x86_64; SRV)"},
      {{{kServer, L"false"}}, kDefault},
      {{{kApp, L"MyApp"}, {kDevice, L"Box"}, {kOs, L"6.1.0-18-amd64"}},
       L"MyApp/ (Box/Linux 6.1.0-18-amd64 x86_64)"},
      {{{kApp, L""}}, L"/ (PC/Linux unknown x86_64)"},
      // Cyrillic letters leave the process in Latin letters.
      {{{kDevice, L"Ноутбук Жени"}}, L"QUOR++Platform/ (Noutbuk ZHeni/Linux unknown x86_64)"},
      {{{kApp, L"Щит"}, {kVersion, L"Хьюстон"}, {kBuild, L"Ящерица"}, {kOs, L"Объём"}},
       L"SHCHit/KHyuston-YAshcheritsa (PC/Linux Obem x86_64)"},
      {{{kUserAgent, L"Агент/1.0 (X11; Linux)"}}, L"Agent/1.0 (X11; Linux)"},
      {{{kUserAgent, L"curl/8.5.0"}, {kVersion, L"1.2"}, {kServer, L"true"}}, L"curl/8.5.0"},
      {{{kUserAgent, L""}, {kOs, L"X"}}, L"QUOR++Platform/ (PC/Linux X x86_64)"},
  };
  for (const auto& c : cases) {
    // Held by pointer because ScopedParameter can be neither copied nor moved, which a growing
    // vector would need.
    std::vector<std::unique_ptr<ScopedParameter>> parameters;
    for (const auto& [name, value] : c.parameters)
      parameters.push_back(std::make_unique<ScopedParameter>(name, value));
    // The subtraction gives the row's index, which works because c is a reference into the array
    // and not a copy.
    EXPECT_EQ(GetUserAgent(), c.expected) << "case " << &c - cases;
    // Ends the scopes before the next check, which shows that removing parameters recomposes the
    // value too and that the next row starts clean.
    parameters.clear();
    EXPECT_EQ(GetUserAgent(), kDefault) << "after case " << &c - cases;
  }
}

// The last "Tracking changes" line of the configuration log, or nothing.
std::wstring LastTrackingLine(LogCapture& log) {
  std::wstring last;
  // The callers count on Take() handing over just the lines logged since the previous call;
  // otherwise an old tracking line would pass for a new one.
  for (const auto& line : log.Take()) {
    if (line.text.starts_with(L"#### Tracking changes of following")) last = line.text;
  }
  return last;
}

TEST(UserAgentTest, FollowsExactlyTheParametersItWasMadeFrom) {
  // Shows that no value is left from another test, and has the text composed before the log
  // capture begins.
  ASSERT_EQ(GetUserAgent(), kDefault);
  LogCapture log(kConfigLogMinimal);
  ScopedParameter os(kOs, L"6.1");
  EXPECT_EQ(GetUserAgent(), L"QUOR++Platform/ (PC/Linux 6.1 x86_64)");

  // A configured value is the only parameter read, so it is the only one followed.
  ScopedParameter configured(kUserAgent, L"Fixed/1.0");
  EXPECT_EQ(GetUserAgent(), L"Fixed/1.0");
  // The composed value followed several parameters; the list is now down to one, so the earlier
  // ones were let go.
  EXPECT_EQ(LastTrackingLine(log),
            std::wstring(L"#### Tracking changes of following configuration parameters:\n") +
                kUserAgent);
  // Changes a parameter that went into the earlier composition but not into the fixed text.
  // Neither the value nor the log may react.
  os.Set(L"6.2");
  EXPECT_EQ(GetUserAgent(), L"Fixed/1.0");
  EXPECT_EQ(LastTrackingLine(log), L"") << "a parameter that is not followed ran a reload";
  configured.Set(L"Другой/2.0");
  EXPECT_EQ(GetUserAgent(), L"Drugoy/2.0");

  // Without it the composition follows its parameters again, the version's build and date only
  // once there is a version.
  configured.Set(L"");
  // The version 6.2 was set while nothing followed it, so seeing it here proves that the
  // parameters are read afresh and not taken from an older composition.
  EXPECT_EQ(GetUserAgent(), L"QUOR++Platform/ (PC/Linux 6.2 x86_64)");
  // The build and date names are missing from the list because there is no version yet, and
  // without one they are not read.
  EXPECT_EQ(LastTrackingLine(log),
            L"#### Tracking changes of following configuration parameters:\n"
            L"DeviceInfo.DeviceName\nDeviceInfo.IsServer\nDeviceInfo.OSVersion\nMobileApp.Id\n"
            L"ВерсияПродукта.НомерВерсии\nЯдро.Сервер приложений.UserAgent");
  ScopedParameter version(kVersion, L"3");
  EXPECT_EQ(GetUserAgent(), L"QUOR++Platform/3- (PC/Linux 6.2 x86_64)");
  // Set after the version on purpose: the build must be followed from the moment a version exists.
  // It equals the version, so both it and the dash disappear.
  ScopedParameter build(kBuild, L"3");
  EXPECT_EQ(GetUserAgent(), L"QUOR++Platform/3 (PC/Linux 6.2 x86_64)");
}

// A value that does not read as its type keeps the last good text and does not end the
// following: correcting it recomposes.
TEST(UserAgentTest, AnUnreadableValueDoesNotEndTheFollowing) {
  ASSERT_EQ(GetUserAgent(), kDefault);
  LogCapture log;
  // The server flag is read as a boolean, which "maybe" is not. The failed reload must leave the
  // last text in place and the parameter still followed, or the correction below would go
  // unnoticed.
  ScopedParameter server(kServer, L"maybe");
  EXPECT_EQ(GetUserAgent(), kDefault);
  server.Set(L"true");
  EXPECT_EQ(GetUserAgent(), L"QUOR++Platform/ (PC/Linux unknown x86_64; SRV)");
}

TEST(UserAgentTest, ReadersSeeWholeValuesWhileItChanges) {
  ASSERT_EQ(GetUserAgent(), kDefault);
  const std::wstring one = L"QUOR++Platform/ (PC/Linux one x86_64)";
  const std::wstring two = L"QUOR++Platform/ (PC/Linux two x86_64)";
  // The readers only raise a flag, and the test thread checks it once they have been joined.
  std::atomic<bool> stop{false}, foreign{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::wstring value = GetUserAgent();
        // The default belongs to the allowed values because readers may run before the first Set
        // and after the scope has removed the parameter. Anything else would be a mixture of two
        // compositions.
        if (value != one && value != two && value != kDefault) foreign = true;
      }
    });
  }
  {
    ScopedParameter os(kOs, L"one");
    // A second writer on the same parameter makes changes overlap each other as well as the reads.
    std::thread other_writer([] {
      for (int i = 0; i < 50; ++i) Config::Instance().Set(kOs, L"two", ConfigLayer::Runtime);
    });
    for (int i = 0; i < 50; ++i) os.Set(i % 2 ? L"one" : L"two");
    // Joined before the last Set, since a late "two" from that thread could otherwise replace the
    // "one" checked next, or bring the parameter back after the scope has removed it.
    other_writer.join();
    os.Set(L"one");
    EXPECT_EQ(GetUserAgent(), one);
  }
  // Raised after the scope has ended, so that the readers also live through the return to the
  // default.
  stop = true;
  // The threads use this function's locals by reference, and destroying a thread that has not been
  // joined ends the program, so the joins come before anything here goes away.
  for (auto& reader : readers) reader.join();
  EXPECT_FALSE(foreign);
  EXPECT_EQ(GetUserAgent(), kDefault);
}

TEST(UserAgentTest, IgnoreSslErrorsFollowsItsParameter) {
  EXPECT_FALSE(IgnoreSslErrorsByDefault());
  {
    ScopedParameter ignore(kIgnoreSsl, L"true");
    EXPECT_TRUE(IgnoreSslErrorsByDefault());
    ignore.Set(L"false");
    EXPECT_FALSE(IgnoreSslErrorsByDefault());
    // The spelling of the boolean does not depend on case.
    ignore.Set(L"TRUE");
    EXPECT_TRUE(IgnoreSslErrorsByDefault());
  }
  // With the parameter removed the answer is false again, so errors are ignored by default just
  // while the configuration asks for it.
  EXPECT_FALSE(IgnoreSslErrorsByDefault());
}

}  // namespace
}  // namespace quor::communication
