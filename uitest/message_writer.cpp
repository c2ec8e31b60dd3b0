/*
 * Turns each record sent to the driver into one JSON text and passes it to the caller's callback.
 * A public Write overload pairs its record with a type id, WriteMessage builds the envelope around
 * it, and the WriteFields overload for that record lists its keys through a FieldWriter. The
 * writer and its stream are local to one call, so calls share no state here. The callback runs
 * before Write returns, once the root object is closed.
 */
#include "uitest/message_writer.h"

#include <cstdint>
#include <sstream>

#include "core/text/encoding.h"
#include "data/serialization/json_object_writer.h"

namespace quor::appcore {

namespace {

// The default precision: seven significant digits in general notation.
constexpr int kDefaultPrecision = -1;

// Holds only a reference, so it must not outlive the JSON writer. Its public methods write a whole
// member, key included, and therefore need an object to be open at that moment.
class FieldWriter {
 public:
  explicit FieldWriter(IObjectWriter& writer) : writer_(writer) {}

  void Text(const wchar_t* key, const std::string& value) {
    writer_.BeginMember(key);
    TextValue(value);
    writer_.EndMember(key);
  }
  void Flag(const wchar_t* key, bool value) {
    writer_.BeginMember(key);
    writer_.WriteBool(value);
    writer_.EndMember(key);
  }
  void Integer(const wchar_t* key, std::int32_t value) {
    writer_.BeginMember(key);
    writer_.WriteInt64(value);
    writer_.EndMember(key);
  }
  // Seven digits can round the value: 1234.5678 goes out as 1234.568.
  void Real(const wchar_t* key, float value) {
    writer_.BeginMember(key);
    writer_.WriteFloat(value, kDefaultPrecision);
    writer_.EndMember(key);
  }
  // The array is opened before the loop, so an empty list gives [] and not null or a missing key.
  void TextList(const wchar_t* key, const std::vector<std::string>& values) {
    writer_.BeginMember(key);
    writer_.BeginArray();
    for (const std::string& value : values) TextValue(value);
    writer_.EndArray();
    writer_.EndMember(key);
  }
  // An absent text becomes null while an empty one becomes "", so the driver can tell the two
  // apart.
  void OptionalText(const wchar_t* key, const std::optional<std::string>& value) {
    writer_.BeginMember(key);
    if (value) {
      TextValue(*value);
    } else {
      writer_.WriteNull();
    }
    writer_.EndMember(key);
  }
  void OptionalFlag(const wchar_t* key, const std::optional<bool>& value) {
    writer_.BeginMember(key);
    if (value) {
      writer_.WriteBool(*value);
    } else {
      writer_.WriteNull();
    }
    writer_.EndMember(key);
  }
  // Real writes into whichever object is open, here the nested one, so X to Height land inside the
  // rectangle and not beside its key.
  void OptionalRect(const wchar_t* key, const std::optional<messages::ElementRect>& rect) {
    writer_.BeginMember(key);
    if (rect) {
      writer_.BeginObject();
      Real(L"X", rect->X);
      Real(L"Y", rect->Y);
      Real(L"Width", rect->Width);
      Real(L"Height", rect->Height);
      writer_.EndObject();
    } else {
      writer_.WriteNull();
    }
    writer_.EndMember(key);
  }

 private:
  // Records hold UTF-8 but the writer takes wide text. Malformed bytes become '?', so one bad
  // window title does not cost the whole message. It writes no key, which lets TextList use it for
  // array elements.
  void TextValue(const std::string& value) {
    writer_.WriteString(DecodeToString<Encoding::Utf8>(
        BinaryStringView(value.data(), value.size()), quor::detail::BaseReplacePolicy<wchar_t>(L'?')));
  }

