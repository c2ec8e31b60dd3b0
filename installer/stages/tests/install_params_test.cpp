// The install parameters: the parameter update handing the user's choices to every entry, and
// the package tool's parameters filled from the run parameters.
#include "installer/stages/install_params.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/stages/stages.h"
#include "installer/stages/tests/phase_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

using remotehelper::deployers::PackageParameters;

// An entry that records the choices it is handed and may refuse them.
class RecordingEntry final : public FakeEntry {
 public:
  // One flag answers for both setters, so an entry refuses either everything or nothing.
  RecordingEntry(std::wstring name, bool refuses) : FakeEntry(std::move(name)), refuses_(refuses) {}
  bool SetInstallType(const std::wstring& type) override {
    // Recorded before the answer is given, so a refused choice still counts as handed over.
    calls.push_back(L"type " + type);
    return !refuses_;
  }
  bool SetInstallLocation(const std::wstring& location) override {
    calls.push_back(L"location " + location);
    return !refuses_;
  }

  // In order of arrival, each with the prefix "type " or "location ", which the test below cuts
  // off again by its length.
  std::vector<std::wstring> calls;

 private:
  bool refuses_;
};

class InstallParamsTest : public PhaseTest {};

// The stage takes the reinstall flag and the user's choices from the run parameters, and goes on
// when an entry refuses.
TEST_F(InstallParamsTest, TheParameterUpdateHandsTheChoicesToEveryEntry) {
  struct Case {
    const char* name;
    RunParams params;
    // The flag before the stage runs. It differs from the expected one where a case must show a
    // change, and equals it where the flag must be kept.
    bool reinstallBefore;
    bool reinstallAfter;
    std::vector<std::wstring> calls;  // of each entry
  };
  // Only the text "1" turns the flag on, any other value given here turns it off, and a missing
  // parameter leaves it alone. The last case names the location before the type, yet the entries
  // get the type first: the order is the stage's, not the parameters'.
  const Case cases[] = {
      {"reinstall asked", {{"IsShouldSkipSameVersionCheck", "1"}}, false, true, {}},
      {"only \"1\" asks", {{"IsShouldSkipSameVersionCheck", "true"}}, true, false, {}},
      {"no answer keeps the flag", {{"Other", "1"}}, true, true, {}},
      {"only a location",
       {{"InstallLocation", "/opt"}},
       false,
       false,
       {L"location /opt"}},
      {"type and location",
       {{"InstallLocation", "/srv/x"}, {"InstallType", "full"},
        {"IsShouldSkipSameVersionCheck", "0"}},
       true,
       false,
       {L"type full", L"location /srv/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    PipelineContext run;
    run.Params = c.params;
    run.Reinstall = c.reinstallBefore;
    // The refusing entry stands first, so B's calls show that a refusal does not keep the choices
    // from the entries after it.
    run.Entries.push_back(std::make_unique<RecordingEntry>(L"A", true));
    run.Entries.push_back(std::make_unique<RecordingEntry>(L"B", false));
    RunControl control;
    UpdateParamsStage stage(f.context, run, control);
    EXPECT_TRUE(stage.Do());
    EXPECT_EQ(run.Reinstall, c.reinstallAfter);
    for (const auto& entry : run.Entries) {
      // The cast holds because this test put nothing but RecordingEntry objects into the run.
      EXPECT_EQ(static_cast<RecordingEntry&>(*entry).calls, c.calls);
    }
    EXPECT_TRUE(run.Error.type == ErrorTypes::None) << "a refusal records no error";
    // Entry A refuses: its refusals are logged, B's acceptance is not.
    const std::wstring scope = L"DEBUG <UpdateParamsStage::Do> ";
    for (const std::wstring& call : c.calls) {
      const bool type = call.rfind(L"type ", 0) == 0;
      // Drops the 5 characters of "type " or the 9 of "location ": "location /srv/x" leaves
      // "/srv/x", and the expected line then reads "SetInstallLocation /srv/x for entry A".
      const std::wstring value = call.substr(type ? 5 : 9);
      const std::wstring what = type ? L"InstallType " : L"InstallLocation ";
      for (const wchar_t* name : {L"A", L"B"}) {
        // The attempt is logged for both entries, whatever they answer.
        EXPECT_TRUE(Log().Has(scope + L"Set" + what + value + L" for entry " + name)) << Dump();
      }
      EXPECT_TRUE(Log().Has(scope + L"Failed to set " + what + value + L" for entry A"));
      EXPECT_FALSE(Log().Has(scope + L"Failed to set " + what + value + L" for entry B"));
    }
  }
}

// A package parameter's value is looked up as the name of a run parameter; when none has that
// name, the value itself is used.
TEST_F(InstallParamsTest, PackageParametersTakeTheRunParametersTheyName) {
  using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
  struct Case {
    const char* name;
    Pairs internal;  // of the non-optional "full" package
    RunParams run;
    // What the caller already holds. PrepareParams adds to it in place and does not start from
    // nothing.
    PackageParameters before;
    PackageParameters after;
    // Lines the log must hold, not all that it holds; an empty list checks none.
    std::vector<std::wstring> lines;
  };
  // "AutoRun" becomes "1" when the run has that parameter and stays "AutoRun" when it does not. A
  // location is also completed: "/opt" and "/opt/Acme" both give "/opt/Acme/Product A", so the
  // manufacturer's folder is not doubled, while an empty one stays empty. With two locations each
  // is worked out in turn and the later overwrites the earlier, which is why the log still shows
  // "/first/Acme/Product A".
  const Case cases[] = {
      {"fixed texts and a reference without its run parameter",
       {{L"APP_RUN_AFTER_INSTALL", L"0"}, {L"APP_AUTORUN", L"AutoRun"}},
       {{"Other", "x"}},
       {},
       {{"APP_AUTORUN", "AutoRun"}, {"APP_RUN_AFTER_INSTALL", "0"}},
       {L"Qty Internal params: 2", L"Qty UI params: 1"}},
      {"a reference takes the run parameter's value",
       {{L"APP_AUTORUN", L"AutoRun"}},
       {{"AutoRun", "1"}},
       {},
       {{"APP_AUTORUN", "1"}},
       {}},
      {"the location becomes the application's folder under it",
       {{L"INSTALLLOCATION", L"InstallLocation"}},
       {{"InstallLocation", "/opt"}},
       {},
       {{"INSTALLLOCATION", "/opt/Acme/Product A"}},
       {L"InstallLocation in: /opt", L"InstallLocation out: /opt/Acme/Product A"}},
      {"a location that names the manufacturer's folder",
       {{L"INSTALLLOCATION", L"InstallLocation"}},
       {{"InstallLocation", "/opt/Acme"}},
       {},
       {{"INSTALLLOCATION", "/opt/Acme/Product A"}},
       {}},
      {"an empty location stays empty",
       {{L"INSTALLLOCATION", L"InstallLocation"}},
       {{"InstallLocation", ""}},
       {},
       {{"INSTALLLOCATION", ""}},
       {L"InstallLocation in: ", L"InstallLocation out: "}},
      {"the later of two locations decides",
       {{L"INSTALLLOCATION", L"InstallLocation"}},
       {{"InstallLocation", "/first"}, {"InstallLocation", "/second"}},
       {},
       {{"INSTALLLOCATION", "/second/Acme/Product A"}},
       {L"InstallLocation out: /first/Acme/Product A"}},
      {"earlier entries are replaced by name, others kept",
       {{L"-version", L"Version"}},
       {{"Version", "5.0"}},
       {{"-version", "1.0"}, {"-scheme", "https"}},
       {{"-scheme", "https"}, {"-version", "5.0"}},
       {}},
      {"text beyond ASCII",
       {{L"ПУТЬ", L"Путь"}},
       {{"Путь", "значение"}},
       {},
       {{"ПУТЬ", "значение"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    std::vector<InstallPackage> packages = {
        Package(L"full", PackageType::kSh, L"/o.sh", true),  // optional: never read
        Package(L"simple", PackageType::kSh, L"/s.sh"),
        Package(L"full", PackageType::kSh, L"/f.sh"),
        Package(L"full", PackageType::kDeb, L"/f.deb"),  // a later one of the type: not read
    };
    // The three packages that must not be read each carry a parameter of their own, so reading one
    // would add a name the expected result lacks.
    packages[0].Params = {{L"OPTIONAL", L"1"}};
    packages[1].Params = {{L"SIMPLE", L"1"}};
    packages[2].Params = c.internal;
    packages[3].Params = {{L"LATER", L"1"}};
    const AppSettings app = App(L"A", packages);
    PipelineContext run;
    run.Params = c.run;
    // A copy, since the call changes it and the cases are constant.
    PackageParameters parameters = c.before;
    EXPECT_TRUE(Check::PrepareParams(run, app, L"full", parameters));
    EXPECT_EQ(parameters, c.after);
    for (const std::wstring& line : c.lines) {
      EXPECT_TRUE(Log().Has(L"DEBUG <Check::PrepareParams> " + line)) << Dump();
    }
  }
}

TEST_F(InstallParamsTest, NoPackageOfTheTypeAddsNothing) {
  // The type matches, but the only package of it is optional, so there is none to read.
  std::vector<InstallPackage> packages = {Package(L"full", PackageType::kSh, L"/o.sh", true)};
  packages[0].Params = {{L"OPTIONAL", L"1"}};
  PipelineContext run;
  // A run parameter does not reach the result by itself: without a package that refers to it, the
  // location is counted in the log and goes no further.
  run.Params = {{"InstallLocation", "/opt"}};
  PackageParameters parameters = {{"-version", "1.0"}};
  // Finding no package is no failure, so the call still returns true.
  EXPECT_TRUE(Check::PrepareParams(run, App(L"A", packages), L"full", parameters));
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(parameters, (PackageParameters{{"-version", "1.0"}}));
  EXPECT_TRUE(Log().Has(L"DEBUG <Check::PrepareParams> Qty Internal params: 0"));
  EXPECT_TRUE(Log().Has(L"DEBUG <Check::PrepareParams> Qty UI params: 1"));
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
