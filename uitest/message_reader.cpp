/*
 * Turns the JSON text of a testing message into a typed record. ParseTestingMessage must come
 * first: it replaces surrogate escapes that have no partner and parses the text.
 * ReadTestingMessage then takes the root, uses "type_id" as an index into a table of readers and
 * lets the chosen one fill its record from "data". Plain fields are lenient, a missing one taking
 * a default, while the items of action chains throw when a required member is missing. Whatever is
 * thrown while a message is read ends as a SerializationError, so its half-filled record never
 * reaches the caller.
 */
#include "uitest/message_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "data/serialization/json_object_reader.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::LogFormatted;

// The UTF-16 unit of the escape "\uXXXX" at the position; none for anything else.
std::optional<char16_t> EscapedUnit(std::string_view json, std::size_t at) {
  constexpr std::size_t kLength = 6;
  // The position may lie past the end, as when the caller looks for a second escape. With size 10
  // and position 12, min makes the difference 0 and the answer is none; 10 - 12 would wrap to a
  // huge length.
  if (json.size() - std::min(at, json.size()) < kLength || json[at] != '\\' ||
      json[at + 1] != 'u') {
    return std::nullopt;
  }
  const char* const digits = json.data() + at + 2;
  const char* const end = json.data() + at + kLength;
  std::uint16_t unit = 0;
  const auto [stop, error] = std::from_chars(digits, end, unit, 16);
  if (error != std::errc() || stop != end) return std::nullopt;
  return static_cast<char16_t>(unit);
}

// A pair is a high unit followed by a low one, such as D83D DE00; either of them alone, or the two
// in the wrong order, is no character.
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A received text as UTF-8; a surrogate (only a \u escape makes one) becomes '?'.
std::string ReadText(IObjectReader& reader) {
  std::wstring text;
  reader.Read(text);
  return ToUtf8(text);
}

