// Test support for the pages' reference tests: every case of a table in each of the installer's
// languages, one value-parameterised test a case and language, named "<case>_<language>", and the
// run that compares a page's settled frame with its reference.
//   INSTANTIATE_TEST_SUITE_P(Pages, NoticePagesWindowTest,
//                            ::testing::ValuesIn(PageLanguageParams(kNoticeScreenCases)),
//                            PageLanguageName<NoticeScreenCase>);  // "finish_ru", "finish_en", ...
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/window_checks.h"

namespace quor::testing {

// The folder of the pages' reference pictures.
inline const std::string kPageReferences = QUOR_PAGES_REFERENCES;

// The languages the pages are checked in.
inline constexpr const char* kPageLanguages[] = {"ru", "en", "kk"};

template <class Case>
struct PageLanguageParam {
  const Case* page;
  const char* lang;
};

// Every case in every language, case by case.
template <class Case, std::size_t N>
std::vector<PageLanguageParam<Case>> PageLanguageParams(const Case (&cases)[N]) {
  std::vector<PageLanguageParam<Case>> params;
  for (const Case& page : cases) {
    for (const char* lang : kPageLanguages) params.push_back({&page, lang});
  }
  return params;
}

// The case's `name`, an underscore and the language.
template <class Case>
std::string PageLanguageName(const ::testing::TestParamInfo<PageLanguageParam<Case>>& info) {
  return std::string(info.param.page->name) + "_" + info.param.lang;
}

// A failing case shows the same name: "GetParam() = finish_ru".
template <class Case>
void PrintTo(const PageLanguageParam<Case>& param, std::ostream* out) {
  *out << param.page->name << "_" << param.lang;
}

// Runs the installer with the options, asks for frames until one draws the marker (an element
// only that page draws), then for three more, and compares the last with the reference; every
// text of it must lie whole inside its box (TextsWithInkOutside), over no other text, and 8 px
// from every other block's text (TextsCloserThan). The
// pages settle in those frames: measured blocks take their size one frame after the first, a
// slide's picture is made on the frame that first draws it, pictures load.
inline void ExpectPageMatchesReference(const std::vector<std::string>& options, const char* marker,
                                       const std::string& reference) {
  InstallerWindowRun run(options);
  ASSERT_TRUE(run.Started()) << run.Failure();
  ASSERT_TRUE(run.WaitUntilViewable()) << run.Failure();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  } while (run.ElementsJson().find(marker) == std::string::npos &&
           std::chrono::steady_clock::now() < give_up);
  ASSERT_NE(run.ElementsJson().find(marker), std::string::npos) << run.Failure();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run.RequestFrame()) << run.Failure();
  EXPECT_TRUE(appcore::test::MatchesReference(run.FramePath(), reference));
  // Every text of the window drawn whole inside its box, and over no other text.
  const std::vector<DrawnText> texts = DrawnTexts(run, "/Installer/");
  EXPECT_FALSE(texts.empty()) << run.ElementsJson();
  EXPECT_EQ(TextsWithInkOutside(texts), "") << reference;
  EXPECT_EQ(OverlappingTexts(texts), "") << reference;
  EXPECT_EQ(TextsCloserThan(texts, kBlockTextGap), "") << reference;
}

}  // namespace quor::testing
