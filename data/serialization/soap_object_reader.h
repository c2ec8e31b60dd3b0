// SOAP responses read through the object-reader interface: the XML is parsed into a document
// tree (attributes and comments as children "<xmlattr>" and "<xmlcomment>") and every element is
// read as an object, an array or an untyped scalar, so that the value and record readers work on
// SOAP as on JSON. Members are found by their local names (the part after the first ':').
//   std::wstring xmlns;
//   auto root = RootSoapObjectReader::Parse(response, xmlns);
//   auto body = root->GetMember(L"Envelope")->GetMember(L"Body");
//
// Sub-readers share the ownership of their root's tree: one that outlives its root stays valid.
// Nesting deeper than kMaxSoapDepth elements is refused before the tree is built.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "core/runtime/object_reader.h"

namespace quor::rpc {

inline constexpr std::size_t kMaxSoapDepth = 512;

class RootSoapObjectReader : public IObjectReader, public IConcealingUnparser {
 public:
  // Parses the whole stream. A stream already at its end raises InvalidRequest; malformed XML,
  // and nesting deeper than kMaxSoapDepth, raise ParseError. xmlns receives the namespace of the
  // response element (Envelope/Body/first child), empty without one; its "protocol" attribute,
  // when it is an Int32, is the protocol version (1 otherwise).
  static std::unique_ptr<RootSoapObjectReader> Parse(std::wistream& in, std::wstring& xmlns);

  // Prints the document (declared "utf-8", no indentation) with the value of every element the
  // filter refuses replaced by "Конфиденциальные данные"; the reader's own tree stays as it is.
  void Unparse(std::wostream& out, IConcealingUnparseFilter& filter) const override = 0;

 protected:
  RootSoapObjectReader() = default;
};

}  // namespace quor::rpc
