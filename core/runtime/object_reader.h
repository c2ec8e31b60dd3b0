// quor::IObjectReader: the one interface through which structured input is read (JSON texts,
// multipart bodies, SOAP envelopes, files). A reader stands on one value of a parsed message: it
// tells the value's kind, converts a scalar to a requested type and hands out readers of the
// members of an object and the elements of an array. The JSON, multipart, file and SOAP readers
// implement it; the value readers are written once against it.
//   reader.DoReadMember(L"result", [&](IObjectReader& result) { result.Read(text); });
//   auto id = reader.GetMember(L"id");   // an owning reader that carries this reader's path
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "core/text/function_ref.h"
#include "core/text/string_view.h"

namespace quor {

class IObjectReader;
class RpcFile;

// A reader's own reading of one whole type, offered through IObjectReader::CustomReader; reads one
// value of that type into the storage.
class ICustomReader {
 public:
  virtual void Reserved() {}
  virtual ~ICustomReader() = default;
  virtual void Read(IObjectReader& reader, void* storage) = 0;
};

class IObjectReader {
 public:
  // Value kinds.
  static constexpr int kObject = 0;
  static constexpr int kArray = 1;
  static constexpr int kScalar = 2;
  static constexpr int kNull = 3;
  // Scalar kinds; kNoScalar for objects, arrays and null.
  static constexpr int kNoScalar = -1;
  static constexpr int kBool = 0;
  static constexpr int kInteger = 1;
  static constexpr int kDouble = 2;
  static constexpr int kString = 3;
  static constexpr int kFile = 4;

  // The callables the structure operations take; the reader handed to one lives only during that
  // call. A visit gets the member name for an object member and nothing for an array element.
  using ElementCallback = FunctionRef<void(IObjectReader&)>;
  using MemberCallback = FunctionRef<void(StringView, IObjectReader&)>;
  using VisitCallback = FunctionRef<void(const std::optional<StringView>&, IObjectReader&)>;

  IObjectReader() = default;
  IObjectReader(const IObjectReader&) = default;
  IObjectReader& operator=(const IObjectReader&) = default;
  virtual ~IObjectReader();

  virtual int ValueKind() = 0;
  virtual int ScalarKind() { return kNoScalar; }
  virtual void Read(std::wstring& value) = 0;
  virtual void Read(std::int64_t& value) = 0;
  virtual void Read(std::uint64_t& value) = 0;
  virtual void Read(double& value) = 0;
  virtual void Read(bool& value) = 0;
  // The value's bytes into a byte stream.
  virtual void Read(std::ostream& bytes) = 0;
  virtual void Read(RpcFile& file) = 0;
  // The text form of any scalar.
  virtual void ReadString(std::wstring& value) = 0;
  virtual bool HasMember(StringView name) = 0;
  virtual bool HasElement(std::size_t index) = 0;
  virtual int ProtocolVersion() = 0;
  // Members of an object or elements of an array, counted by visiting them; 0 for other kinds.
  virtual std::size_t Size();
  virtual std::unique_ptr<IObjectReader> Clone() = 0;
  // Objects through DoIterateObject (with the names), arrays through DoIterateArray; any other
  // kind raises quor::Exception "The value is neither an object nor an array.".
  virtual void DoIterate(VisitCallback visit);
  virtual void DoIterateObject(MemberCallback member) = 0;
  virtual void DoIterateArray(ElementCallback element) = 0;
  virtual void DoReadMember(StringView name, ElementCallback element) = 0;
  virtual void DoReadElement(std::size_t index, ElementCallback element) = 0;
  // DoReadMember when HasMember; returns whether the member exists.
  virtual bool DoReadOptionalMember(StringView name, ElementCallback element);
  // DoReadElement when HasElement; returns whether the element exists.
  virtual bool DoReadOptionalElement(std::size_t index, ElementCallback element);
  virtual std::unique_ptr<IObjectReader> DoGetMember(StringView name) = 0;
  // The reader's own reading of the type, or null (asked before a value of the type is read).
  virtual ICustomReader* CustomReader(const std::type_info& type);

  // An owning reader of the member (DoGetMember) that carries a copy of this reader's path text.
  std::unique_ptr<IObjectReader> GetMember(StringView name);
  // Read of a double, stored narrowed to float.
  void ReadFloat(float& value);

  // The path text: carried into member readers by GetMember and copied by Clone; nothing reads it.
  const std::wstring& Path() const noexcept { return path_; }
  void SetPath(std::wstring path) { path_ = std::move(path); }

 private:
  std::wstring path_;
};

// The current value read as an array of UUIDs (the element's custom reader for the UUID type, else
// the text forms ParseUuid accepts). An element that is not a UUID ends the reading with the parse
// error.
std::vector<boost::uuids::uuid> ReadUuidList(IObjectReader& reader);

}  // namespace quor

namespace quor::rpc {

// The caller's choice of the members whose values a printed message conceals.
class IConcealingUnparseFilter {
 public:
  virtual ~IConcealingUnparseFilter() = default;
  // True when the member's value may be printed, false when it is to be concealed.
  virtual bool EnterKey(StringView name) = 0;
  // The value of the most recently accepted member whose value was still open has ended.
  virtual void LeaveKey() = 0;
};

// A root reader that can print the message it parsed with chosen values concealed.
class IConcealingUnparser {
 public:
  virtual ~IConcealingUnparser() = default;
  virtual void Unparse(std::wostream& out, IConcealingUnparseFilter& filter) const = 0;
};

}  // namespace quor::rpc
