// The window controller needs the GUI part of the context and keeps the kind it was made with.
#include "installer/window/window_controller.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "appcore/framework/resource_manager.h"
#include "appcore/graphics/gui_context_null.h"
#include "installer/startup/tests/controller_context_fixture.h"

namespace quor::shared::setup::web::installer {
namespace {

using testing::ControllerContextFixture;

struct NoResources final : appcore::IResourceManager {
  std::span<const unsigned char> GetData(std::wstring_view) override { return {}; }
};

TEST(WindowControllerTest, AContextWithoutAGuiPartIsRefused) {
  ControllerContextFixture f;
  try {
    WindowController controller(&f.context);
    FAIL() << "made a window controller without a window";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("GUI part"), std::string::npos) << e.what();
  }
  EXPECT_THROW(WindowController(nullptr), std::invalid_argument);
}

TEST(WindowControllerTest, KeepsTheKindItWasMadeWith) {
  std::optional<appcore::GUIContext> gui = appcore::GuiContextNull::Create({});
  ASSERT_TRUE(gui);
  NoResources resources;
  ControllerContextFixture f;
  f.context.gui.emplace(ControllerGuiPart{*gui, resources});
  for (const std::int32_t kind : {kWindowedInstall, kWindowedUpdate, kUiTesting}) {
    f.context.kind = kind;
    WindowController controller(&f.context);
    f.context.kind = kNoWindow;
    EXPECT_EQ(controller.Kind(), kind);
  }
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