// A number is checked in its full width before it is narrowed: one that does not fit refuses the
// message rather than being taken as another number.
std::int32_t NarrowInteger(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw std::out_of_range("integer out of the 32-bit range");
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t ReadInteger(IObjectReader& reader) {
  std::int64_t value = 0;
  reader.Read(value);
  return NarrowInteger(value);
}

float ReadReal(IObjectReader& reader) {
  float value = 0;
  reader.ReadFloat(value);
  return value;
}

bool ReadFlag(IObjectReader& reader) {
  bool value = false;
  reader.Read(value);
  return value;
}

// The members of "data"; a "data" that is no object has none.
class FieldReader {
 public:
  explicit FieldReader(IObjectReader& data) : data_(data) {}

  // A missing key gives the default without calling read. A key that is present is handed to read
  // even when its value is null, unlike in Optional, and what read throws passes through to the
  // caller.
  template <class Read>
  auto Plain(const wchar_t* key, Read read, decltype(read(std::declval<IObjectReader&>())) absent) {
    if (!data_.HasMember(key)) return absent;
    decltype(absent) value = absent;
    data_.DoReadMember(key, [&](IObjectReader& member) { value = read(member); });
    return value;
  }
  // A missing key and a null both give an empty optional, so the record can tell "not given" from
  // a real 0, false or empty text.
  template <class Read>
  auto Optional(const wchar_t* key, Read read)
      -> std::optional<decltype(read(std::declval<IObjectReader&>()))> {
    std::optional<decltype(read(std::declval<IObjectReader&>()))> value;
    if (!data_.HasMember(key)) return value;
    data_.DoReadMember(key, [&](IObjectReader& member) {
      if (member.ValueKind() != IObjectReader::kNull) value = read(member);
    });
    return value;
  }

  std::string Text(const wchar_t* key) { return Plain(key, &ReadText, std::string()); }
  bool Flag(const wchar_t* key) { return Plain(key, &ReadFlag, false); }
  std::int32_t Integer(const wchar_t* key) { return Plain(key, &ReadInteger, 0); }
  float Real(const wchar_t* key) { return Plain(key, &ReadReal, 0.0f); }
  // A missing key gives an empty list. One item that cannot be read throws out of the whole list;
  // none is skipped.
  std::vector<std::string> TextList(const wchar_t* key) {
    std::vector<std::string> list;
    if (!data_.HasMember(key)) return list;
    data_.DoReadMember(key, [&](IObjectReader& member) {
      list.reserve(member.Size());
      member.DoIterate([&](const std::optional<StringView>&, IObjectReader& item) {
        list.emplace_back();
        list.back() = ReadText(item);
      });
    });
    return list;
  }

  // For action chains, whose readers take the object itself and not single fields.
  IObjectReader& Data() { return data_; }

 private:
  IObjectReader& data_;
};

messages::ElementRect ReadRect(IObjectReader& reader) {
  FieldReader fields(reader);
  messages::ElementRect rect;
  rect.X = fields.Real(L"X");
  rect.Y = fields.Real(L"Y");
  rect.Width = fields.Real(L"Width");
  rect.Height = fields.Real(L"Height");
  return rect;
}

// One overload per record type; ReadKind picks it by the type of the record alone. A new message
// kind needs its own overload here, even an empty one when it carries no fields, or the reader
// table does not compile.
void ReadFields(FieldReader& f, messages::RequestError& m) { m.Error = f.Text(L"Error"); }
void ReadFields(FieldReader& f, messages::ClickRequest& m) { m.ElementPath = f.Text(L"ElementPath"); }
void ReadFields(FieldReader& f, messages::InputValueRequest& m) {
  m.ElementPath = f.Text(L"ElementPath");
  m.Value = f.Text(L"Value");
}
void ReadFields(FieldReader& f, messages::ClearRequest& m) { m.ElementPath = f.Text(L"ElementPath"); }
void ReadFields(FieldReader& f, messages::ScreenShotRequest& m) {
  m.WindowPath = f.Text(L"WindowPath");
}
void ReadFields(FieldReader& f, messages::ElementScreenShotRequest& m) {
  m.ElementPath = f.Text(L"ElementPath");
}
void ReadFields(FieldReader& f, messages::GenericResponse& m) {
  m.Success = f.Flag(L"Success");
  m.Error = f.Text(L"Error");
}
void ReadFields(FieldReader& f, messages::ScreenShotResponse& m) {
  m.Base64Result = f.Text(L"Base64Result");
  m.Error = f.Text(L"Error");
}
void ReadFields(FieldReader&, messages::WindowListRequest&) {}
void ReadFields(FieldReader& f, messages::WindowListResponse& m) { m.Windows = f.TextList(L"Windows"); }
void ReadFields(FieldReader& f, messages::WindowInfoRequest& m) { m.Window = f.Text(L"Window"); }
void ReadFields(FieldReader& f, messages::WindowInfoResponse& m) {
  m.Success = f.Flag(L"Success");
  m.Title = f.Text(L"Title");
  m.AppId = f.Text(L"AppId");
  m.State = f.Integer(L"State");
  m.X = f.Real(L"X");
  m.Y = f.Real(L"Y");
  m.Width = f.Real(L"Width");
  m.Height = f.Real(L"Height");
}
// The numbers are optional because leaving one out differs from sending 0: WindowMove keeps the
// window's present value for a missing one, while X 0 moves it to 0.
void ReadFields(FieldReader& f, messages::WindowMoveRequest& m) {
  m.Window = f.Text(L"Window");
  m.State = f.Optional(L"State", &ReadInteger);
  m.X = f.Optional(L"X", &ReadReal);
  m.Y = f.Optional(L"Y", &ReadReal);
  m.Width = f.Optional(L"Width", &ReadReal);
  m.Height = f.Optional(L"Height", &ReadReal);
}
void ReadFields(FieldReader& f, messages::FindElementsRequest& m) { m.Query = f.Text(L"Query"); }
void ReadFields(FieldReader& f, messages::FindElementsResponse& m) { m.Result = f.TextList(L"Result"); }
void ReadFields(FieldReader& f, messages::GetElementTextRequest& m) {
  m.ElementPath = f.Text(L"ElementPath");
}
void ReadFields(FieldReader& f, messages::GetElementTextResponse& m) {
  m.Text = f.Optional(L"Text", &ReadText);
}
void ReadFields(FieldReader& f, messages::GetElementRectRequest& m) {
  m.ElementPath = f.Text(L"ElementPath");
}
void ReadFields(FieldReader& f, messages::GetElementRectResponse& m) {
  m.Rect = f.Optional(L"Rect", &ReadRect);
}
void ReadFields(FieldReader& f, messages::GetElementEnabledRequest& m) {
  m.ElementPath = f.Text(L"ElementPath");
}
void ReadFields(FieldReader& f, messages::GetElementEnabledResponse& m) {
  m.Enabled = f.Optional(L"Enabled", &ReadFlag);
}
void ReadFields(FieldReader& f, messages::GetElementIsCheckedRequest& m) {
  m.ElementPath = f.Text(L"ElementPath");
}
void ReadFields(FieldReader& f, messages::GetElementIsCheckedResponse& m) {
  m.IsChecked = f.Optional(L"IsChecked", &ReadFlag);
}
void ReadFields(FieldReader&, messages::ElementListRequest&) {}
void ReadFields(FieldReader& f, messages::ElementListResponse& m) {
  m.ElementPaths = f.TextList(L"ElementPaths");
}
void ReadFields(FieldReader&, messages::KillRequest&) {}
void ReadFields(FieldReader& f, messages::ActionChainsRequest& m) {
  ReadActionChainsList(f.Data(), m.Actions);
}
void ReadFields(FieldReader& f, messages::AppActionRequest& m) {
  m.Name = f.Text(L"Name");
  m.Params = f.Text(L"Params");
}
void ReadFields(FieldReader& f, messages::AppActionResponse& m) {
  m.Data = f.Optional(L"Data", &ReadText);
  m.Error = f.Text(L"Error");
}

// Reads "data" into the record of alternative Index + 1 (type id Index).
template <std::size_t Index>
DecodedTestingMessage ReadKind(IObjectReader& root) {
  using Record = std::variant_alternative_t<Index + 1, DecodedTestingMessage>;
  Record record;
  root.DoReadMember(L"data", [&](IObjectReader& data) {
    FieldReader fields(data);
    ReadFields(fields, record);
  });
  // The alternative is chosen by position, not by the record's type, so type id and variant order
  // must stay in step: type id 0 builds alternative 1, type id 1 builds alternative 2.
  return DecodedTestingMessage(std::in_place_index<Index + 1>, std::move(record));
}

template <std::size_t... Index>
DecodedTestingMessage ReadByTypeId(std::uint32_t type_id, IObjectReader& root,
                                   std::index_sequence<Index...>) {
  using Reader = DecodedTestingMessage (*)(IObjectReader&);
  // The table has one entry per index in the sequence and the look-up does no range check, so the
  // caller must have refused larger type ids before.
  static constexpr Reader kReaders[] = {&ReadKind<Index>...};
  return kReaders[type_id](root);
}

// Logs first and throws after, as the text is moved into the exception.
[[noreturn]] void FailRequired(const char* scope, const wchar_t* name) {
  std::wstring text = L"Unable to read object: " + std::wstring(name);
  generic::logging::Log(GenericLogLevel::kDebug, text, scope);
  throw Exception(-1, std::move(text));
}

// Both Read overloads end here for a type they do not know. Bytes that do not decode show as '?'
// in the message.
[[noreturn]] void FailWrongType(const std::string& type) {
  std::wstring text = L"Wrong type in KeyInputAction: " +
                      DecodeToString<Encoding::Utf8>(BinaryStringView(type.data(), type.size()),
                                                     quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
  generic::logging::Log(GenericLogLevel::kDebug, text, "FixedSerialization::Read");
  throw Exception(-1, std::move(text));
}

constexpr const char* kObjectRequiredScope = "fixed_serialization::ReadObjectRequired";
constexpr const char* kArrayRequiredScope = "fixed_serialization::ReadArrayRequired";

std::int32_t RequiredInteger(IObjectReader& item, const wchar_t* name) {
  return NarrowInteger(fixed_serialization::ReadObjectRequiredInteger(item, name));
}

// Appends the items of one chain, all or none.
template <class Item, class ReadItem>
void ReadChainItems(IObjectReader& chain_object, ActionChains& chain, ReadItem read_item) {
  const std::unique_ptr<IObjectReader> actions =
      fixed_serialization::ReadArrayRequired(chain_object, L"Actions");
  // Items gather in a local list and reach the chain only after the last one has been read, so if
  // the third of five throws, chain.actions is as it was. Each starts as a default item, and
  // members its reader does not set keep their defaults.
  std::vector<Item> items;
  items.reserve(actions->Size());
  actions->DoIterate([&](const std::optional<StringView>&, IObjectReader& value) {
    items.emplace_back();
    read_item(value, items.back());
  });
  for (Item& item : items) chain.actions.emplace_back(std::move(item));
}

}  // namespace

namespace fixed_serialization {

// Required means present: an empty text passes, and a value of another kind is left to the reader
// to judge.
std::string ReadObjectRequired(IObjectReader& object, const wchar_t* name) {
  if (!object.HasMember(name)) FailRequired(kObjectRequiredScope, name);
  std::string text;
  object.DoReadMember(name, [&](IObjectReader& member) { text = ReadText(member); });
  return text;
}

std::int64_t ReadObjectRequiredInteger(IObjectReader& object, const wchar_t* name) {
  if (!object.HasMember(name)) FailRequired(kObjectRequiredScope, name);
  std::int64_t value = 0;
  object.DoReadMember(name, [&](IObjectReader& member) { member.Read(value); });
  return value;
}

// The caller owns the returned reader. Only presence is checked here, not that the member is an
// array.
std::unique_ptr<IObjectReader> ReadArrayRequired(IObjectReader& object, const wchar_t* name) {
  if (!object.HasMember(name)) FailRequired(kArrayRequiredScope, name);
  return object.GetMember(name);
}

}  // namespace fixed_serialization

// A missing "Actions" means no chains and is no error, whereas each chain in the list must have an
// "Actions" of its own. If a chain throws, those before it stay in the list; ReadKind then drops
// the whole record.
void ReadActionChainsList(IObjectReader& data, std::vector<ActionChains>& chains) {
  if (!data.HasMember(L"Actions")) {
    chains.clear();
    return;
  }
  const std::unique_ptr<IObjectReader> list = data.GetMember(L"Actions");
  chains.clear();
  chains.reserve(list->Size());
  list->DoIterate([&](const std::optional<StringView>&, IObjectReader& value) {
    chains.emplace_back();
    ReadActionChain(value, chains.back());
  });
}

// The chain's "Type" fixes the item type for all its actions. A chain of an unknown type keeps its
// place in the list but gets no actions, and its "Actions" member is not even looked at.
void ReadActionChain(IObjectReader& chain_object, ActionChains& chain) {
  const std::string type = fixed_serialization::ReadObjectRequired(chain_object, L"Type");
  if (type == "pointer") {
    ReadChainItems<PointerInputAction>(
        chain_object, chain,
        [](IObjectReader& item, PointerInputAction& action) { FixedSerialization::Read(item, action); });
  } else if (type == "key") {
    ReadChainItems<KeyInputAction>(
        chain_object, chain,
        [](IObjectReader& item, KeyInputAction& action) { FixedSerialization::Read(item, action); });
  } else if (type == "pause") {
    ReadChainItems<PauseAction>(chain_object, chain, &ReadPauseAction);
  }
  // Sources of other kinds (a wheel) play nothing.
}

// Only the duration is read; the item's own "type" is not checked in a pause chain.
void ReadPauseAction(IObjectReader& item, PauseAction& action) {
  action.duration = RequiredInteger(item, L"duration");
}

void FixedSerialization::Read(IObjectReader& item, PointerInputAction& action) {
  // Only a move sets these three, so they are reset for the other types; otherwise an action that
  // is read into twice would keep its old target.
  action.origin.clear();
  action.x = 0;
  action.y = 0;
  const std::string type = fixed_serialization::ReadObjectRequired(item, L"type");
  if (type == "pointerMove") {
    action.type = PointerInputAction::PointerMove;
    action.origin = fixed_serialization::ReadObjectRequired(item, L"origin");
    action.x = RequiredInteger(item, L"x");
    action.y = RequiredInteger(item, L"y");
    action.duration = RequiredInteger(item, L"duration");
  } else if (type == "pointerUp" || type == "pointerDown") {
    if (!item.HasMember(L"button")) FailRequired(kObjectRequiredScope, L"button");
    std::uint64_t number = 0;
    item.DoReadMember(L"button", [&](IObjectReader& member) { member.Read(number); });
    // The wire's 0 primary, 1 middle, 2 secondary; the toolkit's 0 left, 1 right, 2 middle.
    static constexpr std::int32_t kToolkitButton[] = {0, 2, 1};
    // The number is read as 64-bit unsigned and checked before it is used as an index, so a huge
    // value cannot wrap into the range. For example, 2 gives kToolkitButton[2], which is 1.
    if (number >= 3) throw std::out_of_range("pointer button out of range");
    action.button = kToolkitButton[number];
    action.type = type == "pointerUp" ? PointerInputAction::PointerUp : PointerInputAction::PointerDown;
  } else if (type == "pause") {
    action.duration = RequiredInteger(item, L"duration");
    action.type = PointerInputAction::Pause;
  } else {
    FailWrongType(type);
  }
}

void FixedSerialization::Read(IObjectReader& item, KeyInputAction& action) {
  const std::string type = fixed_serialization::ReadObjectRequired(item, L"type");
  if (type == "keyDown" || type == "keyUp") {
    action.type = type == "keyDown" ? KeyInputAction::KeyDown : KeyInputAction::KeyUp;
    if (!item.HasMember(L"value")) FailRequired(kObjectRequiredScope, L"value");
    std::wstring value;
    item.DoReadMember(L"value", [&](IObjectReader& member) { member.Read(value); });
    // front() on an empty string is undefined, so this check must come first. Only the first unit
    // of the value counts: "ab" is taken as 'a', 97.
    if (value.empty()) throw std::out_of_range("empty key value");
    action.value = static_cast<std::int32_t>(value.front());
  } else if (type == "pause") {
    action.type = KeyInputAction::Pause;
    action.duration = RequiredInteger(item, L"duration");
  } else {
    FailWrongType(type);
  }
}

std::string ReplaceLoneSurrogateEscapes(std::string_view json) {
  constexpr std::size_t kEscape = 6;
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  std::size_t at = 0;
  while (at < json.size()) {
    const char c = json[at];
    // An escaped quote never gets here, since the branch for escapes below takes the backslash and
    // the quote together. Every quote seen is therefore a real start or end of a string.
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\') {
      out += c;
      ++at;
      continue;
    }
    const std::optional<char16_t> unit = EscapedUnit(json, at);
    if (!unit || (!IsHighSurrogate(*unit) && !IsLowSurrogate(*unit))) {
      // Any other escape goes as it is, with the character it escapes ("\\u" is no \u escape).
      out.append(json.substr(at, 2));
      // Moving by two also covers a backslash that is the last character: substr gives just that
      // one, and the position passes the end and stops the loop.
      at += 2;
      continue;
    }
    if (IsHighSurrogate(*unit)) {
      // Only a low unit directly after the high one completes the pair, and then all 12 characters
      // are copied. After two high units in a row just the first becomes '?', and the second is
      // examined on the next turn, where it may still find its partner.
      const std::optional<char16_t> next = EscapedUnit(json, at + kEscape);
      if (next && IsLowSurrogate(*next)) {
        out.append(json.substr(at, 2 * kEscape));
        at += 2 * kEscape;
        continue;
      }
    }
    out += '?';
    at += kEscape;
  }
  return out;
}

