// Reading received texts into records: the accepted and refused forms of the envelope and of each
// field kind, action chains, lone surrogate escapes, and random bytes through the reading entry.
#include "uitest/message_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "uitest/testing_message_receiver.h"
#include "core/runtime/rpc_exception.h"
#include "core/text/hex.h"
#include "core/text/tests/support/python_oracle.h"
#include "data/serialization/json_object_reader.h"

namespace quor::appcore {
namespace {

namespace m = messages;
using Type = SerializationErrorType;

// Parses with the general JSON reader and applies no surrogate replacement, so a text that is no
// JSON throws out of the calling test instead of giving an error value. Tests of broken JSON go
// through ParseErrorCatchingDataProcessor::Read instead.
DecodedTestingMessage ReadText(const std::string& text) {
  auto root = rpc::JsonParseUtf8(text.data(), text.size(), 0);
  return ReadTestingMessage(*root);
}

// Returns a copy of the record when the message holds that kind. Otherwise it adds a non-fatal
// failure and returns a default record, because googletest's fatal assertions need a function
// returning void. The test then runs on, so one wrong kind can also show up as failed field checks
// in the caller.
template <class Record>
Record ReadAs(const std::string& text) {
  // The message needs a name of its own: get_if returns a pointer into it, which must stay valid
  // until the record is copied out.
  const DecodedTestingMessage message = ReadText(text);
  const Record* record = std::get_if<Record>(&message);
  if (record == nullptr) {
    ADD_FAILURE() << text << " was not read as the expected kind (alternative " << message.index()
                  << ")";
    return Record{};
  }
  return *record;
}

// An empty result means the text was read as some record. Callers therefore assert has_value()
// before they dereference, which also catches a bad text that was accepted.
std::optional<SerializationError> ErrorOf(const std::string& text) {
  const DecodedTestingMessage message = ReadText(text);
  if (const auto* error = std::get_if<SerializationError>(&message)) return *error;
  return std::nullopt;
}

// The argument is pasted in as raw JSON, unquoted and unchecked, so it can be any value: "[]"
// gives {"type_id":26,"data":{"Actions":[]}}, and "5" puts a number where the list belongs.
std::string Chains(const std::string& actions) {
  return R"({"type_id":26,"data":{"Actions":)" + actions + "}}";
}

// Three outcomes are told apart by the error's index. Without a usable id it is kUnreadableTypeId;
// an id that names no kind is UnknownTypeId with that id; a known id with bad data is
// InvalidMessage with that id. The id is judged first: {"type_id":"x"} lacks data too, yet reports
// the id.
TEST(UiTestMessageReader, RefusesBadEnvelopes) {
  struct Case {
    std::string text;
    SerializationError error;
  };
  // A known id with no data key is refused even for kind 8, which is read when data is {}. Null is
  // refused for a flag and for a list, though a string field takes it as empty. X in kinds 11 and
  // 12 must be a JSON number, while State may also be a whole number in a string.
  const std::vector<Case> cases = {
      {R"({"type_id":1.0,"data":{}})", {Type::InvalidMessage, kUnreadableTypeId}},
      {R"({"type_id":-1,"data":{}})", {Type::InvalidMessage, kUnreadableTypeId}},
      {R"({"type_id":true,"data":{}})", {Type::InvalidMessage, kUnreadableTypeId}},
      {R"({"type_id":"abc","data":{}})", {Type::InvalidMessage, kUnreadableTypeId}},
      {R"({"type_id":"x"})", {Type::InvalidMessage, kUnreadableTypeId}},
      {R"({"data":{}})", {Type::InvalidMessage, kUnreadableTypeId}},
      {R"([1,2])", {Type::InvalidMessage, kUnreadableTypeId}},
      {R"("text")", {Type::InvalidMessage, kUnreadableTypeId}},
      {R"({"type_id":29,"data":{}})", {Type::UnknownTypeId, 29}},
      {R"({"type_id":99,"data":{}})", {Type::UnknownTypeId, 99}},
      {R"({"type_id":4294967295,"data":{}})", {Type::UnknownTypeId, 4294967295u}},
      {R"({"type_id":8})", {Type::InvalidMessage, 8}},
      {R"({"type_id":2})", {Type::InvalidMessage, 2}},
      {R"({"type_id":6,"data":{"Success":5}})", {Type::InvalidMessage, 6}},
      {R"({"type_id":6,"data":{"Success":null}})", {Type::InvalidMessage, 6}},
      {R"({"type_id":1,"data":{"ElementPath":5}})", {Type::InvalidMessage, 1}},
      {R"({"type_id":9,"data":{"Windows":null}})", {Type::InvalidMessage, 9}},
      {R"({"type_id":9,"data":{"Windows":"a"}})", {Type::InvalidMessage, 9}},
      {R"({"type_id":11,"data":{"X":"5"}})", {Type::InvalidMessage, 11}},
      {R"({"type_id":12,"data":{"Window":"w","X":"5"}})", {Type::InvalidMessage, 12}},
      {R"({"type_id":12,"data":{"State":1.5}})", {Type::InvalidMessage, 12}},
      {R"({"type_id":20,"data":{"Enabled":{}}})", {Type::InvalidMessage, 20}},
  };
  for (const Case& c : cases) {
    const auto error = ErrorOf(c.text);
    // Fatal, since the next line dereferences the error; the first text wrongly accepted ends the
    // test.
    ASSERT_TRUE(error.has_value()) << c.text;
    // The printed index is 0 both for an index of 0 and for an absent one.
    EXPECT_EQ(*error, c.error) << c.text << " index " << error->index.value_or(0);
  }
}

// Data that is present but no object counts as an object without keys, so fields take their
// defaults. That differs from a missing data key, which refuses the message.
TEST(UiTestMessageReader, ReadsTheTypeIdAndDataForms) {
  // A string type id, extra keys, data that is null or no object.
  EXPECT_EQ(ReadAs<m::ClickRequest>(R"({"type_id":"1","data":{"ElementPath":"a"}})").ElementPath, "a");
  // The id stands after the data here, so reading may not depend on key order.
  EXPECT_EQ(ReadAs<m::ClickRequest>(R"({"id":7,"data":{"ElementPath":"c"},"type_id":1})").ElementPath,
            "c");
  EXPECT_EQ(ReadAs<m::ClickRequest>(R"({"type_id":1,"data":{}})").ElementPath, "");
  EXPECT_EQ(ReadAs<m::ClickRequest>(R"({"type_id":1,"data":null})").ElementPath, "");
  EXPECT_EQ(ReadAs<m::ClickRequest>(R"({"type_id":1,"data":[1]})").ElementPath, "");
  // Key names are case-sensitive: elementPath is just an unknown key, and the field stays empty as
  // if nothing had been sent.
  EXPECT_EQ(ReadAs<m::ClickRequest>(R"({"type_id":1,"data":{"elementPath":"x"}})").ElementPath, "");
  // The first of two equal keys counts.
  EXPECT_EQ(ReadAs<m::ClickRequest>(R"({"type_id":1,"data":{"ElementPath":"1","ElementPath":"2"}})")
                .ElementPath,
            "1");
  EXPECT_EQ(ReadAs<m::ClickRequest>(R"({"type_id":1,"data":{"ElementPath":null}})").ElementPath, "");
  // The result is dropped because the kind is all there is to check; ReadAs reports a mismatch
  // itself.
  ReadAs<m::WindowListRequest>(R"({"type_id":8,"data":{}})");
  ReadAs<m::KillRequest>(R"({"type_id":25,"data":{"x":1}})");
  // Id 0 is a real kind, so zero cannot serve as a mark for "no id".
  EXPECT_EQ(ReadAs<m::RequestError>(R"({"type_id":0,"data":{"Error":"x"}})").Error, "x");
  // Escapes are resolved (a surrogate pair is one character); Cyrillic arrives as UTF-8.
  EXPECT_EQ(ReadAs<m::InputValueRequest>(R"({"type_id":2,"data":{"Value":"a\ud83d\ude00\u00e9"}})")
                .Value,
            "a\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(ReadAs<m::InputValueRequest>(R"({"type_id":2,"data":{"ElementPath":"Путь"}})").ElementPath,
            "Путь");
}

// Every number is checked in its full width before it is narrowed: a number that only its low
// 32 bits would make acceptable refuses the message.
TEST(UiTestMessageReader, NumbersAreCheckedBeforeTheyAreNarrowed) {
  struct Case {
    std::string text;
    SerializationError error;
  };
  // Wraps one item in one chain, so that the number in the item is the sole fault. For "pause" and
  // {"duration":1} the list is [{"Type":"pause","Actions":[{"duration":1}]}].
  const auto chain = [](const std::string& type, const std::string& item) {
    return Chains(R"([{"Type":")" + type + R"(","Actions":[)" + item + "]}]");
  };
  // 4294967296 is 2^32, so most of these numbers keep a plausible value in their low 32 bits:
  // 4294967297 would become id 1, a click request; button 4294967298 would become 2; x 4294967306
  // would become 10; duration 4294967396 would become 100. State 2147483648 is one above the
  // largest int. The reported index must be the full id, up to 2^64-1, not its narrowed form.
  const std::vector<Case> cases = {
      {R"({"type_id":4294967297,"data":{"ElementPath":"b"}})", {Type::UnknownTypeId, 4294967297u}},
      {R"({"type_id":"4294967297","data":{}})", {Type::UnknownTypeId, 4294967297u}},
      {R"({"type_id":4294967296,"data":{}})", {Type::UnknownTypeId, 4294967296u}},
      {R"({"type_id":18446744073709551615,"data":{}})",
       {Type::UnknownTypeId, 18446744073709551615u}},
      {R"({"type_id":11,"data":{"State":4294967299}})", {Type::InvalidMessage, 11}},
      {R"({"type_id":11,"data":{"State":2147483648}})", {Type::InvalidMessage, 11}},
      {R"({"type_id":11,"data":{"State":-2147483649}})", {Type::InvalidMessage, 11}},
      {R"({"type_id":12,"data":{"Window":"w","State":"4294967298"}})", {Type::InvalidMessage, 12}},
      {chain("pointer", R"({"type":"pointerDown","button":4294967296})"), {Type::InvalidMessage, 26}},
      {chain("pointer", R"({"type":"pointerUp","button":4294967298})"), {Type::InvalidMessage, 26}},
      {chain("pointer", R"({"type":"pointerMove","origin":"pointer","x":4294967306,"y":0,"duration":1})"),
       {Type::InvalidMessage, 26}},
      {chain("pointer", R"({"type":"pointerMove","origin":"pointer","x":0,"y":-4294967297,"duration":1})"),
       {Type::InvalidMessage, 26}},
      {chain("pointer", R"({"type":"pause","duration":4294967396})"), {Type::InvalidMessage, 26}},
      {chain("key", R"({"type":"pause","duration":"4294967496"})"), {Type::InvalidMessage, 26}},
      {chain("pause", R"({"duration":4294967546})"), {Type::InvalidMessage, 26}},
  };
  for (const Case& c : cases) {
    const auto error = ErrorOf(c.text);
    ASSERT_TRUE(error.has_value()) << c.text;
    EXPECT_EQ(*error, c.error) << c.text << " index " << error->index.value_or(0);
  }
}

// A flag may come as the string "true" or "false", and an absent flag is false; null or a number
// in its place is refused, as the envelope test shows.
TEST(UiTestMessageReader, ReadsFlagsNumbersListsAndOptionalValues) {
  EXPECT_FALSE(ReadAs<m::GenericResponse>(R"({"type_id":6,"data":{"Success":"false"}})").Success);
  EXPECT_TRUE(ReadAs<m::GenericResponse>(R"({"type_id":6,"data":{"Success":"true"}})").Success);
  EXPECT_FALSE(ReadAs<m::GenericResponse>(R"({"type_id":6,"data":{}})").Success);

  // One message mixes the forms: null and missing both leave an optional number unset, a whole
  // number fills a float, and State is taken from a string.
  const auto move = ReadAs<m::WindowMoveRequest>(
      R"({"type_id":12,"data":{"Window":"w","X":null,"Y":3,"State":"-2"}})");
  EXPECT_EQ(move.Window, "w");
  EXPECT_FALSE(move.X.has_value());
  EXPECT_EQ(move.Y, 3.0f);
  EXPECT_FALSE(move.Width.has_value());
  EXPECT_FALSE(move.Height.has_value());
  EXPECT_EQ(move.State, -2);
  EXPECT_FALSE(ReadAs<m::WindowMoveRequest>(R"({"type_id":12,"data":{}})").X.has_value());

  const auto window = ReadAs<m::WindowInfoResponse>(R"({"type_id":11,"data":{}})");
  EXPECT_FALSE(window.Success);
  EXPECT_TRUE(window.Title.empty() && window.AppId.empty());
  EXPECT_EQ(window.State, 0);
  EXPECT_EQ(window.Width, 0.0f);
  // The ends of the 32-bit range.
  EXPECT_EQ(ReadAs<m::WindowInfoResponse>(R"({"type_id":11,"data":{"State":2147483647}})").State,
            2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so -2147483648 would not be
  // an int constant.
  EXPECT_EQ(ReadAs<m::WindowInfoResponse>(R"({"type_id":11,"data":{"State":"-2147483648"}})").State,
            -2147483647 - 1);

  // An empty object is a present rect with zero sides, whereas null or a missing key means no rect
  // at all. Code that merges the two would lose that difference.
  const auto rect = ReadAs<m::GetElementRectResponse>(R"({"type_id":18,"data":{"Rect":{}}})");
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(rect.Rect.has_value());
  EXPECT_EQ(rect.Rect->X + rect.Rect->Y + rect.Rect->Width + rect.Rect->Height, 0.0f);
  EXPECT_FALSE(ReadAs<m::GetElementRectResponse>(R"({"type_id":18,"data":{"Rect":null}})").Rect);
  EXPECT_FALSE(ReadAs<m::GetElementRectResponse>(R"({"type_id":18,"data":{}})").Rect);
  // Members of a rect may be left out one by one; the ones given are still taken.
  EXPECT_EQ(ReadAs<m::GetElementRectResponse>(R"({"type_id":18,"data":{"Rect":{"Width":7}}})").Rect->Width,
            7.0f);

  // A list may come as an object: its member values in document order; a null item is empty.
  EXPECT_EQ(ReadAs<m::WindowListResponse>(R"({"type_id":9,"data":{"Windows":{"b":"x","a":null}}})")
                .Windows,
            (std::vector<std::string>{"x", ""}));
  // Params is a string that happens to hold JSON. It is handed on as text, so the braces must come
  // back unchanged.
  EXPECT_EQ(ReadAs<m::AppActionRequest>(R"({"type_id":27,"data":{"Name":"app_id","Params":"{}"}})").Params,
            "{}");
  EXPECT_FALSE(ReadAs<m::AppActionResponse>(R"({"type_id":28,"data":{"Data":null}})").Data);
  EXPECT_EQ(ReadAs<m::GetElementTextResponse>(R"({"type_id":16,"data":{"Text":"t"}})").Text, "t");
  EXPECT_EQ(ReadAs<m::GetElementIsCheckedResponse>(R"({"type_id":22,"data":{"IsChecked":"true"}})").IsChecked,
            true);
}

// One request holds four chains so that their order and their differing item forms are checked
// together. Items of pointer and key chains name their own type; items of a pause chain carry just
// a duration. The wheel chain has a Type that is not one of these three, so its Actions are not
// looked at: even 5 is accepted.
TEST(UiTestMessageReader, ReadsActionChains) {
  const auto request = ReadAs<m::ActionChainsRequest>(Chains(
      R"([{"Type":"pointer","Actions":[{"type":"pointerMove","origin":"pointer","x":15,"y":0,"duration":100},)"
      R"({"type":"pointerDown","button":0},{"type":"pause","duration":50},{"type":"pointerUp","button":1},)"
      R"({"type":"pointerUp","button":2}]},)"
      R"({"Type":"key","Actions":[{"type":"pause","duration":200},{"type":"keyDown","value":"ab"},)"
      R"({"type":"keyUp","value":"я"}]},)"
      R"({"Type":"pause","Actions":[{"duration":250}]},)"
      R"({"Type":"wheel","Actions":5}])"));
  // The size checks are fatal because the lines after them index into the lists.
  ASSERT_EQ(request.Actions.size(), 4u);
  const auto& pointer = request.Actions[0].actions;
  ASSERT_EQ(pointer.size(), 5u);
  const auto& move = std::get<PointerInputAction>(pointer[0]);
  EXPECT_EQ(move.type, PointerInputAction::PointerMove);
  EXPECT_EQ(move.origin, "pointer");
  EXPECT_EQ(move.x, 15);
  EXPECT_EQ(move.duration, 100);
  EXPECT_EQ(std::get<PointerInputAction>(pointer[1]).type, PointerInputAction::PointerDown);
  EXPECT_EQ(std::get<PointerInputAction>(pointer[1]).button, 0);
  EXPECT_EQ(std::get<PointerInputAction>(pointer[2]).type, PointerInputAction::Pause);
  EXPECT_EQ(std::get<PointerInputAction>(pointer[2]).duration, 50);
  // The wire's middle and secondary buttons are the toolkit's 2 and 1.
  EXPECT_EQ(std::get<PointerInputAction>(pointer[3]).button, 2);
  EXPECT_EQ(std::get<PointerInputAction>(pointer[4]).button, 1);
  EXPECT_EQ(std::get<PointerInputAction>(pointer[4]).type, PointerInputAction::PointerUp);
  const auto& keys = request.Actions[1].actions;
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(std::get<KeyInputAction>(keys[0]).type, KeyInputAction::Pause);
  EXPECT_EQ(std::get<KeyInputAction>(keys[0]).duration, 200);
  EXPECT_EQ(std::get<KeyInputAction>(keys[1]).type, KeyInputAction::KeyDown);
  // A key value longer than one character is cut to its first: "ab" gives 'a'.
  EXPECT_EQ(std::get<KeyInputAction>(keys[1]).value, 'a');
  // The first character is a code point, not a byte: "я" is two bytes in UTF-8 (D1 8F) and must
  // arrive as 0x44F.
  EXPECT_EQ(std::get<KeyInputAction>(keys[2]).value, 0x44F);
  ASSERT_EQ(request.Actions[2].actions.size(), 1u);
  EXPECT_EQ(std::get<PauseAction>(request.Actions[2].actions[0]).duration, 250);
  // The unknown chain keeps its place with an empty list, so the positions of the chains match the
  // request.
  EXPECT_TRUE(request.Actions[3].actions.empty());

  // A request without Actions is valid and empty. A pointer chain without Actions is a fault, as
  // the next test shows.
  EXPECT_TRUE(ReadAs<m::ActionChainsRequest>(R"({"type_id":26,"data":{}})").Actions.empty());
  EXPECT_TRUE(ReadAs<m::ActionChainsRequest>(Chains("[]")).Actions.empty());
}

// Adds nothing to the log-capturing fixture but a suite name; tests that read log lines reach them
// through Log().
class UiTestChainFaults : public testing::LogCaptureTest {};

// One bad item drops the good ones too: in the pause chain, {"duration":250} is fine but the {}
// after it refuses the request. The error is the same for every case, InvalidMessage with index
// 26, so the trace is what shows which check failed.
TEST_F(UiTestChainFaults, AnyFaultRefusesTheWholeRequest) {
  struct Case {
    std::string actions;
    std::wstring debug;  // the DEBUG trace, when the fault has one
  };
  // Item types are case-sensitive, hence PointerMove is refused. The trace names KeyInputAction
  // for pointer items as well. An empty debug text means the trace is left unchecked, not that
  // nothing was logged.
  const std::vector<Case> cases = {
      {R"([{"Type":"pointer"}])", L"Unable to read object: Actions"},
      {R"([{"Actions":[]}])", L"Unable to read object: Type"},
      {R"([{"Type":"pointer","Actions":[{"type":"pointerUp"}]}])", L"Unable to read object: button"},
      {R"([{"Type":"pointer","Actions":[{"type":"pointerDown","button":3}]}])", L""},
      {R"([{"Type":"pointer","Actions":[{"type":"pointerMove","origin":"pointer","x":10,"y":-5}]}])",
       L"Unable to read object: duration"},
      {R"([{"Type":"pointer","Actions":[{"type":"PointerMove","origin":"pointer","x":1,"y":1,"duration":1}]}])",
       L"Wrong type in KeyInputAction: PointerMove"},
      {R"([{"Type":"key","Actions":[{"type":"keyDown","value":""}]}])", L""},
      {R"([{"Type":"key","Actions":[{"type":"keyDown"}]}])", L"Unable to read object: value"},
      {R"([{"Type":"key","Actions":[{"type":"press","value":"a"}]}])",
       L"Wrong type in KeyInputAction: press"},
      {R"([{"Type":"pause","Actions":[{"duration":250},{}]}])", L"Unable to read object: duration"},
      {R"([{"Type":"pointer","Actions":{"a":{"type":"pointerDown","button":-1}}}])", L""},
      {R"([{"Type":"key","Actions":[]},{"Type":"pause","Actions":[]},{"Type":"pointer","Actions":7}])",
       L""},
      {R"(5)", L""},
  };
  for (const Case& c : cases) {
    // Several cases expect the same trace, such as the one for duration. Searching from this count
    // on keeps a line logged by an earlier case from satisfying a later one.
    const std::size_t logged_before = Log().Lines().size();
    const auto error = ErrorOf(Chains(c.actions));
    ASSERT_TRUE(error.has_value()) << c.actions;
    EXPECT_EQ(*error, (SerializationError{Type::InvalidMessage, 26})) << c.actions;
    if (!c.debug.empty()) {
      bool traced = false;
      const auto lines = Log().Lines();
      for (std::size_t i = logged_before; i < lines.size(); ++i) {
        // A substring match, so the logged line may hold more text around the trace.
        traced = traced || lines[i].text.find(c.debug) != std::wstring::npos;
      }
      EXPECT_TRUE(traced) << c.actions;
    }
  }
}

TEST(UiTestLoneSurrogates, EscapesOfLoneSurrogatesBecomeQuestionMarks) {
  struct Case {
    std::string json;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"("a\ud800b")", R"("a?b")"},
      {R"("\uDBFF")", R"("?")"},
      {R"("\udc00x")", R"("?x")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},         // a pair stays
      {R"("\ud800\ud800\udc00")", R"("?\ud800\udc00")"},  // the second high one pairs
      {R"("\ude00\ud83d")", R"("??")"},                   // the wrong order pairs nothing
      {R"("\ud800\u0041")", R"("?\u0041")"},
      {R"("\\ud800")", R"("\\ud800")"},  // an escaped backslash, then text
      {R"("\\\ud800")", R"("\\?")"},
      {R"("\"\ud800")", R"("\"?")"},
      {R"({"\ud800":["\udfff",1]})", R"({"?":["?",1]})"},        // keys and nested strings too
      {R"("\ud80" "\uzzzz" "\u")", R"("\ud80" "\uzzzz" "\u")"},  // no escape: left to the parser
      {R"(\ud800 "x")", R"(\ud800 "x")"},  // outside strings: left to the parser
      {R"("\ud800)", R"("?)"},
      {R"("\)", R"("\)"},
      {"\"\xD0\x9F\\ud800\"", "\"\xD0\x9F?\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceLoneSurrogateEscapes(c.json), c.expected) << c.json;
}

// python3's json takes lone surrogates into its strings: with each of them made "?", its reading of
// the original must equal its reading of the replaced text.
TEST(UiTestLoneSurrogates, PythonReadsTheReplacedTextAsTheOriginalWithQuestionMarks) {
  const std::vector<std::string> texts = {
      R"({"type_id":1,"data":{"ElementPath":"a\ud800b"}})",
      R"(["\ud800\ud800\udc00","\udc00\ud800","\ud83d\ude00\ud83d","\\\\\ud800\\"])",
      R"({"\udbff\udfff":"\u00e9\ud800\u00e9","k\udc01":[{"x":"\\u\ud801"}]})",
      R"(["\"\udead\"","\/\ud800\b\f\n\r\t","plain"])",
  };
  // Each line carries the original and the replaced text in hex, so that quotes, spaces and
  // backslashes cannot disturb the split on the Python side.
  std::vector<std::string> lines;
  for (const std::string& text : texts) {
    lines.push_back(LowerHex(text) + " " + LowerHex(ReplaceLoneSurrogateEscapes(text)));
  }
  // Python joins a proper pair into one character above FFFF, so fix() changes just the lone
  // halves. It runs on the original alone; the replaced text must already match without it.
  // json.dumps escapes tabs and non-ASCII characters, so the tab between the two results is
  // unambiguous.
  const std::vector<std::string> read = testing_support::RunPython(
      "import json,sys\n"
      "def fix(v):\n"
      "  if isinstance(v,str): return ''.join('?' if 0xD800<=ord(c)<=0xDFFF else c for c in v)\n"
      "  if isinstance(v,list): return [fix(x) for x in v]\n"
      "  if isinstance(v,dict): return {fix(k):fix(x) for k,x in v.items()}\n"
      "  return v\n"
      "for line in sys.stdin:\n"
      "  a,b=line.split()\n"
      "  want=json.dumps(fix(json.loads(bytes.fromhex(a).decode())))\n"
      "  got=json.dumps(json.loads(bytes.fromhex(b).decode()))\n"
      "  print(want+'\\t'+got)\n",
      lines);
  // One output line per text is required before the loop pairs them by index.
  ASSERT_EQ(read.size(), texts.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const std::size_t tab = read[i].find('\t');
    ASSERT_NE(tab, std::string::npos) << read[i];
    // The part before the tab is the expected reading, the part after it the reading of the
    // replaced text.
    EXPECT_EQ(read[i].substr(tab + 1), read[i].substr(0, tab)) << texts[i];
  }
}

// The driver's element path with a lone surrogate reaches its subscriber as "a?b"; the general
// JSON reader still refuses the same text.
TEST(UiTestLoneSurrogates, TheReadingEntryTakesALoneSurrogateAsAQuestionMark) {
  const std::string text = R"({"type_id":1,"data":{"ElementPath":"a\ud800b"}})";
  try {
    rpc::JsonParseUtf8(text.data(), text.size(), 0);
    ADD_FAILURE() << "the general reader took a lone surrogate";
  } catch (const rpc::ParseError& error) {
    // Checking the wording proves that the surrogate caused the refusal, not some other flaw in
    // the text.
    EXPECT_NE(error.Details().find(L"The surrogate pair in string is invalid"), std::wstring::npos);
  }

  // Declared before the connections, so that it is destroyed after them. The vectors are checked
  // straight after Read returns, which relies on the handlers having run by then.
  EventBus bus;
  ScopedConnections connections(bus);
  std::vector<std::string> paths;
  std::vector<SerializationError> errors;
  Subscribe<m::ClickRequest>(
      connections, [&](const m::ClickRequest& click) { paths.push_back(click.ElementPath); });
  Subscribe<TestingProtocolError<SerializationError>>(
      connections, [&](const TestingProtocolError<SerializationError>& error) {
        errors.push_back(error.error);
      });
  ParseErrorCatchingDataProcessor::Read(bus, text);
  // A lone low half directly before a valid pair: the first becomes "?" and the pair must survive
  // as one four-byte character.
  ParseErrorCatchingDataProcessor::Read(
      bus, R"({"type_id":1,"data":{"ElementPath":"\udc00\ud83d\ude00"}})");
  EXPECT_EQ(paths, (std::vector<std::string>{"a?b", "?\xF0\x9F\x98\x80"}));
  EXPECT_TRUE(errors.empty());

  // What is no JSON stays a protocol error, lone surrogate or not.
  for (const char* bad : {R"({"type_id":1,"data":{"ElementPath":"a\ud800b"})",
                          R"({"type_id":1,"data":{"ElementPath":"\ud800\uzzzz"}})"}) {
    ParseErrorCatchingDataProcessor::Read(bus, bad);
  }
  // The index is empty because the text never parsed. A text that parses but has no usable id
  // carries kUnreadableTypeId instead.
  EXPECT_EQ(errors,
            (std::vector<SerializationError>(
                2, SerializationError{SerializationErrorType::InvalidMessage, std::nullopt})));
  EXPECT_EQ(paths.size(), 2u);
}

// Whatever bytes arrive, the reading entry neither throws nor stays silent: one protocol error
// each, and no message.
TEST_F(UiTestChainFaults, RandomBytesGiveOneProtocolErrorEach) {
  EventBus bus;
  ScopedConnections connections(bus);
  int errors = 0;
  int messages = 0;
  Subscribe<TestingProtocolError<SerializationError>>(
      connections, [&](const TestingProtocolError<SerializationError>&) { ++errors; });
  Subscribe<m::ClickRequest>(connections, [&](const m::ClickRequest&) { ++messages; });
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(20261214);
  // JSON punctuation, digits and the letters of its literals and envelope keys make texts that get
  // further into the parser than plain noise would; the control byte and the high bytes add broken
  // UTF-8.
  const std::string alphabet = "{}[]\":,0123456789-.eEtrufalsn \\\x01\x80\xC3\xBF" "type_iddata";
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 39, so empty input is covered and must also give one error.
    std::string text(random() % 40, '\0');
    for (char& c : text) {
      // Odd rounds use any byte value, even rounds draw from the alphabet.
      c = i % 2 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    }
    // Counting per text keeps a missing error on one input from being offset by a double error on
    // another.
    const int before = errors;
    EXPECT_NO_THROW(ParseErrorCatchingDataProcessor::Read(bus, text));
    EXPECT_EQ(errors - before, 1) << text;
  }
  EXPECT_EQ(messages, 0);
}

}  // namespace
}  // namespace quor::appcore
