// The events between the pipelines and the view that answers them (the window, or the silent
// controller of a run without one). A stage publishes a slot and waits for the signal that
// answers it; the status events report progress and end the run.
//   appcore::Emit(bus, UI::Slot::Fail{context.Error});
//   auto choices = appcore::AwaitEvent<UI::Signal::StartDownload>(stack, bus).params;
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "installer/stages/changelog_entry.h"
#include "installer/stages/error_info.h"
#include "installer/stages/run_params.h"
#include "rpc/http/internet_proxy.h"

namespace quor::shared::setup::web {

namespace UI::Slot {
// The page of the environment check.
struct CheckEnvironment {};
// The current version is installed already; the user may reinstall it.
struct AlreadyInstalled {};
// The system may not be supported; the user may go on.
struct OSSupportMaybe {};
// The install options page; answered by Signal::StartDownload.
struct Welcome {};
struct Download {};
struct Setup {};
struct Finish {};
// The error page, from a copy of the run's error.
struct Fail {
  ErrorInfo error;
};
// The update page: the version on offer and the installed one. Answered by Signal::StartDownload,
// or by Signal::SetLanguage, after which the page is published again.
struct Update {
  std::wstring availableVersion;
  std::wstring installedVersion;
};
// The changes of the versions newer than the installed one, for the update page.
struct SetChangelog {
  Changelog changelog;
};
// Where the update page's "more details" link leads; empty when not configured.
struct SetChangelogDetailsUrl {
  std::wstring url;
};
// The page of the install-log check after a failed installation.
struct Analyze {};
// Advances the slide show of the installation page.
struct NextSlide {};
// The window is driven by a test client: it marks its model for UI testing.
struct UiTesting {};
}  // namespace UI::Slot

namespace UI::Signal {
// Go on from the page of a possibly unsupported system, or reinstall the current version.
struct Welcome {};
// The user's choices; they become the run parameters.
struct StartDownload {
  RunParams params;
};
// The environment check's install location for the window.
struct SetPreferences {
  std::string installLocation;  // the path's bytes
  RunParams params;
};
struct Retry {};
struct Cancel {};
// The finish page's choices, merged into the run parameters.
struct FinishInstall {
  RunParams params;
};
// The proxy the run's downloads go through from now on (an empty URL: none). A windowed install's
// root controller sends the proxy in force each time the user's choice changes it, with the run's
// own HTTP-to-SOCKS5 bridge when that is the proxy: the downloads keep it running while they use
// it, and take a "SOCKS5: " refusal only from it at its word.
struct SetProxySettings {
  communication::InternetProxy proxy;
  std::shared_ptr<void> bridge;
};
// The interface language was changed in the window (which applies it); the update page fetches
// the changelog of that language.
struct SetLanguage {
  std::wstring language;
};
}  // namespace UI::Signal

namespace status {
// Progress of the environment check, in percent.
struct Progress {
  std::int32_t percent = 0;
};
// Progress of the downloads (kind 0) or the installation (kind 1).
struct ProgressStage {
  std::int32_t kind = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
// The user asked for the firewall and protection set-up.
struct SetupDefender {};
// Ends the run: the exit actions do the finishing work and end the application with the code.
struct RequestExit {
  std::int32_t code = 0;
};
}  // namespace status

}  // namespace quor::shared::setup::web
