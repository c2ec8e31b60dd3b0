// The SOAP readers over Boost.PropertyTree's case-insensitive wide tree and its XML parser, kept
// inside this file.
#include "data/serialization/soap_object_reader.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <iterator>
#include <sstream>

#include "core/runtime/rpc_exception.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/from_string.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"
#include "core/values/base64.h"
#include "core/values/rpc_file.h"
#include "data/records/strict_conversions.h"

namespace quor::rpc {

namespace {

namespace pt = boost::property_tree;
using Tree = pt::basic_ptree<std::wstring, std::wstring, pt::detail::less_nocase<std::wstring>>;

// Turns a SOAP text into readers over one shared property tree. Parse loads the stream, checks its
// nesting, lets Boost build the tree, takes the namespace and version off the response element and
// returns a RootReader. That root forwards reads to a SoapObjectReader on the document node;
// member and item readers point into the same tree and share its ownership. The shape of an
// element's children decides whether it counts as null, scalar, array or object.
constexpr wchar_t kAttributes[] = L"<xmlattr>";
constexpr wchar_t kComment[] = L"<xmlcomment>";
constexpr wchar_t kConcealed[] = L"Конфиденциальные данные";
constexpr wchar_t kBase64Error[] = L"Base64 decoding error";

// Property tree keeps attributes and comments as ordinary children under these two keys. Without
// this test an empty element with one attribute would look like an object instead of null.
bool IsReal(const Tree::value_type& child) {
  return child.first != kAttributes && child.first != kComment;
}

// The part after the first ':' (the whole name without one).
StringView LocalName(const std::wstring& name) {
  // The first colon ends the prefix: "soap:Body" gives "Body", and "a:b:c" gives "b:c". The result
  // is a view into name and must not outlive it.
  const std::size_t colon = name.find(L':');
  if (colon == std::wstring::npos) return StringView(name.data(), name.size());
  return StringView(name.data() + colon + 1, name.size() - colon - 1);
}

std::wstring Trimmed(const std::wstring& text) { return boost::algorithm::trim_copy(text); }

[[noreturn]] void RefuseParse(std::wstring text) { throw ParseError(std::move(text), 0, false); }

// Refuses nesting beyond the limit before the parser, which recurses, sees the text. Counts
// start tags that are not self-closing against end tags; comments, processing instructions,
// CDATA sections and declarations are skipped.
void CheckDepth(const std::wstring& text) {
  std::size_t depth = 0;
  std::size_t i = 0;
  // Moves i behind the end mark, or to the end of the text when the mark is missing, which ends
  // the scan and leaves the broken construct to the parser.
  auto skip_past = [&](const wchar_t* end_mark) {
    const std::size_t end = text.find(end_mark, i);
    i = end == std::wstring::npos ? text.size() : end + std::char_traits<wchar_t>::length(end_mark);
  };
  while ((i = text.find(L'<', i)) != std::wstring::npos) {
    // The longer openings are tried first, because comments and CDATA sections also begin with the
    // two characters of the declaration branch.
    if (text.compare(i, 4, L"<!--") == 0) {
      skip_past(L"-->");
    } else if (text.compare(i, 9, L"<![CDATA[") == 0) {
      skip_past(L"]]>");
    } else if (text.compare(i, 2, L"<?") == 0) {
      skip_past(L"?>");
    } else if (text.compare(i, 2, L"<!") == 0) {
      skip_past(L">");
    } else if (text.compare(i, 2, L"</") == 0) {
      // A stray end tag at depth 0 must not wrap the unsigned counter round to a huge value.
      if (depth > 0) --depth;
      skip_past(L">");
    } else {
      // A '>' inside a quoted attribute value does not end the tag, so the scan remembers which
      // kind of quote is open.
      wchar_t quote = 0;
      std::size_t j = i + 1;
      for (; j < text.size(); ++j) {
        const wchar_t c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == L'"' || c == L'\'') {
          quote = c;
        } else if (c == L'>') {
          break;
        }
      }
      // A tag cut off by the end of the text is not counted. j is at least i + 1, so text[j - 1]
      // stays in range. With the limit of 512, the 512th open element passes and the 513th is
      // refused.
      if (j < text.size() && text[j - 1] != L'/' && ++depth > kMaxSoapDepth) {
        RefuseParse(L"Превышена допустимая вложенность элементов XML");
      }
      i = j;
    }
  }
}

class SoapObjectReader : public IObjectReader {
 public:
  SoapObjectReader(std::shared_ptr<Tree> element, int protocol_version)
      : element_(std::move(element)), protocol_version_(protocol_version) {}

