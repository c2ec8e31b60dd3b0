// The window model's initial values, the redraw scope and the slides' textures.
#include "installer/pages/window_model.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/events.h"
#include "appcore/graphics/texture.h"

namespace quor::shared::setup::web::installer {
namespace {

using RedrawUiEvent = appcore::Events::System::RedrawUiEvent;

// The model is const, so the test reads only what the constructor left. A changed default has to
// be changed here too, since each expectation spells out its literal.
TEST(WindowModelTest, AFreshModelHoldsTheInitialValues) {
  appcore::EventBus bus;
  const WindowModel model(&bus);
  // No page before the pipeline publishes one: the checking page.
  EXPECT_EQ(model.PageState, PageState::CheckEnvironment);
  // The number is pinned beside the name: reordering the enumerators would keep the check above
  // passing but fail this one.
  EXPECT_EQ(static_cast<int>(model.PageState), 0);
  EXPECT_EQ(model.Mode, 0);
  EXPECT_EQ(model.RunKind, 0);
  EXPECT_EQ(model.LanguageCode, "RU");
  EXPECT_EQ(model.Theme, 2);
  EXPECT_EQ(model.AppKind, AppKind::Wexor);
  EXPECT_EQ(static_cast<int>(model.AppKind), 2);
  // The start is -1, not 0, so code that computes with Progress has to allow for a negative value.
  EXPECT_EQ(model.Progress, -1);
  EXPECT_EQ(model.DownloadedBytes, 0u);
  EXPECT_EQ(model.TotalBytes, 0u);
  EXPECT_EQ(model.ProgressStage, 0);
  EXPECT_EQ(model.NextSlideAt, 50);
  EXPECT_EQ(model.ProxyType, 0);
  EXPECT_EQ(model.ProxyOption, 2);
  EXPECT_EQ(model.PreviousProxyOption, 2);
  EXPECT_EQ(model.ProxyFocusInput, 0);
  EXPECT_EQ(model.InstallTypeLeft, "simple");
  EXPECT_EQ(model.InstallTypeRight, "full");
  EXPECT_EQ(model.ProxyMenuAnchor, std::make_pair(0.0f, 0.0f));
  // Compares addresses: the model refers to the caller's bus. The bus is declared first, so it is
  // destroyed after the model.
  EXPECT_EQ(model.Bus, &bus);

  // The flags that start true, then every other flag false.
  for (bool flag : {model.IsLeftVersionChoosen, model.IsAutoStart, model.IsCreateShortcut,
                    model.CanSelectInstallPath, model.InstallPathValid, model.ShowActionButton,
                    model.ProxyInputsDisabled}) {
    // The list holds copies of the flags, so a failure here does not tell which one was wrong.
    EXPECT_TRUE(flag);
  }
  for (bool flag :
       {model.InstallPathChanged, model.FolderDialogOpen, model.LowSpeed, model.Reinstall,
        model.CancelPopupOpen, model.DrawAutoStart, model.DrawCreateShortcut,
        model.DrawSetupDefender, model.IsSetupDefender, model.DrawReplaceUserInit,
        model.IsReplaceUserInit, model.DrawRestartOS, model.IsRestartOS, model.ProxyInputsLoaded,
        model.ProxyMenuOpenRequest, model.ProxyMenuCloseRequest, model.DangerCloudShown,
        model.LowSpeedCloudShown, model.UiTesting}) {
    EXPECT_FALSE(flag);
  }
  // Pointers avoid copying the strings. The braced list needs a single element type, which is why
  // the wide strings have a loop of their own.
  for (const std::string* text :
       {&model.BrandName, &model.AppName, &model.InstallLocation, &model.InstallDirectory,
        &model.WelcomeTitle, &model.ProxyServer, &model.ProxyPort, &model.ProxyLogin,
        &model.ProxyPassword, &model.InstallPathWarning}) {
    EXPECT_TRUE(text->empty()) << *text;
  }
  for (const std::wstring* url :
       {&model.LicenseAgreement, &model.PersonalData, &model.WhatRead, &model.Download,
        &model.Requirements, &model.ConfigureAntivirus, &model.ChangelogDetailsUrl}) {
    EXPECT_TRUE(url->empty());
  }
  EXPECT_TRUE(model.Languages.empty());
  EXPECT_TRUE(model.FeaturesInfo.empty());
  EXPECT_TRUE(model.Slides.empty());
  EXPECT_FALSE(model.ErrorPage.has_value());
  EXPECT_FALSE(model.Changelog.has_value());
  EXPECT_FALSE(model.LeftVersionInfo.has_value());
  EXPECT_FALSE(model.RightVersionInfo.has_value());
  EXPECT_FALSE(model.Versions.has_value());
}

TEST(WindowModelTest, TheCurrentSlideStartsAtTheEndOfTheEmptyList) {
  appcore::EventBus bus;
  WindowModel model(&bus);
  // Until a slide is chosen the iterator must not be dereferenced; comparing it with end() is the
  // test for that.
  EXPECT_TRUE(model.CurrentSlide == model.Slides.end());
  model.Slides.emplace_back(L"slide1.png", "Title", "Info");
  // Set again after the insertion, because the iterator taken from the empty list does not point
  // at the new slide.
  model.CurrentSlide = model.Slides.begin();
  EXPECT_EQ(model.CurrentSlide->Resource, L"slide1.png");
  EXPECT_EQ(model.CurrentSlide->Title, "Title");
  EXPECT_EQ(model.CurrentSlide->Texture, nullptr);
}

TEST(WindowModelTest, FourFeaturesFitInline) {
  appcore::EventBus bus;
  WindowModel model(&bus);
  for (int i = 0; i < 4; ++i) model.FeaturesInfo.push_back({"icon", "text"});
  // Still inside the model itself: no allocation for the usual four lines.
  const auto* at = reinterpret_cast<const char*>(model.FeaturesInfo.data());
  const auto* begin = reinterpret_cast<const char*>(&model);
  // Storage allocated on the heap would lie outside the model's own bytes, from begin up to but
  // not including begin + sizeof(model).
  EXPECT_TRUE(at >= begin && at < begin + sizeof(model));
}

// Counts the textures alive, to see that a slide's texture goes with the slide.
struct WindowModelTestTexture final : appcore::Texture {
  explicit WindowModelTestTexture(int* alive) : Texture(nullptr, 1, 1, appcore::kPixelFormatRgba),
                                                alive_(alive) {
    ++*alive_;
  }
  // Paired with the increment in the constructor, this keeps the counter equal to the number of
  // live textures.
  ~WindowModelTestTexture() override { --*alive_; }
  bool Update(const appcore::Image*) override { return true; }
  std::unique_ptr<appcore::Image> ReadImage() override { return nullptr; }
  void* GetNativeHandle() override { return this; }
  std::uint32_t GetSurfaceTargetPlatformNativeHandle() override { return 0; }

