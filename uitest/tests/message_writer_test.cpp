// The JSON texts of the twelve kinds the installer sends, number forms and text escaping, and
// reading each written text back.
#include "uitest/message_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uitest/message_reader.h"
#include "core/text/tests/support/python_oracle.h"
#include "data/serialization/json_object_reader.h"

namespace quor::appcore {
namespace {

namespace m = messages;

template <class Message>
std::string WrittenText(const Message& message) {
  std::string text;
  int calls = 0;
  MessageWriter::Write(message, [&](std::string&& written) {
    text = std::move(written);
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  return text;
}

DecodedTestingMessage ReadWrittenText(const std::string& text) {
  auto root = rpc::JsonParseUtf8(text.data(), text.size(), 0);
  return ReadTestingMessage(*root);
}

TEST(UiTestMessageWriter, WritesEveryInstallerKindExactly) {
  m::WindowInfoResponse window;
  window.Success = true;
  window.Title = "Установка";
  window.AppId = "app";
  window.X = 10;
  window.Y = 20.5f;
  window.Width = 640;
  window.Height = 480;
  window.State = -3;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {WrittenText(m::RequestError{"SerializationError 0 99"}),
       R"({"type_id":0,"data":{"Error":"SerializationError 0 99"}})"},
      {WrittenText(m::GenericResponse{true, ""}), R"({"type_id":6,"data":{"Success":true,"Error":""}})"},
      {WrittenText(m::ScreenShotResponse{"iVBORw0KGgo=", ""}),
       R"({"type_id":7,"data":{"Base64Result":"iVBORw0KGgo=","Error":""}})"},
      {WrittenText(m::WindowListResponse{}), R"({"type_id":9,"data":{"Windows":[]}})"},
      {WrittenText(m::WindowListResponse{{"main", "popup"}}),
       R"({"type_id":9,"data":{"Windows":["main","popup"]}})"},
      {WrittenText(window),
       R"({"type_id":11,"data":{"Success":true,"Title":"Установка","AppId":"app","State":-3,)"
       R"("X":10,"Y":20.5,"Width":640,"Height":480}})"},
      {WrittenText(m::FindElementsResponse{{"a/b"}}), R"({"type_id":14,"data":{"Result":["a/b"]}})"},
      {WrittenText(m::GetElementTextResponse{}), R"({"type_id":16,"data":{"Text":null}})"},
      {WrittenText(m::GetElementTextResponse{""}), R"({"type_id":16,"data":{"Text":""}})"},
      {WrittenText(m::GetElementRectResponse{m::ElementRect{10, 20.5f, 100, 30}}),
       R"({"type_id":18,"data":{"Rect":{"X":10,"Y":20.5,"Width":100,"Height":30}}})"},
      {WrittenText(m::GetElementRectResponse{}), R"({"type_id":18,"data":{"Rect":null}})"},
      {WrittenText(m::GetElementEnabledResponse{false}), R"({"type_id":20,"data":{"Enabled":false}})"},
      {WrittenText(m::GetElementEnabledResponse{}), R"({"type_id":20,"data":{"Enabled":null}})"},
      {WrittenText(m::GetElementIsCheckedResponse{true}),
       R"({"type_id":22,"data":{"IsChecked":true}})"},
      {WrittenText(m::ElementListResponse{{"x", ""}}),
       R"({"type_id":24,"data":{"ElementPaths":["x",""]}})"},
      {WrittenText(m::AppActionResponse{std::string(R"({"a":1})"), ""}),
       R"({"type_id":28,"data":{"Data":"{\"a\":1}","Error":""}})"},
      {WrittenText(m::AppActionResponse{std::nullopt, "unknown action: x"}),
       R"({"type_id":28,"data":{"Data":null,"Error":"unknown action: x"}})"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

TEST(UiTestMessageWriter, WritesRealsWithSevenSignificantDigits) {
  const std::vector<std::pair<float, std::string>> cases = {
      {100.0f, "100"}, {12.5f, "12.5"},       {0.1f, "0.1"},     {0.00001f, "1e-05"},
      {12345678.0f, "1.234568e+07"},          {-2.25f, "-2.25"}, {0.0f, "0"},
  };
  for (const auto& [value, expected] : cases) {
    m::GetElementRectResponse rect{m::ElementRect{value, 0, 0, 0}};
    EXPECT_EQ(WrittenText(rect),
              R"({"type_id":18,"data":{"Rect":{"X":)" + expected + R"(,"Y":0,"Width":0,"Height":0}}})")
        << value;
  }
}

TEST(UiTestMessageWriter, EscapesTextsAsThePlatformWriterDoes) {
  // Cyrillic and the signs beside it stay as they are; other characters become \u escapes;
  // bytes that are not UTF-8 become '?'.
  EXPECT_EQ(WrittenText(m::RequestError{"Ошибка №5 «ё»"}),
            R"({"type_id":0,"data":{"Error":"Ошибка №5 «ё»"}})");
  EXPECT_EQ(WrittenText(m::RequestError{"a\xFF" "b"}), R"({"type_id":0,"data":{"Error":"a?b"}})");
  const std::string escaped = WrittenText(m::RequestError{"\"\\\n\té日"});
  EXPECT_EQ(escaped.find("é"), std::string::npos) << escaped;
  EXPECT_EQ(escaped.find("日"), std::string::npos) << escaped;
  // Python's json module reads the escaped text back to the original characters.
  const std::vector<std::string> decoded = testing_support::RunPython(
      "import json, sys\n"
      "for line in sys.stdin:\n"
      "    print(' '.join(hex(ord(c)) for c in json.loads(line)['data']['Error']))\n",
      {escaped});
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0], "0x22 0x5c 0xa 0x9 0xe9 0x65e5");
}

// Every written kind reads back into the record it came from: writing the read record again
// gives the same text.
TEST(UiTestMessageWriter, EveryWrittenKindReadsBack) {
  m::WindowInfoResponse window{true, "Заголовок", "id", 1.5f, -2, 300, 200.25f, 7};
  const std::vector<std::string> texts = {
      WrittenText(m::RequestError{"ошибка"}),
      WrittenText(m::GenericResponse{true, "e"}),
      WrittenText(m::ScreenShotResponse{"AAAA", "x"}),
      WrittenText(m::WindowListResponse{{"a", "б"}}),
      WrittenText(window),
      WrittenText(m::FindElementsResponse{{"p/q", "r"}}),
      WrittenText(m::GetElementTextResponse{"текст"}),
      WrittenText(m::GetElementTextResponse{}),
      WrittenText(m::GetElementRectResponse{m::ElementRect{1, 2.5f, 3, 1e-5f}}),
      WrittenText(m::GetElementRectResponse{}),
      WrittenText(m::GetElementEnabledResponse{true}),
      WrittenText(m::GetElementIsCheckedResponse{}),
      WrittenText(m::ElementListResponse{{"x"}}),
      WrittenText(m::AppActionResponse{"[1]", ""}),
      WrittenText(m::AppActionResponse{std::nullopt, "bad"}),
  };
  for (const std::string& text : texts) {
    const DecodedTestingMessage read = ReadWrittenText(text);
    ASSERT_NE(read.index(), 0u) << text;
    std::string again;
    std::visit(
        [&](const auto& record) {
          if constexpr (requires { MessageWriter::Write(record, MessageSendCallback()); }) {
            again = WrittenText(record);
          }
        },
        read);
    EXPECT_EQ(again, text);
  }
}

}  // namespace
}  // namespace quor::appcore
