// What a changelog holds: the changes of each version, by version. The window shows them; the
// changelog stage reads them from the update server.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "appcore/deploy/application_version.h"

namespace quor::shared::setup::web {

// The changes of one version, UTF-8.
struct ChangelogEntry {
  std::vector<std::string> added;
  std::vector<std::string> changed;
  std::vector<std::string> removed;

  friend bool operator==(const ChangelogEntry&, const ChangelogEntry&) = default;
};
using Changelog = std::map<appcore::ApplicationVersion, ChangelogEntry>;

}  // namespace quor::shared::setup::web
