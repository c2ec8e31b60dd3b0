// A root run drops the UI-testing options with one WARNING; a user's run keeps them.
#include "installer/startup/ui_testing_options.h"

#include <gtest/gtest.h>

#include "appcore/framework/tests/framework_test_support.h"

namespace quor::shared::setup::web {
namespace {

// Runs the root filter over a table of option combinations and checks its return value, the
// surviving options and the captured log together, a fresh options object per row.
class UiTestingOptionsTest : public appcore::testing::LogCaptureTest {};

TEST_F(UiTestingOptionsTest, ARootRunDropsBothOptionsWithOneWarningAndAUserRunKeepsThem) {
  struct Case {
    const char* name;
    bool root;
    bool gui_test;
    bool app_id;
    // Expected result: true only for a root row with at least one option set.
    bool dropped;
  };
  const Case cases[] = {
      {"root, both", true, true, true, true},
      {"root, only the id", true, false, true, true},
      {"root, neither", true, false, false, false},
      {"user, both", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one log, so an earlier row's warning would otherwise be counted again here.
    Log().Clear();
    ProgramOptions options;
    if (c.gui_test) options.gui_test.value = true;
    if (c.app_id) options.gui_test_app_id.value = L"org.example.app";
    EXPECT_EQ(DropUiTestingForRoot(options, c.root), c.dropped);
    EXPECT_EQ(options.gui_test.value.has_value(), c.gui_test && !c.dropped);
    // For "root, only the id" this is true && !true, so the id must be gone.
    EXPECT_EQ(options.gui_test_app_id.value.has_value(), c.app_id && !c.dropped);
    EXPECT_EQ(Log().Count(L"WARNING <DropUiTestingForRoot> UI testing is not served to a run as "
                          L"root: gui_test and gui_test_app_id are ignored"),
              c.dropped ? 1u : 0u);
  }
}

}  // namespace
}  // namespace quor::shared::setup::web