  // Compares at most the first two real children. Two with the same name make an array: x, x is
  // one, while x, y, y is an object. A lone child makes an object too, unless it is named "array".
  // An element with neither real children nor text is null, even when it has attributes.
  int ValueKind() override {
    const Tree& node = *element_;
    const Tree::value_type* first_real = nullptr;
    for (const Tree::value_type& child : node) {
      if (!IsReal(child)) continue;
      if (!first_real) {
        first_real = &child;
      } else {
        if (child.first == first_real->first) return kArray;
        break;
      }
    }
    if (!first_real) return node.data().empty() ? kNull : kScalar;
    if (boost::algorithm::iequals(node.front().first, L"array")) return kArray;
    return kObject;
  }

  void Read(std::wstring& value) override { value = element_->data(); }
  void ReadString(std::wstring& value) override { value = element_->data(); }

  // The three numeric reads trim the text and refuse an empty one, so a null element raises
  // InvalidParams instead of becoming 0.
  void Read(std::int64_t& value) override {
    value = DeStringifyInt64(NotEmpty(L"Value of Int64 type cannot be null"));
  }
  void Read(std::uint64_t& value) override {
    value = DeStringifyUInt64(NotEmpty(L"Value of UInt64 type cannot be null"));
  }
  void Read(double& value) override {
    value = DeStringifyDouble(NotEmpty(L"Value of long type cannot be null"));
  }
  // Case and outer white space do not matter, so " TRUE " gives true. A text outside the four
  // accepted ones, such as an empty one, raises ParseError and leaves value unchanged.
  void Read(bool& value) override {
    const std::wstring text = boost::algorithm::to_lower_copy(Trimmed(element_->data()));
    if (text == L"true" || text == L"1") {
      value = true;
    } else if (text == L"false" || text == L"0") {
      value = false;
    } else {
      RefuseParse(text);
    }
  }
  void Read(std::ostream& bytes) override {
    const std::string decoded = Base64::Decode(element_->data());
    bytes.write(decoded.data(), static_cast<std::streamsize>(decoded.size()));
  }
  // The content child is required; the setters for the identifier and the name are skipped when
  // those are absent. find compares the full key, ignoring case, so a namespace prefix counts as
  // part of the name here.
  void Read(RpcFile& file) override {
    const auto data = element_->find(L"Данные");
    if (data == element_->not_found()) {
      throw InvalidParams(L"Reading error: file is not serialized properly");
    }
    std::string bytes;
    // Decoding comes before the first setter, so bad content leaves file untouched. Whatever
    // Decode throws is logged and replaced by InvalidParams.
    try {
      bytes = Base64::Decode(data->second.data());
    } catch (...) {
      LogError(kBase64Error);
      throw InvalidParams(-1, kBase64Error, lang::Translate(kInternalErrorMessage));
    }
    // Taken before bytes is moved into the stream, after which its size says nothing.
    const std::uint64_t size = bytes.size();
    file.SetStream(std::make_shared<std::istringstream>(std::move(bytes)), size);
    const auto id = element_->find(L"Ид");
    if (id != element_->not_found()) file.SetId(std::wstring(id->second.data()));
    const auto name = element_->find(L"ИмяФайла");
    if (name != element_->not_found()) file.SetName(name->second.data());
  }

  bool HasMember(StringView name) override { return FindChild(name) != nullptr; }
  bool HasElement(std::size_t index) override { return index < Items().size(); }
  int ProtocolVersion() override { return protocol_version_; }

  std::unique_ptr<IObjectReader> Clone() override {
    auto clone = std::make_unique<SoapObjectReader>(element_, protocol_version_);
    clone->SetPath(Path());
    return clone;
  }

