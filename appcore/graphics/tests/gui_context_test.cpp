// The GUI context's ownership and scaling, the back-end choice and the factory.
#include "appcore/graphics/gui_context.h"

#include <gtest/gtest.h>

#include "appcore/graphics/gui_context_builder.h"
#include "appcore/graphics/gui_context_factory.h"
#include "appcore/graphics/tests/gui_test_parts.h"

namespace quor::appcore {
namespace {

using testing::Journal;
using testing::MakeRecordingContext;

// These tests pin down what a GUI context does with its parts and how a back end is chosen for it.
// The context tests build one from recording parts that share a Journal, act on it, then compare
// the journal's entries and counters. The builder tests follow the path of a choice: the settings
// filter the candidate list, a creator is tried on what is left in order, and the first context it
// yields gets its scale. The factory tests run that path with the null back end. These three
// constants are the whole candidate list, in the order it is expected.
constexpr GUIContextBackend kGlHardware{WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2,
                                        RenderingType::kHardware};
constexpr GUIContextBackend kGlSoftware{WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2,
                                        RenderingType::kSoftware};
constexpr GUIContextBackend kNull{WindowBackendType::kNone, GraphicsBackendType::kNone,
                                  RenderingType::kSoftware};

// The inner scope ends both contexts before the journal is read, and the test's own shared pointer
// keeps the journal alive past them.
TEST(GuiContextTest, DestructionStopsTheTestContextThenReleasesPartsInReverse) {
  auto journal = std::make_shared<Journal>();
  {
    GUIContext context = MakeRecordingContext(journal);
    // The moved-to object dies first, as it was declared last, and then the shell. A shell that
    // still released parts would add entries and break the exact comparison below.
    GUIContext moved(std::move(context));  // the moved-from shell must release nothing
  }
  // The handlers are cleared and the test context is stopped while every part still exists. The
  // window goes last, so no part outlives it.
  EXPECT_EQ(journal->Entries(),
            (std::vector<std::string>{"test.Start", "window.ClearMessageHandlers", "test.Stop",
                                      "~element", "~clipboard", "~renderer", "~platform",
                                      "~interface", "~test", "~fonts", "~device", "~window"}));
}

// An object whose constructor throws never gets its destructor run, so the list has no
// "window.ClearMessageHandlers" and no "test.Stop". The parts must still go in the same reverse
// order.
TEST(GuiContextTest, FailedTestSetupReleasesThePartsAndPassesTheErrorOn) {
  auto journal = std::make_shared<Journal>();
  EXPECT_THROW(MakeRecordingContext(journal, true), std::runtime_error);
  EXPECT_EQ(
      journal->Entries(),
      (std::vector<std::string>{"test.Start", "~element", "~clipboard", "~renderer", "~platform",
                                "~interface", "~test", "~fonts", "~device", "~window"}));
}

TEST(GuiContextTest, WindowScaleReachesPlatformAndFontsOnlyWithConstantScaling) {
  auto journal = std::make_shared<Journal>();
  GUIContext context = MakeRecordingContext(journal);
  context.SetUiScalingMode(0);
  context.SetWindowScale(1.5f);
  context.SetUiScalingMode(7);  // anything but 0 is per monitor
  EXPECT_EQ(context.ScalingMode(), UiScalingMode::kPerMonitor);
  context.SetWindowScale(2.0f);
  EXPECT_EQ(context.UiScale(), 2.0f);
  // Counts the renderer's OnFontsRebuilt calls over the whole sequence: two, although the platform
  // got just one scale.
  EXPECT_EQ(journal->fonts_rebuilt, 2);
  const auto entries = journal->Entries();
  // The journal holds scales as text cut to four characters, so 1.5f must be looked up as "1.50".
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "platform.SetScale 1.50"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "interface.SetFontScale 1.50"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "platform.SetScale 2.00"), 0);
}

// Taking the request also clears it: one SetRequestFlag(1) gives true once and then false. A new
// context starts with no request pending.
TEST(GuiContextTest, RedrawRequestIsTakenOnce) {
  auto journal = std::make_shared<Journal>();
  GUIContext context = MakeRecordingContext(journal);
  EXPECT_FALSE(context.TakeRedrawRequest());
  context.SetRequestFlag(1);
  EXPECT_TRUE(context.TakeRedrawRequest());
  EXPECT_FALSE(context.TakeRedrawRequest());
}

