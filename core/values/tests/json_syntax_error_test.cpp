// The place of a syntax error, read back from the JSON reader's own error, agrees with Python's
// json module on where a document stops being JSON.
#include "core/values/json_syntax_error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "core/text/encoding.h"
#include "core/values/any_value.h"

namespace quor {
namespace {

// "line column" of Python's JSONDecodeError for the text, read from a file of its own.
std::string PythonJsonPlace(const std::string& text) {
  char name[] = "/tmp/quor-json-place-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return "mkstemp failed";
  ::close(fd);
  std::ofstream(name, std::ios::binary) << text;
  const std::string command =
      std::string(
          "python3 -c 'import json,sys\ntry:\n json.loads(open(sys.argv[1],encoding=\"utf-8\")"
          ".read())\nexcept json.JSONDecodeError as e:\n print(e.lineno, e.colno)' ") +
      name;
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  ::unlink(name);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(JsonSyntaxErrorTest, ThePlaceIsWherePythonFindsIt) {
  const char* const texts[] = {
      "<!DOCTYPE html>\n<html><body>Sign in to the network</body></html>\n",
      "{\"1.1.0.0\": {\"status\": \"active\"},}",
      "{\n  \"1.1.0.0\": {\"status\": \"active\"},\n}\n",
      "[1, 2,]",
      "{\n  \"a\": 1,\n  \"b\" 2\n}",
      "{\"\xd0\xb2\xd0\xb5\xd1\x80\": 1\n\n  x}",
  };
  for (const char* bytes : texts) {
    SCOPED_TRACE(bytes);
    const std::wstring text = FromUtf8(std::string(bytes));
    std::wstring error;
    try {
      AnyValue::FromString(text);
    } catch (const AnyValueBadStringException& e) {
      error = e.Details();
    }
    const std::optional<JsonSyntaxError> place = FindJsonSyntaxError(text, error);
    ASSERT_TRUE(place.has_value()) << ToUtf8(error);
    EXPECT_EQ(std::to_string(place->line) + " " + std::to_string(place->column),
              PythonJsonPlace(bytes));
    EXPECT_FALSE(place->reason.empty());
  }
}

TEST(JsonSyntaxErrorTest, AnErrorOfAnotherFormOrTextNamesNoPlace) {
  EXPECT_FALSE(FindJsonSyntaxError(L"[1,]", L"something else").has_value());
  // The error of another text.
  std::wstring error;
  try {
    AnyValue::FromString(L"[1,]");
  } catch (const AnyValueBadStringException& e) {
    error = e.Details();
  }
  EXPECT_TRUE(FindJsonSyntaxError(L"[1,]", error).has_value());
  EXPECT_FALSE(FindJsonSyntaxError(L"[2,]", error).has_value());
}

}  // namespace
}  // namespace quor