  // Reports children in document order, repeated names once per occurrence. The reader passed to
  // the callback is destroyed after the call, so a callback that wants to keep it has to clone it.
  void DoIterateObject(MemberCallback member) override {
    for (Tree::value_type& child : *element_) {
      if (!IsReal(child)) continue;
      SoapObjectReader reader(Share(child.second), protocol_version_);
      member(LocalName(child.first), reader);
    }
  }
  void DoIterateArray(ElementCallback element) override {
    for (Tree* item : Items()) {
      SoapObjectReader reader(Share(*item), protocol_version_);
      element(reader);
    }
  }
  void DoReadMember(StringView name, ElementCallback element) override {
    const std::unique_ptr<IObjectReader> member = GetMember(name);
    element(*member);
  }
  // Builds the whole item list to reach one index, so a loop over indexes repeats that pass;
  // DoIterateArray builds the list once.
  void DoReadElement(std::size_t index, ElementCallback element) override {
    const std::vector<Tree*> items = Items();
    if (index >= items.size()) {
      throw Exception(std::wstring(L"SoapObjectReader::Iterator::Get() out of range"));
    }
    SoapObjectReader reader(Share(*items[index]), protocol_version_);
    element(reader);
  }
  std::unique_ptr<IObjectReader> DoGetMember(StringView name) override {
    Tree* child = FindChild(name);
    if (!child) RefuseParse(name.str());
    return std::make_unique<SoapObjectReader>(Share(*child), protocol_version_);
  }

 protected:
  // A pointer to a node of this reader's tree that keeps the whole tree alive.
  std::shared_ptr<Tree> Share(Tree& node) const { return std::shared_ptr<Tree>(element_, &node); }

  // Points at this reader's own element but owns a share of the whole tree, so parent readers may
  // be destroyed first.
  std::shared_ptr<Tree> element_;
  int protocol_version_;

 private:
  std::wstring NotEmpty(const wchar_t* error) const {
    std::wstring text = Trimmed(element_->data());
    if (text.empty()) throw InvalidParams(error);
    return text;
  }

  // Names are compared without prefixes, which the tree's own key lookup cannot do, hence the
  // linear scan. Among repeated names the first in document order wins.
  Tree* FindChild(StringView name) const {
    for (Tree::value_type& child : *element_) {
      if (LocalName(child.first) == name) return &child.second;
    }
    return nullptr;
  }

  // The items of an array: the real children of a first child named "array" (any case), else
  // the element's own real children.
  std::vector<Tree*> Items() const {
    // A lone child without the wrapper gives a list of one item, although ValueKind calls such an
    // element an object.
    Tree* parent = element_.get();
    if (!parent->empty() && boost::algorithm::iequals(parent->front().first, L"array")) {
      parent = &parent->front().second;
    }
    std::vector<Tree*> items;
    for (Tree::value_type& child : *parent) {
      if (IsReal(child)) items.push_back(&child.second);
    }
    return items;
  }
};

class RootReader final : public RootSoapObjectReader {
 public:
  RootReader(std::shared_ptr<Tree> tree, int protocol_version)
      : tree_(std::move(tree)), reader_(tree_, protocol_version) {}

  int ValueKind() override { return reader_.ValueKind(); }
  void Read(std::wstring& value) override { reader_.Read(value); }
  void Read(std::int64_t& value) override { reader_.Read(value); }
  void Read(std::uint64_t& value) override { reader_.Read(value); }
  void Read(double& value) override { reader_.Read(value); }
  void Read(bool& value) override { reader_.Read(value); }
  void Read(std::ostream& bytes) override { reader_.Read(bytes); }
  void Read(RpcFile& file) override { reader_.Read(file); }
  void ReadString(std::wstring& value) override { reader_.ReadString(value); }
  bool HasMember(StringView name) override { return reader_.HasMember(name); }
  bool HasElement(std::size_t index) override { return reader_.HasElement(index); }
  int ProtocolVersion() override { return reader_.ProtocolVersion(); }
  // A root of its own deep copy of the tree.
  std::unique_ptr<IObjectReader> Clone() override {
    // Unlike a clone of SoapObjectReader, this one shares no nodes with the original or its
    // sub-readers.
    auto clone =
        std::make_unique<RootReader>(std::make_shared<Tree>(*tree_), reader_.ProtocolVersion());
    clone->SetPath(Path());
    return clone;
  }
  void DoIterateObject(MemberCallback member) override { reader_.DoIterateObject(member); }
  void DoIterateArray(ElementCallback element) override { reader_.DoIterateArray(element); }
  void DoReadMember(StringView name, ElementCallback element) override {
    const std::unique_ptr<IObjectReader> child = GetMember(name);
    element(*child);
  }
  void DoReadElement(std::size_t index, ElementCallback element) override {
    reader_.DoReadElement(index, element);
  }
  std::unique_ptr<IObjectReader> DoGetMember(StringView name) override {
    return reader_.DoGetMember(name);
  }