TEST(GuiContextBackendTest, TextFormAndCandidates) {
  EXPECT_EQ(ToString(kNull), L"[window=NONE, graphics=NONE, render=SOFTWARE]");
  // Values outside the enums are cast in on purpose: the text form must print "?" for the unknown
  // member and still print the others.
  EXPECT_EQ(ToString({static_cast<WindowBackendType>(7), GraphicsBackendType::kOpenGl2,
                      RenderingType::kHardware}),
            L"[window=?, graphics=OPENGL_2, render=HARDWARE]");
  EXPECT_EQ(ToString({WindowBackendType::kWinApi, GraphicsBackendType::kGdi,
                      static_cast<RenderingType>(-1)}),
            L"[window=WIN_API, graphics=GDI, render=?]");
  // The order is part of the contract, because the builder tries candidates from the front:
  // hardware before software, the null back end last.
  EXPECT_EQ(GetGuiBackendCandidates(),
            (std::vector<GUIContextBackend>{kGlHardware, kGlSoftware, kNull}));
}

TEST(GuiContextBuilderTest, CandidateFilteringTable) {
  struct Case {
    const char* name;
    // Empty leaves both kinds open; 0 keeps hardware and 1 keeps software.
    std::optional<std::int32_t> rendering;
    // Empty means the null back end is not offered; 0 keeps GLFW and 2 keeps the null window.
    std::optional<std::int32_t> window;
    // A missing count acts like zero: hardware candidates drop out.
    std::optional<std::int64_t> gpus;
    std::vector<GUIContextBackend> expected;
  };
  // The filters add up. With window 2 and four GPUs hardware is allowed, yet only kNull has the
  // forced window. With rendering 0 and no count, software goes because of the forcing and
  // hardware because of the GPUs, so nothing is left.
  const Case cases[] = {
      {"defaults with a GPU", {}, {}, 1, {kGlHardware, kGlSoftware}},
      {"defaults without GPU count", {}, {}, {}, {kGlSoftware}},
      {"zero GPUs", {}, {}, 0, {kGlSoftware}},
      {"forced null window", {}, 2, {}, {kNull}},
      {"forced null window with GPU", {}, 2, 4, {kNull}},
      {"forced hardware without GPU", 0, {}, {}, {}},
      {"forced hardware with GPU", 0, {}, 1, {kGlHardware}},
      {"forced software", 1, {}, 1, {kGlSoftware}},
      {"forced GLFW software", 1, 0, {}, {kGlSoftware}},
      {"forced unknown window", {}, 1, 1, {}},
  };
  for (const Case& c : cases) {
    GuiContextSettings settings;
    settings.forced_rendering_type = c.rendering;
    settings.forced_window_backend_type = c.window;
    settings.gpu_count = c.gpus;
    // Comparing vectors checks order as well as content; the case name tells which row failed.
    EXPECT_EQ(GuiContextBuilder::FilterCandidates(settings, GetGuiBackendCandidates()), c.expected)
        << c.name;
  }
}

TEST(GuiContextBuilderTest, ScaleRoundsToTheNearestQuarter) {
  // 1.3 is 5.2 quarters and goes to 5, which is 1.25. The tie 1.125 is 4.5 quarters and goes up to
  // 5, also 1.25.
  const std::pair<float, float> cases[] = {{1.0f, 1.0f},    {1.3f, 1.25f}, {1.4f, 1.5f},
                                           {1.125f, 1.25f}, {1.1f, 1.0f},  {2.2f, 2.25f},
                                           {0.6f, 0.5f},    {1.75f, 1.75f}};
  for (const auto& [scale, rounded] : cases) {
    // Exact comparison of floats works here because quarters have exact binary forms.
    EXPECT_EQ(GuiContextBuilder::RoundUiScale(scale), rounded) << scale;
  }
}