std::unique_ptr<rpc::RootJsonObjectReader> ParseTestingMessage(std::string_view text) {
  // An empty text has no bytes to point at; the parser refuses it like any bad text.
  if (text.empty()) return rpc::JsonParseUtf8(nullptr, 0, 0);
  if (text.find("\\u") == std::string_view::npos) {
    return rpc::JsonParseUtf8(text.data(), text.size(), 0);
  }
  const std::string replaced = ReplaceLoneSurrogateEscapes(text);
  return rpc::JsonParseUtf8(replaced.data(), replaced.size(), 0);
}

DecodedTestingMessage ReadTestingMessage(IObjectReader& root) {
  std::uint64_t type_id = 0;
  // Two try blocks keep the errors apart: a failure here has no type id to report and carries
  // kUnreadableTypeId, while one in the second block names the id that was read.
  try {
    // A root that is no object has no member.
    if (!root.HasMember(L"type_id")) {
      return SerializationError{SerializationErrorType::InvalidMessage, kUnreadableTypeId};
    }
    root.DoReadMember(L"type_id", [&](IObjectReader& member) { member.Read(type_id); });
  } catch (...) {
    return SerializationError{SerializationErrorType::InvalidMessage, kUnreadableTypeId};
  }
  // Checked in full: 2^32 + 1 is no click request.
  if (type_id > kLastTestingMessageTypeId) {
    return SerializationError{SerializationErrorType::UnknownTypeId, type_id};
  }
  try {
    // The sequence is one longer than the last id because ids start at 0. The check above makes
    // the cast lossless and keeps the index inside the table.
    return ReadByTypeId(static_cast<std::uint32_t>(type_id), root,
                        std::make_index_sequence<kLastTestingMessageTypeId + 1>());
  } catch (...) {
    return SerializationError{SerializationErrorType::InvalidMessage, type_id};
  }
}

}  // namespace quor::appcore
