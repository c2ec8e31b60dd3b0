// Checks that need every library of the program linked together: a name defined in two
// libraries would make one of them silently use the other's definition.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/config/cached_option.h"
#include "core/config/config.h"
#include "core/text/opt_array.h"

namespace {

using Strings = quor::OptArray<std::wstring>;

TEST(WholeProgram, TextAndConfigurationReadStringArraysEachTheirOwnWay) {
  // The text form: quoted items without brackets.
  EXPECT_EQ(quor::FromString<Strings>(L"\"a\",null,\"\""),
            (Strings{std::wstring(L"a"), std::nullopt, std::wstring()}));
  // The configuration's bracketed form, read through a typed parameter in the same program.
  const std::wstring name = L"Тест.ЦелаяПрограмма.Массив";
  quor::Config::Instance().Set(name, L"[\"a\", null, \"\"]", quor::ConfigLayer::Runtime);
  quor::Value<Strings> list(name, Strings{});
  EXPECT_EQ(*list, (Strings{std::wstring(L"a"), std::nullopt, std::wstring()}));
}

}  // namespace
