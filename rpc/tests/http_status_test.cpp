// HTTP status values: the conversion from codes, the success test, the status lines and the
// value's printed form.
#include "rpc/http/http_status.h"

#include <set>
#include <string>

#include "core/text/format.h"
#include "gtest/gtest.h"

namespace {

using quor::HttpStatus;

int Value(HttpStatus status) { return static_cast<int>(status); }

TEST(HttpStatus, CodesMapToValues) {
  const struct {
    int code;
    int value;
  } cases[] = {{200, 0},   {299, 0},   {209, 0},  {225, 0},   {201, 201}, {208, 208}, {226, 226},
               {227, 0},   {300, 300}, {304, 9},  {306, 6},   {307, 307}, {400, 10},  {401, 11},
               {402, 402}, {403, 12},  {415, 24}, {416, 416}, {419, 6},   {420, 6},   {427, 6},
               {449, 25},  {500, 26},  {505, 31}, {506, 506}, {512, 6},   {530, 530}, {597, 6},
               {599, 599}, {100, 6},   {600, 6},  {0, 6},     {-200, 6}};
  for (const auto& c : cases) EXPECT_EQ(Value(quor::HttpStatusFromCode(c.code)), c.value) << c.code;
}

TEST(HttpStatus, EveryStatusLineBelongsToItsCode) {
  const auto& lines = quor::detail::HttpStatusLines();
  EXPECT_EQ(lines.size(), 71u);
  std::set<int> codes;
  for (const auto& [status, line] : lines) {
    SCOPED_TRACE(Value(status));
    EXPECT_EQ(quor::HttpStatusFromCode(line.first), status);
    EXPECT_EQ(quor::GetHttpStatusLine(status), line);
    if (Value(status) != 506) {
      EXPECT_EQ(line.second.str().substr(0, 4), std::to_wstring(line.first) + L" ");
    }
    codes.insert(line.first);
  }
  EXPECT_EQ(codes.size(), 71u);
  // Every code from 100 to 599 that keeps a value of its own has a line.
  for (int code = 100; code < 600; ++code) {
    const HttpStatus status = quor::HttpStatusFromCode(code);
    if (status != HttpStatus::kUnknownCode) {
      EXPECT_TRUE(lines.count(status)) << code;
    }
  }
}

TEST(HttpStatus, StatusLines) {
  using Line = quor::HttpStatusLine;
  EXPECT_EQ(quor::GetHttpStatusLine(HttpStatus::kNotModified), Line(304, L"304 Not Modified"));
  EXPECT_EQ(quor::GetHttpStatusLine(HttpStatus::kOk), Line(200, L"200 OK"));
  EXPECT_EQ(quor::GetHttpStatusLine(HttpStatus::kVariantAlsoNegotiates),
            Line(506, L"Variant Also Negotiates"));
  EXPECT_EQ(quor::GetHttpStatusLine(HttpStatus::kImATeapot), Line(418, L"418 I'm a teapot"));
  for (const int value : {6, 7, 1000, -1}) {
    EXPECT_EQ(quor::GetHttpStatusLine(static_cast<HttpStatus>(value)),
              Line(500, L"500 Internal Server Error"))
        << value;
  }
}

TEST(HttpStatus, SuccessValues) {
  for (const int value : {0, 201, 226, 299}) {
    EXPECT_TRUE(quor::IsSuccessStatus(static_cast<HttpStatus>(value))) << value;
  }
  for (const int value : {200, 300, 6, 9, 1, 200, 304, -1}) {
    EXPECT_FALSE(quor::IsSuccessStatus(static_cast<HttpStatus>(value))) << value;
  }
}

TEST(HttpStatus, PrintsAsItsNumber) {
  EXPECT_EQ(quor::Format(L"%1%", HttpStatus::kOk), L"0");
  EXPECT_EQ(quor::Format(L"status %1% (%2%)", HttpStatus::kNotFound, HttpStatus::kCreated),
            L"status 13 (201)");
}

}  // namespace
