// The installed-version check against updater files in a private stand-in for /usr/share: what
// is installed, the version decision with its overrides, the presence of the program, its bundle
// and its marker, and names that are no patterns.
#include "installer/stages/installed_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "installer/stages/tests/phase_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

namespace fs = std::filesystem;

// "$ROOT" in a text stands for the test's private folder.
std::string Rooted(std::string text, const std::string& root) {
  // The search starts again from the front after each replacement, so `root` must not hold "$ROOT"
  // itself, or the loop would not end.
  for (std::size_t at = text.find("$ROOT"); at != std::string::npos; at = text.find("$ROOT")) {
    text.replace(at, 5, root);
  }
  return text;
}

class InstalledVersionTest : public PhaseTest {};

// Each case builds a fresh tree, runs the check once and compares the decision, both output texts,
// the log and what was left in the context.
TEST_F(InstalledVersionTest, TheDecisionFollowsTheUpdaterFileTheOptionsAndWhatIsThere) {
  const std::string program = "$ROOT/opt/Acme/Product A/1.2.3.4/bin/app";
  const std::string marker = "$ROOT/opt/Acme/Product A/1.2.3.4/bin/integrity.checked";
  const std::string bundle = "$ROOT/opt/bundle.dat";
  // The full set of files. A case that leaves one out lists the others, and the comparison with
  // this list further down tells the two apart.
  const std::vector<std::string> whole = {program, marker, bundle};
  const std::string ini =
      "[ExternalAppConfig]\nExePath=$ROOT/opt/Acme/Product A/1.2.3.4/bin/app\n"
      "Version=1.2.3.4\nType=full\n";
  struct Case {
    const char* name;
    // Separate from an empty text: without a value no file is written at all.
    std::optional<std::string> ini;  // none: no updater file
    std::vector<std::string> files;
    std::wstring available;
    std::wstring required;  // update_version for A
    bool reinstall;
    bool blocked;  // update_block names A
    bool install;
    // The version and the type are reported at different steps, so one may be written without the
    // other.
    std::wstring installedVersion;  // "untouched" when not written
    std::wstring installedType;     // "untouched" when not written
    std::wstring line;              // a line the check logs
  };
  const Case cases[] = {
      {"no updater file", std::nullopt, whole, L"1.2.3.4", L"", false, false, true, L"untouched",
       L"untouched", L"[AppVersionCheck] Updater ini not found, will install new version"},
      {"equal versions", ini, whole, L"1.2.3.4", L"", false, false, false, L"1.2.3.4", L"full",
       L"[AppVersionCheck] Skip install new version"},
      {"a newer version", ini, whole, L"1.2.4.0", L"", false, false, true, L"1.2.3.4", L"full",
       L"[AppVersionCheck] Will install new version"},
      {"1.10 is newer than 1.9",
       "[ExternalAppConfig]\nExePath=$ROOT/opt/Acme/Product A/1.2.3.4/bin/app\nVersion=1.10.0.0\n",
       whole, L"1.9.0.0", L"", false, false, false, L"1.10.0.0", L"",
       L"[AppVersionCheck] Skip install new version"},
      {"reinstall", ini, whole, L"1.2.3.4", L"", true, false, true, L"1.2.3.4", L"full",
       L"[AppVersionCheck] Will install new version"},
      {"a required version above the installed one", ini, whole, L"1.2.3.4", L"1.3.0.0", false,
       false, true, L"1.2.3.4", L"full", L"[AppVersionCheck] Require version: 1.3.0.0"},
      {"a required version below it", ini, whole, L"2.0.0.0", L"1.0.0.0", false, false, false,
       L"1.2.3.4", L"full", L"[AppVersionCheck] Skip install new version"},
      {"blocked over a newer version", ini, whole, L"2.0.0.0", L"", false, true, false,
       L"1.2.3.4", L"full", L"[AppVersionCheck] Skip install new version"},
      {"blocked over reinstall", ini, whole, L"1.2.3.4", L"", true, true, false, L"1.2.3.4",
       L"full", L"[AppVersionCheck] Skip install new version"},
      {"blocked but the program is missing", ini, {marker, bundle}, L"1.2.3.4", L"", false, true,
       true, L"untouched", L"full",
       L"[AppVersionCheck] Service Path not found, will install new version"},
      {"bundle missing", ini, {program, marker}, L"1.2.3.4", L"", false, true, true, L"1.2.3.4",
       L"full", L"[AppVersionCheck] Bundle $ROOT/opt/bundle.dat not found, will install new version"},
      {"marker missing", ini, {program, bundle}, L"1.2.3.4", L"", false, false, true, L"1.2.3.4",
       L"full",
       L"[AppVersionCheck] Integrity check file $ROOT/opt/Acme/Product A/1.2.3.4/bin/"
       L"integrity.checked not found, will install new version"},
      {"no version", "[ExternalAppConfig]\nExePath=$ROOT/opt/Acme/Product A/1.2.3.4/bin/app\n",
       whole, L"0.0.0.0", L"", false, false, false, L"0.0.0.0", L"",
       L"[AppVersionCheck] Version from ini: 0.0.0.0"},
      {"no program named", "[ExternalAppConfig]\nVersion=1.2.3.4\nType=full\n", whole, L"1.0.0.0",
       L"", false, false, true, L"untouched", L"full",
       L"[AppVersionCheck] Exec path empty, will install new version"},
      {"a malformed file", "[ExternalAppConfig\nExePath\n", whole, L"1.0.0.0", L"", false, false,
       true, L"untouched", L"untouched",
       L"[AppVersionCheck] Parse ini failed, will install new version"},
      {"$VERSION in the program's path",
       "[ExternalAppConfig]\nExePath=$ROOT/opt/Acme/Product A/$VERSION/bin/app\nVersion=1.2.3.4\n",
       whole, L"1.2.3.4", L"", false, false, false, L"1.2.3.4", L"",
       L"[AppVersionCheck] Service Path: $ROOT/opt/Acme/Product A/1.2.3.4/bin/app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    const std::string root = dir.Path() + "/case";
    // Both trees are removed first, since a program, marker or updater file left by the case
    // before would change this one's decision.
    fs::remove_all(root);
    fs::remove_all(Share());
    fs::create_directories(root);
    for (const std::string& file : c.files) {
      fs::create_directories(fs::path(Rooted(file, root)).parent_path());
      WriteFile(Rooted(file, root), "x");
    }
    AppSettings app = App(L"A", {Package(L"simple", PackageType::kSh, L"/l/a.sh")});
    // The bundle's path comes from the application's settings, not from the updater file, so it
    // has to be set before the configuration is built from `app`.
    app.SetupSettings.InstallTypes.Types[0].BundlePath = WideText(Rooted(bundle, root));
    if (c.ini) {
      fs::create_directories(Share() + "/Acme/Updater");
      WriteFile(Share() + "/Acme/Updater/Product A.ini", Rooted(*c.ini, root));
    }
    const ParseConfig config = Config({app});
    // Emptied in each round, so that a required version does not carry over to a case that names
    // none.
    f.options.update_version.value.reset();
    if (!c.required.empty()) f.options.update_version.value = OptionMap{{L"A", c.required}};
    context.Reinstall = c.reinstall;
    context.UpdateBlock = c.blocked ? std::vector<std::wstring>{L"A"} : std::vector<std::wstring>{};
    // The context serves all cases. Once cleared, an empty value after the call means that this
    // call did not fill it.
    context.InstalledVersion.clear();
    context.InstallLocation.clear();
    context.ExecutablePath.clear();
    // A mark is needed because empty is a real result: a file without a type gives an empty type.
    std::wstring installedVersion = L"untouched";
    std::wstring installedType = L"untouched";

    EXPECT_EQ(Check::AppVersion(f.context, context, app, installedVersion, c.available,
                                installedType, config),
              c.install)
        << Dump();
    EXPECT_EQ(installedVersion, c.installedVersion);
    EXPECT_EQ(installedType, c.installedType);
    // The expected line is stored with "$ROOT" in it, so it goes to UTF-8 for the replacement and
    // back to wide text for the log.
    EXPECT_TRUE(Log().Has(L"DEBUG <Check::AppVersion> " + WideText(Rooted(ToUtf8(c.line), root))))
        << Dump();
    EXPECT_TRUE(Log().Has(L"DEBUG <Check::AppVersion> [AppVersionCheck] Updater path: " +
                          WideText(Share()) + L"/Acme/Updater/Product A.ini"));
    // The primary application's context: the installed version once the file was read, the
    // location when it exists, the program only when the application is whole.
    const bool read = c.ini && c.installedType != L"untouched";
    // The case without a program path is told apart by the line it expects, so a change to that
    // log text must be made here as well.
    const bool named = read && c.line.find(L"Exec path") == std::wstring::npos;
    const bool complete = named && c.files == whole;
    // The context gets the version before the program is looked for, the caller's text only after.
    // With the program missing the caller's text is therefore untouched while the context already
    // holds 1.2.3.4.
    EXPECT_EQ(context.InstalledVersion,
              read ? (c.installedVersion == L"untouched" ? L"1.2.3.4" : c.installedVersion) : L"");
    // The location is the part of the program's path in front of "Acme/Product A", with its
    // closing slash. It is expected even when the program itself is missing.
    EXPECT_EQ(context.InstallLocation, named ? root + "/opt/" : "");
    EXPECT_EQ(context.ExecutablePath, complete ? Rooted(program, root) : "");
  }
  f.options.update_version.value.reset();
}

// The second application is checked alone, with a complete installation of its own, so the empty
// context cannot come from a failed check.
TEST_F(InstalledVersionTest, OnlyThePrimaryApplicationFillsTheContext) {
  const std::string root = dir.Path();
  const std::string bin = root + "/opt/Acme/Product B/bin";
  fs::create_directories(bin);
  WriteFile(bin + "/app", "x");
  WriteFile(bin + "/integrity.checked", "x");
  fs::create_directories(Share() + "/Acme/Updater");
  WriteFile(Share() + "/Acme/Updater/Product B.ini",
            "[ExternalAppConfig]\nExePath=" + bin + "/app\nVersion=3.0.0.0\nType=simple\n");
  const ParseConfig config = Config({App(L"A", {}), App(L"B", {})});
  std::wstring installedVersion, installedType;
  // False means nothing to install: the versions are equal, and program and marker are there. No
  // bundle path is configured, and that does not count as a missing bundle.
  EXPECT_FALSE(Check::AppVersion(f.context, context, config.Apps[1], installedVersion, L"3.0.0.0",
                                 installedType, config));
  // The caller's texts are filled for any application; only the shared context is kept for the
  // primary one.
  EXPECT_EQ(installedVersion, L"3.0.0.0");
  EXPECT_EQ(installedType, L"simple");
  EXPECT_EQ(context.InstalledVersion, L"");
  EXPECT_EQ(context.InstallLocation, "");
  EXPECT_EQ(context.ExecutablePath, "");
  EXPECT_TRUE(Log().Has(L"DEBUG <Check::AppVersion> [AppVersionCheck] Bundle Path: null"));
}

// The names are looked for in the program's path to find the location, so characters with a
// meaning in patterns must stand for themselves.
TEST_F(InstalledVersionTest, NamesWithPatternCharactersAreMatchedAsText) {
  struct Case {
    std::wstring manufacturer;
    std::wstring product;
    std::string exe;       // under the private folder
    std::string location;  // "" : the program's path itself
  };
  // When the path does not hold the manufacturer's and product's folders, as with "AxB" for "A.B",
  // the whole program path is the location. When it holds them twice, the first place counts:
  // "/srv/Acme/P/x/Acme/P/app" gives "/srv/".
  const Case cases[] = {
      {L"C++ Tools", L"App (x64) [beta]", "/opt/C++ Tools/App (x64) [beta]/bin/app", "/opt/"},
      {L"A.B", L"P", "/opt/A.B/P/2/app", "/opt/"},
      // "." is no wildcard: "AxB" is another manufacturer's folder.
      {L"A.B", L"P", "/opt/AxB/P/2/app", ""},
      {L"Acme", L"P$1|^", "/srv/Acme/P$1|^/app", "/srv/"},
      {L"Acme", L"P", "/srv/Acme/P/x/Acme/P/app", "/srv/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    Log().Clear();
    AppSettings app = App(L"A", {});
    app.Manufacturer = c.manufacturer;
    app.ProductName = c.product;
    const std::string exe = dir.Path() + c.exe;
    fs::create_directories(fs::path(exe).parent_path());
    WriteFile(exe, "x");
    // Without the marker the check would ask for an installation and leave the executable's path
    // empty.
    WriteFile(fs::path(exe).parent_path() / "integrity.checked", "x");
    const fs::path ini = fs::path(Share()) / ToUtf8(c.manufacturer) / "Updater" /
                         ToUtf8(c.product + L".ini");
    fs::create_directories(ini.parent_path());
    // The second and third cases share one updater file, as their names are equal, so it is
    // written anew in each round with that round's program.
    WriteFile(ini, "[ExternalAppConfig]\nExePath=" + exe + "\nVersion=1.0.0.0\n");
    const ParseConfig config = Config({app});
    // A location from the round before could otherwise pass for this one's.
    context.InstallLocation.clear();
    std::wstring installedVersion, installedType;
    EXPECT_FALSE(Check::AppVersion(f.context, context, app, installedVersion, L"1.0.0.0",
                                   installedType, config))
        << Dump();
    // An empty entry in the table stands for the program's own path, the result when no folder
    // matches.
    const std::string location = c.location.empty() ? exe : dir.Path() + c.location;
    EXPECT_TRUE(Log().Has(L"DEBUG <Check::AppVersion> [AppVersionCheck] Install Path: " +
                          WideText(location)))
        << Dump();
    EXPECT_EQ(context.InstallLocation, location);
    // The program is recorded even when no location could be cut from its path.
    EXPECT_EQ(context.ExecutablePath, exe);
  }
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
