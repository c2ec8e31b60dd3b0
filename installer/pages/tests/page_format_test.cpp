// The pages' narrow positional formatting: arguments by position, a template the formatter
// refuses appended as written, and what was in the string before kept.
#include "installer/pages/page_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quor::shared::setup::web::installer::pages {
namespace {

TEST(PageFormatTest, ArgumentsGoToTheirPlaces) {
  std::string out = "> ";
  StrFormat2(out, "%2% и %1%", "Kavro", "Wexor");
  EXPECT_EQ(out, "> Wexor и Kavro");
  out.clear();
  StrFormat3(out, "%1%-%2%-%3%-%1%", "a", "", "c");
  EXPECT_EQ(out, "a--c-a");
  for (const auto& [value, shown] : {std::pair<std::uint16_t, const char*>{0, "более 0 дней"},
                                     {120, "более 120 дней"},
                                     {65535, "более 65535 дней"}}) {
    out.clear();
    StrFormatUShort(out, "более %1% дней", value);
    EXPECT_EQ(out, shown);
  }
}

TEST(PageFormatTest, ATemplateTheFormatterRefusesIsAppendedAsWritten) {
  std::string out = "x";
  StrFormatUShort(out, "100% за %1% дней", 3);
  EXPECT_EQ(out, "x100% за %1% дней");
  out.clear();
  // Arguments are never formatted again.
  StrFormat2(out, "%1%/%2%", "%2%", "%n%s");
  EXPECT_EQ(out, "%2%/%n%s");
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