  void Unparse(std::wostream& out, IConcealingUnparseFilter& filter) const override {
    // Conceal overwrites nodes in place, and sub-readers share tree_, so it works on a copy.
    Tree copy = *tree_;
    Conceal(copy, filter);
    pt::xml_parser::write_xml(out, copy,
                              pt::xml_parser::xml_writer_settings<std::wstring>(L' ', 0, L"utf-8"));
  }

 private:
  // Walks depth first. LeaveKey is called after the children of an accepted key and not for a
  // refused one, so the filter can track the current path. Attribute and comment nodes are offered
  // to the filter too, under their special keys.
  static void Conceal(Tree& node, IConcealingUnparseFilter& filter) {
    for (Tree::value_type& child : node) {
      if (filter.EnterKey(LocalName(child.first))) {
        Conceal(child.second, filter);
        filter.LeaveKey();
      } else {
        // clear() empties the node's text as well as its children, so the placeholder has to be
        // set after it.
        child.second.clear();
        child.second.data() = kConcealed;
      }
    }
  }

  // Must stay declared before reader_: members are initialised in this order, and reader_ is built
  // from tree_.
  std::shared_ptr<Tree> tree_;
  SoapObjectReader reader_;
};

// The namespace and the protocol text on the response element: Envelope, Body, its first child.
void ReadResponseAttributes(const Tree& tree, std::wstring& xmlns, std::wstring& protocol) {
  for (const Tree::value_type& top : tree) {
    if (LocalName(top.first) != StringView(L"Envelope")) continue;
    for (const Tree::value_type& body : top.second) {
      // A Body without children is passed over, because front() needs at least one.
      if (LocalName(body.first) != StringView(L"Body") || body.second.empty()) continue;
      const Tree& response = body.second.front().second;
      for (const Tree::value_type& child : response) {
        if (child.first != kAttributes) continue;
        for (const Tree::value_type& attribute : child.second) {
          // The full attribute key is compared, so a prefixed declaration such as xmlns:soap is
          // not taken for the default namespace.
          if (attribute.first == L"xmlns") xmlns = attribute.second.data();
          if (attribute.first == L"protocol") protocol = attribute.second.data();
        }
      }
    }
  }
}

}  // namespace

std::unique_ptr<RootSoapObjectReader> RootSoapObjectReader::Parse(std::wistream& in,
                                                                 std::wstring& xmlns) {
  if (in.eof()) throw InvalidRequest();
  const std::wstring text{std::istreambuf_iterator<wchar_t>(in), std::istreambuf_iterator<wchar_t>()};
  CheckDepth(text);
  auto tree = std::make_shared<Tree>();
  // Malformed XML leaves as ParseError, as excessive nesting does, so callers need not handle
  // Boost's exception type.
  try {
    std::wistringstream source(text);
    pt::xml_parser::read_xml(source, *tree, 0);
  } catch (const pt::xml_parser::xml_parser_error& error) {
    RefuseParse(FromUtf8(error.message()));
  }
  // ReadResponseAttributes leaves a string alone when it finds no value for it, so the caller's
  // old text has to go first.
  xmlns.clear();
  std::wstring protocol;
  ReadResponseAttributes(*tree, xmlns, protocol);
  int version = 1;
  if (!protocol.empty()) {
    // A failed conversion does not assign version, so the preset 1 stands and the response is
    // still read.
    try {
      version = DeStringifyInt32(protocol);
    } catch (const DeStringifyError&) {
    }
  }
  return std::make_unique<RootReader>(std::move(tree), version);
}

}  // namespace quor::rpc