  IObjectWriter& writer_;
};

// The order of calls in each overload is the order of keys in the text.
void WriteFields(FieldWriter& w, const messages::RequestError& m) { w.Text(L"Error", m.Error); }
void WriteFields(FieldWriter& w, const messages::GenericResponse& m) {
  w.Flag(L"Success", m.Success);
  w.Text(L"Error", m.Error);
}
void WriteFields(FieldWriter& w, const messages::ScreenShotResponse& m) {
  w.Text(L"Base64Result", m.Base64Result);
  w.Text(L"Error", m.Error);
}
void WriteFields(FieldWriter& w, const messages::WindowListResponse& m) {
  w.TextList(L"Windows", m.Windows);
}
void WriteFields(FieldWriter& w, const messages::WindowInfoResponse& m) {
  w.Flag(L"Success", m.Success);
  w.Text(L"Title", m.Title);
  w.Text(L"AppId", m.AppId);
  w.Integer(L"State", m.State);
  w.Real(L"X", m.X);
  w.Real(L"Y", m.Y);
  w.Real(L"Width", m.Width);
  w.Real(L"Height", m.Height);
}
void WriteFields(FieldWriter& w, const messages::FindElementsResponse& m) {
  w.TextList(L"Result", m.Result);
}
void WriteFields(FieldWriter& w, const messages::GetElementTextResponse& m) {
  w.OptionalText(L"Text", m.Text);
}
void WriteFields(FieldWriter& w, const messages::GetElementRectResponse& m) {
  w.OptionalRect(L"Rect", m.Rect);
}
void WriteFields(FieldWriter& w, const messages::GetElementEnabledResponse& m) {
  w.OptionalFlag(L"Enabled", m.Enabled);
}
void WriteFields(FieldWriter& w, const messages::GetElementIsCheckedResponse& m) {
  w.OptionalFlag(L"IsChecked", m.IsChecked);
}
void WriteFields(FieldWriter& w, const messages::ElementListResponse& m) {
  w.TextList(L"ElementPaths", m.ElementPaths);
}
// Data is itself JSON text but is written as a string, not as a nested object, so the driver has
// to parse it a second time.
void WriteFields(FieldWriter& w, const messages::AppActionResponse& m) {
  w.OptionalText(L"Data", m.Data);
  w.Text(L"Error", m.Error);
}

template <class Message>
void WriteMessage(std::uint64_t type_id, const Message& message, MessageSendCallback send) {
  // Declared outside the block so that it outlives the writer, which is destroyed before the text
  // is taken.
  std::ostringstream stream;
  {
    // The writer's buffer reaches the stream when the root object closes, and at the latest
    // when the writer goes.
    rpc::JsonObjectWriter writer(stream, Encoding::Utf8);
    writer.BeginObject();
    writer.BeginMember(L"type_id");
    writer.WriteUInt64(type_id);
    writer.EndMember(L"type_id");
    writer.BeginMember(L"data");
    writer.BeginObject();
    // Created once the "data" object is open; an absent Enabled thus ends as
    // {"type_id":20,"data":{"Enabled":null}}.
    FieldWriter fields(writer);
    WriteFields(fields, message);
    writer.EndObject();
    writer.EndMember(L"data");
    writer.EndObject();
  }
  send(std::move(stream).str());
}

}  // namespace

// The ids here and below must equal the numbers beside the records in messages.h, since the
// compiler does not check the pairing. The numbers skipped belong to requests.
void MessageWriter::Write(const messages::RequestError& m, MessageSendCallback send) {
  WriteMessage(0, m, send);
}
void MessageWriter::Write(const messages::GenericResponse& m, MessageSendCallback send) {
  WriteMessage(6, m, send);
}
void MessageWriter::Write(const messages::ScreenShotResponse& m, MessageSendCallback send) {
  WriteMessage(7, m, send);
}
void MessageWriter::Write(const messages::WindowListResponse& m, MessageSendCallback send) {
  WriteMessage(9, m, send);
}
void MessageWriter::Write(const messages::WindowInfoResponse& m, MessageSendCallback send) {
  WriteMessage(11, m, send);
}
void MessageWriter::Write(const messages::FindElementsResponse& m, MessageSendCallback send) {
  WriteMessage(14, m, send);
}
void MessageWriter::Write(const messages::GetElementTextResponse& m, MessageSendCallback send) {
  WriteMessage(16, m, send);
}
void MessageWriter::Write(const messages::GetElementRectResponse& m, MessageSendCallback send) {
  WriteMessage(18, m, send);
}
void MessageWriter::Write(const messages::GetElementEnabledResponse& m, MessageSendCallback send) {
  WriteMessage(20, m, send);
}
void MessageWriter::Write(const messages::GetElementIsCheckedResponse& m,
                          MessageSendCallback send) {
  WriteMessage(22, m, send);
}
void MessageWriter::Write(const messages::ElementListResponse& m, MessageSendCallback send) {
  WriteMessage(24, m, send);
}
void MessageWriter::Write(const messages::AppActionResponse& m, MessageSendCallback send) {
  WriteMessage(28, m, send);
}

}  // namespace quor::appcore