  // Not owned: the counter must outlive every texture, so the test declares it before the model.
  int* alive_;
};

// The count goes from 2 to 1 when the first slide is erased, then to 0 when the inner block
// destroys the model with the slide that is left.
TEST(WindowModelTest, SlideTexturesGoWithTheirSlidesAndTheModel) {
  int alive = 0;
  appcore::EventBus bus;
  {
    WindowModel model(&bus);
    model.Slides.emplace_back(L"a.png", "A", "");
    model.Slides.emplace_back(L"b.png", "B", "");
    for (Slide& slide : model.Slides) {
      slide.Texture = std::make_unique<WindowModelTestTexture>(&alive);
    }
    EXPECT_EQ(alive, 2);
    model.Slides.erase(model.Slides.begin());
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(model.Slides.front().Title, "B");
  }
  EXPECT_EQ(alive, 0);
}

TEST(WindowModelTest, ARedrawScopeEmitsOnceWhenItEndsAlsoByAnException) {
  appcore::EventBus bus;
  WindowModel model(&bus);
  int redraws = 0;
  // Declared after the bus and the counter, so it is destroyed before both; the handler refers to
  // the counter by reference.
  appcore::ScopedConnections connections(bus);
  appcore::Subscribe<RedrawUiEvent>(connections, [&](const RedrawUiEvent&) { ++redraws; });

  {
    RedrawScope redraw(model);
    model.PageState = PageState::Download;
    // Still 0 after the assignment: the scope emits from its destructor, not when it is created or
    // when a field changes.
    EXPECT_EQ(redraws, 0) << "the redraw comes when the change is complete";
  }
  EXPECT_EQ(redraws, 1);

  // Unwinding destroys the scope before the exception reaches the macro, so the count rises from 1
  // to 2.
  EXPECT_THROW(
      {
        RedrawScope redraw(model);
        model.Progress = 10;
        throw std::runtime_error("handler failed");
      },
      std::runtime_error);
  EXPECT_EQ(redraws, 2);
  // The scope does not roll anything back: a change made before the throw stays in the model and
  // is what the redraw shows.
  EXPECT_EQ(model.Progress, 10);
}

TEST(WindowModelTest, ARedrawScopeWithoutABusDoesNothing) {
  // With a null bus the scope's destructor has nothing to emit on; the test passes by getting past
  // the block without a crash.
  WindowModel model(nullptr);
  { RedrawScope redraw(model); }
  SUCCEED();
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
