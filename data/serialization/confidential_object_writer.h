// An object writer for logs that never shows confidential fields: records, record sets and
// cursors written through it show "Конфиденциальные данные" in place of the value of every
// field whose name is in its set (names compared exactly, case included), at every depth; so does
// the value of every object member of such a name (a password inside a hash table), whatever
// that value is. Everything else, strings written directly included, is written as the
// underlying writer does.
//   std::wostringstream out;
//   ConfidentialObjectWriter<rpc::WideStreamJsonObjectWriter> writer({L"password"}, out);
//   WriteThroughCustomWriter(writer, record);   // {"login":"u","password":"Конфиденциальные данные"}
//   writer.BeginMember(L"password"); writer.BeginObject(); ...  // "password":"Конфиденциальные данные"
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <utility>

#include "core/runtime/object_writer.h"
#include "data/serialization/record_writer.h"

namespace quor::log {

// The text that stands for a hidden value.
inline constexpr wchar_t kConfidentialText[] = L"Конфиденциальные данные";

// h = h * 65599 + c over the name, then h ^ (h >> 16).
struct ConfidentialNameHash {
  std::size_t operator()(const std::wstring& name) const noexcept;
};
using ConfidentialNames = std::unordered_set<std::wstring, ConfidentialNameHash>;

// The per-field filter: for a listed name writes the confidential text with WriteString and
// answers true; otherwise writes nothing and answers false. user_data is the name set.
bool ConcealConfidentialField(void* user_data, IObjectWriter& writer, const Field& field);

// The custom writers of records, record sets, cursors and limited cursors that conceal. Mixed
// into an object writer by ConfidentialObjectWriter. The data record is named in full: quor::log
// has a Record of its own (the log record), which a file including both would otherwise pick.
class ConfidentialObjectWriterBase : public ICustomWriter<::quor::Record>,
                                     public ICustomWriter<RecordSet>,
                                     public ICustomWriter<std::shared_ptr<ICursor>>,
                                     public ICustomWriter<CursorWithLimit> {
 public:
  explicit ConfidentialObjectWriterBase(ConfidentialNames names) : names_(std::move(names)) {}

  // The writer for exactly Record, RecordSet, std::shared_ptr<ICursor> or CursorWithLimit;
  // null for any other type.
  ICustomWriterBase* FindCustomWriter(const std::type_info& type);

  void Write(const ::quor::Record& record) override;
  void Write(const RecordSet& set) override;
  void Write(const std::shared_ptr<ICursor>& cursor) override;
  void Write(const CursorWithLimit& cursor) override;

  const ConfidentialNames& Names() const noexcept { return names_; }

 protected:
  // The hiding of member values, driven by the writer's operations. After a member of a listed
  // name, the first value written (scalar, object or array) becomes the confidential text and
  // everything inside it is dropped.
  // A member began: its value is to be hidden when the name is listed.
  void OnMember(StringView name);
  // A scalar: true when it is dropped or was replaced by the confidential text.
  bool HideScalar();
  // An object or array opens: true when it is dropped or replaced.
  bool HideOpen();
  // An object or array closes: true when it belongs to a dropped value.
  bool HideClose() noexcept;
  // Inside a dropped value: members are not written.
  bool Dropping() const noexcept { return dropping_ > 0; }
  // A hidden value is awaited or being dropped.
  bool Hiding() const noexcept { return pending_ || dropping_ > 0; }
  void ResetHiding() noexcept {
    pending_ = false;
    dropping_ = 0;
  }

 private:
  // The object writer this base is mixed into; std::bad_cast when it is in none.
  IObjectWriter& Writer();
  FieldWriteFilter Filter();

  ConfidentialNames names_;
  bool pending_ = false;  // a listed member began and its value has not
  int dropping_ = 0;      // depth inside a value that is being dropped
};

// The object writer W with the concealing custom writers asked before W's own.
template <class W>
class ConfidentialObjectWriter : public W, public ConfidentialObjectWriterBase {
 public:
  template <class... Args>
  explicit ConfidentialObjectWriter(ConfidentialNames names, Args&&... args)
      : W(std::forward<Args>(args)...), ConfidentialObjectWriterBase(std::move(names)) {}

  ICustomWriterBase* GetCustomWriter(const std::type_info& type) override {
    if (ICustomWriterBase* own = FindCustomWriter(type)) return own;
    // W's own writers write past the operations below: a value to hide takes the plain form.
    if (Hiding()) return nullptr;
    return W::GetCustomWriter(type);
  }

  void WriteInt64(std::int64_t value) override {
    if (!HideScalar()) W::WriteInt64(value);
  }
  void WriteUInt64(std::uint64_t value) override {
    if (!HideScalar()) W::WriteUInt64(value);
  }
  void WriteString(StringView text) override {
    if (!HideScalar()) W::WriteString(text);
  }
  void WriteNumberText(StringView text) override {
    if (!HideScalar()) W::WriteNumberText(text);
  }
  void WriteBool(bool value) override {
    if (!HideScalar()) W::WriteBool(value);
  }
  void WriteFloat(float value, int precision) override {
    if (!HideScalar()) W::WriteFloat(value, precision);
  }
  void WriteDouble(double value, int precision) override {
    if (!HideScalar()) W::WriteDouble(value, precision);
  }
  void WriteFile(const RpcFile& file) override {
    if (!HideScalar()) W::WriteFile(file);
  }
  void WriteNull() override {
    if (!HideScalar()) W::WriteNull();
  }
  void WriteBinary(std::istream& data) override {
    if (!HideScalar()) W::WriteBinary(data);
  }
  void BeginObject() override {
    if (!HideOpen()) W::BeginObject();
  }
  void EndObject() override {
    if (!HideClose()) W::EndObject();
  }
  void BeginArray() override {
    if (!HideOpen()) W::BeginArray();
  }
  void EndArray() override {
    if (!HideClose()) W::EndArray();
  }
  void BeginMember(StringView name) override {
    if (Dropping()) return;
    W::BeginMember(name);
    OnMember(name);
  }
  void EndMember(StringView name) override {
    if (!Dropping()) W::EndMember(name);
  }
  void Reset() override {
    W::Reset();
    ResetHiding();
  }
};

}  // namespace quor::log