TEST(GuiContextBuilderTest, FirstBuildableCandidateWinsAndGetsItsScale) {
  struct Case {
    // A fixed scale is used as it is, without rounding, and wins over the window's: 1.1 stays 1.1
    // beside a window scale of 2.0.
    std::optional<float> fixed;
    bool per_monitor;
    float window_scale;
    // Empty with per-monitor scaling: the builder then sets no scale, even if a fixed one is
    // given.
    std::optional<float> expected_scale;
    UiScalingMode expected_mode;
  };
  const Case cases[] = {
      {{}, false, 1.3f, 1.25f, UiScalingMode::kConstant},
      {{}, false, 1.4f, 1.5f, UiScalingMode::kConstant},
      {1.1f, false, 2.0f, 1.1f, UiScalingMode::kConstant},
      {1.1f, true, 2.0f, {}, UiScalingMode::kPerMonitor},
  };
  for (const Case& c : cases) {
    auto journal = std::make_shared<Journal>();
    // Must be set before Create, which gets the scale from the recording window through this
    // journal.
    journal->window_scale = c.window_scale;
    std::vector<GUIContextBackend> tried;
    GuiContextSettings settings;
    // Keeps the hardware candidate in the list; without it only software would be tried and there
    // would be no fallback to see.
    settings.gpu_count = 1;
    settings.fixed_ui_scale = c.fixed;
    settings.per_monitor_scaling = c.per_monitor;
    auto context = GuiContextBuilder::Create(
        settings, GetGuiBackendCandidates(),
        [&](const GuiContextSettings&,
            const GUIContextBackend& backend) -> std::optional<GUIContext> {
          tried.push_back(backend);
          // Refusing hardware forces the step to the next candidate, so `tried` must hold exactly
          // two entries.
          if (backend == kGlHardware) return std::nullopt;
          return MakeRecordingContext(journal);
        });
    // A fatal check, since the lines below dereference the optional.
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(tried, (std::vector<GUIContextBackend>{kGlHardware, kGlSoftware}));
    EXPECT_EQ(context->UiScale(), c.expected_scale);
    EXPECT_EQ(context->ScalingMode(), c.expected_mode);
  }
}

// With hardware forced and no GPU count the filter leaves an empty list, so the creator must not
// be called at all.
TEST(GuiContextBuilderTest, NothingBuildableGivesNoContext) {
  GuiContextSettings settings;
  settings.forced_rendering_type = 0;  // hardware, but no GPU was found
  int calls = 0;
  auto context = GuiContextBuilder::Create(
      settings, GetGuiBackendCandidates(),
      [&](const GuiContextSettings&, const GUIContextBackend&) -> std::optional<GUIContext> {
        ++calls;
        return std::nullopt;
      });
  EXPECT_FALSE(context.has_value());
  EXPECT_EQ(calls, 0);
}

TEST(GuiContextFactoryTest, OnlyTheExactNullBackendBuildsHeadless) {
  GuiContextSettings settings;
  auto context = GUIContextFactory::Create(settings, kNull);
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->Backend(), kNull);
  EXPECT_EQ(context->Root().Name(), "/");
  EXPECT_FALSE(context->Clipboard().SetText("x"));
  EXPECT_EQ(context->Clipboard().GetText(), std::nullopt);
  // The first two entries differ from kNull in one member only, rendering and then window, so a
  // factory that compared fewer members would be caught. The last two differ in all three.
  const GUIContextBackend refused[] = {
      {WindowBackendType::kNone, GraphicsBackendType::kNone, RenderingType::kHardware},
      {WindowBackendType::kGlfw, GraphicsBackendType::kNone, RenderingType::kSoftware},
      {WindowBackendType::kWinApi, GraphicsBackendType::kOpenGl2, RenderingType::kHardware},
      {WindowBackendType::kGlfw, GraphicsBackendType::kDx11, RenderingType::kHardware},
  };
  for (const GUIContextBackend& backend : refused) {
    // A refusal is an empty optional, not an exception, which lets the builder move on.
    EXPECT_FALSE(GUIContextFactory::Create(settings, backend).has_value()) << ToString(backend);
  }
}

// Runs the choice with the builder's default creator: forcing window 2 leaves kNull as the sole
// candidate, and its scale comes out as 1.0.
TEST(GuiContextFactoryTest, ForcedNullWindowBuildsWithScaleOne) {
  GuiContextSettings settings;
  settings.forced_window_backend_type = 2;
  auto context = GuiContextBuilder::Create(settings, GetGuiBackendCandidates());
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->Backend(), kNull);
  EXPECT_EQ(context->UiScale(), 1.0f);
}

}  // namespace
}  // namespace quor::appcore
