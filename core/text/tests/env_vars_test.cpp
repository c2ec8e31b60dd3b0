// Environment expansion: variables, word joining, quoting, failures, and no command ever run.
#include "core/text/env_vars.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "gtest/gtest.h"

namespace {

// Returns the error details so that the tests can compare the whole text.
std::wstring Failure(const wchar_t* text) {
  try {
    quor::ExpandEnvVars(text);
  } catch (const quor::Exception& e) {
    return e.Details();
  }
  // An expansion that unexpectedly succeeds gives this text, which matches no expected message and
  // so shows up in the comparison.
  return L"(no exception)";
}

TEST(ExpandEnvVars, VariablesWordsAndQuotes) {
  ::setenv("QUOR_TEST_DIR", "/opt/Данные", 1);
  ::unsetenv("QUOR_TEST_UNSET");
  // Unquoted text is split into words and joined with one blank, so three blanks shrink to one,
  // while quotes or a backslash keep blanks as they are. The braces end the name before the x. An
  // unset variable expands to nothing and is no error.
  const struct {
    const wchar_t* text;
    const wchar_t* expanded;
  } cases[] = {
      {L"$QUOR_TEST_DIR/a", L"/opt/Данные/a"},
      {L"${QUOR_TEST_DIR}x", L"/opt/Данныеx"},
      {L"one   two", L"one two"},
      {L"'one   two'", L"one   two"},
      {L"\"$QUOR_TEST_DIR  b\"", L"/opt/Данные  b"},
      {L"a\\ b", L"a b"},
      {L"x$QUOR_TEST_UNSET", L"x"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(quor::ExpandEnvVars(c.text), c.expanded) << c.text;

  const wchar_t terminated[] = L"$QUOR_TEST_DIR";
  // The largest size means that the length is unknown and the text is read up to its NUL.
  EXPECT_EQ(quor::ExpandEnvVars(quor::StringView(terminated, static_cast<std::size_t>(-1))),
            L"/opt/Данные");
}

TEST(ExpandEnvVars, Failures) {
  // Blanks alone are refused, although the empty string above expands to an empty string.
  EXPECT_EQ(Failure(L"   "),
            L"Unable to perform env vars substitution in string \"   \". Unknown error.");
  EXPECT_EQ(Failure(L"\"open"),
            L"Unable to perform env vars substitution in string \"\"open\". Shell syntax error.");
  EXPECT_EQ(Failure(L"a|b"),
            L"Unable to perform env vars substitution in string \"a|b\". "
            L"A metachar appears in the wrong place.");
  // A lone surrogate has no encoded form, so the text fails in the conversion to bytes.
  EXPECT_THROW(quor::ExpandEnvVars(L"\xD800"), quor::EncodeException);
}

TEST(ExpandEnvVars, CommandsAreNeverRun) {
  // The process id keeps parallel runs from sharing a marker, and removing the file first keeps an
  // old one from failing the test.
  const std::string marker =
      ::testing::TempDir() + "quor_expand_marker_" + std::to_string(::getpid());
  std::remove(marker.c_str());
  // Both spellings of command substitution, and one inside double quotes, where the shell would
  // still run it.
  for (const std::wstring& text :
       {L"$(touch " + quor::FromUtf8(marker) + L")", L"`touch " + quor::FromUtf8(marker) + L"`",
        L"\"$(touch " + quor::FromUtf8(marker) + L")\""}) {
    EXPECT_EQ(Failure(text.c_str()), L"Unable to perform env vars substitution in string \"" +
                                         text + L"\". Command substitution with WRDE_NOCMD.");
  }
  // The error text alone would not prove that nothing ran, so the missing file is checked too.
  EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a command ran";
}

}  // namespace
