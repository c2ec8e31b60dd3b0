// An object writer for logs that never shows confidential fields: records, record sets and
// cursors written through it show "Конфиденциальные данные" in place of the value of every
// field whose name is in its set (names compared exactly, case included), at every depth.
// Everything else, strings written directly included, is written as the underlying writer does.
//   std::wostringstream out;
//   ConfidentialObjectWriter<rpc::WideStreamJsonObjectWriter> writer({L"password"}, out);
//   WriteThroughCustomWriter(writer, record);   // {"login":"u","password":"Конфиденциальные данные"}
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
// into an object writer by ConfidentialObjectWriter.
class ConfidentialObjectWriterBase : public ICustomWriter<Record>,
                                     public ICustomWriter<RecordSet>,
                                     public ICustomWriter<std::shared_ptr<ICursor>>,
                                     public ICustomWriter<CursorWithLimit> {
 public:
  explicit ConfidentialObjectWriterBase(ConfidentialNames names) : names_(std::move(names)) {}

  // The writer for exactly Record, RecordSet, std::shared_ptr<ICursor> or CursorWithLimit;
  // null for any other type.
  ICustomWriterBase* FindCustomWriter(const std::type_info& type);

  void Write(const Record& record) override;
  void Write(const RecordSet& set) override;
  void Write(const std::shared_ptr<ICursor>& cursor) override;
  void Write(const CursorWithLimit& cursor) override;

  const ConfidentialNames& Names() const noexcept { return names_; }

 private:
  // The object writer this base is mixed into; std::bad_cast when it is in none.
  IObjectWriter& Writer();
  FieldWriteFilter Filter();

  ConfidentialNames names_;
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
    return W::GetCustomWriter(type);
  }
};

}  // namespace quor::log
