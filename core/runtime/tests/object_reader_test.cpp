// Tests of the object reader's base bodies (size, visiting, optional reads, member readers with
// their path, float reads) and of reading UUID lists through a reader: text forms, custom readers,
// order, errors.
#include "core/runtime/object_reader.h"

#include <boost/uuid/uuid_io.hpp>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text/exception.h"
#include "gtest/gtest.h"

namespace {

using namespace quor;

// A small tree of values: null, text, double, array or object (members in order).
struct Node {
  // A default Node is the null value, which is why the tests write Node() for null.
  int kind = IObjectReader::kNull;
  // Set only for strings. A number is also kScalar, so an empty text is what tells the two apart.
  std::optional<std::wstring> text;
  double number = 0;
  std::vector<std::pair<std::wstring, Node>> children;  // names are empty for array elements

  static Node Text(std::wstring value) {
    Node node;
    node.kind = IObjectReader::kScalar;
    node.text = std::move(value);
    return node;
  }
  static Node Number(double value) {
    Node node;
    node.kind = IObjectReader::kScalar;
    node.number = value;
    return node;
  }
  // Elements are stored with empty names, so arrays and objects share one children vector, and
  // lookups must check the kind before they trust a name.
  static Node Array(std::vector<Node> elements) {
    Node node;
    node.kind = IObjectReader::kArray;
    for (auto& element : elements) node.children.emplace_back(L"", std::move(element));
    return node;
  }
  static Node Object(std::vector<std::pair<std::wstring, Node>> members) {
    Node node;
    node.kind = IObjectReader::kObject;
    node.children = std::move(members);
    return node;
  }
};

// Implements only the pure operations, over a tree; the base bodies under test are left alone.
class TreeReader : public IObjectReader {
 public:
  // The node is held by reference and must outlive the reader and whatever readers it hands out;
  // the tests therefore keep their trees in named locals.
  explicit TreeReader(const Node& node, ICustomReader* custom = nullptr)
      : node_(node), custom_(custom) {}

  int ValueKind() override { return node_.kind; }
  void Read(std::wstring& value) override {
    if (!node_.text) throw Exception(std::wstring(L"The value is not a string."));
    value = *node_.text;
  }
  void Read(std::int64_t&) override { Refuse(); }
  void Read(std::uint64_t&) override { Refuse(); }
  // Text is refused even when it looks like a number, such as "1.5", and the refusal comes before
  // the assignment, so the caller's value stays as it was.
  void Read(double& value) override {
    if (node_.kind != kScalar || node_.text) Refuse();
    value = node_.number;
  }
  void Read(bool&) override { Refuse(); }
  void Read(std::ostream&) override { Refuse(); }
  void Read(RpcFile&) override { Refuse(); }
  void ReadString(std::wstring& value) override { Read(value); }
  bool HasMember(StringView name) override { return Find(name) != nullptr; }
  // The kind check is needed because an object has children too, and an index must not reach its
  // members.
  bool HasElement(std::size_t index) override {
    return node_.kind == kArray && index < node_.children.size();
  }
  int ProtocolVersion() override { return 1; }
  // A newly built reader does not take over the path, so it is copied by hand; the node itself is
  // shared, not copied.
  std::unique_ptr<IObjectReader> Clone() override {
    auto copy = std::make_unique<TreeReader>(node_, custom_);
    copy->SetPath(Path());
    return copy;
  }
  // Each member gets a reader on the stack that lives only for its callback, so a callback must
  // not keep the reference. Members come in stored order.
  void DoIterateObject(MemberCallback member) override {
    if (node_.kind != kObject) Refuse();
    for (const auto& [name, child] : node_.children) {
      TreeReader reader(child, custom_);
      member(name, reader);
    }
  }
  void DoIterateArray(ElementCallback element) override {
    if (node_.kind != kArray) Refuse();
    for (const auto& child : node_.children) {
      TreeReader reader(child.second, custom_);
      element(reader);
    }
  }
  void DoReadMember(StringView name, ElementCallback element) override {
    const Node* child = Find(name);
    if (child == nullptr) Refuse();
    TreeReader reader(*child, custom_);
    element(reader);
  }
  void DoReadElement(std::size_t index, ElementCallback element) override {
    if (!HasElement(index)) Refuse();
    TreeReader reader(node_.children[index].second, custom_);
    element(reader);
  }
  // The child is returned without a path. The test of member readers relies on this: a path seen
  // there must have been set by the base's GetMember.
  std::unique_ptr<IObjectReader> DoGetMember(StringView name) override {
    const Node* child = Find(name);
    if (child == nullptr) Refuse();
    return std::make_unique<TreeReader>(*child, custom_);
  }
  // Only the UUID type gets the custom reader, which is null when none was given; other types take
  // the base's answer.
  ICustomReader* CustomReader(const std::type_info& type) override {
    return type == typeid(boost::uuids::uuid) ? custom_ : IObjectReader::CustomReader(type);
  }

 private:
  [[noreturn]] static void Refuse() { throw Exception(std::wstring(L"refused")); }
  // Returns null for anything but an object, since array elements have empty names that an empty
  // lookup would otherwise match. With duplicate names the first one wins.
  const Node* Find(StringView name) const {
    if (node_.kind != kObject) return nullptr;
    for (const auto& [key, child] : node_.children) {
      if (StringView(key) == name) return &child;
    }
    return nullptr;
  }

  const Node& node_;
  ICustomReader* custom_;
};

// The base bodies a reader does not override.
class PlainReader : public TreeReader {
 public:
  using TreeReader::TreeReader;
  // Undoes TreeReader's override, so that the base's default answer can be tested.
  ICustomReader* CustomReader(const std::type_info& type) override {
    return IObjectReader::CustomReader(type);
  }
};

TEST(ObjectReaderBase, SizeCountsMembersOrElementsAndIsZeroOtherwise) {
  const Node object = Node::Object({{L"a", Node::Text(L"x")}, {L"b", Node()}});
  // The inner array counts as one element whatever it holds, so the size is 3, not 4.
  const Node array = Node::Array({Node::Number(1), Node::Array({Node(), Node()}), Node()});
  const Node empty = Node::Object({});
  const Node text = Node::Text(L"abc");
  const Node null;
  EXPECT_EQ(TreeReader(object).Size(), 2u);
  EXPECT_EQ(TreeReader(array).Size(), 3u);
  EXPECT_EQ(TreeReader(empty).Size(), 0u);
  EXPECT_EQ(TreeReader(text).Size(), 0u);
  EXPECT_EQ(TreeReader(null).Size(), 0u);
}

TEST(ObjectReaderBase, VisitGivesNamesForMembersAndNoneForElements) {
  // The names are out of alphabetical order on purpose: a visit that sorted them would give a=2
  // first.
  const Node object = Node::Object({{L"b", Node::Text(L"1")}, {L"a", Node::Text(L"2")}});
  std::vector<std::wstring> seen;
  TreeReader(object).DoIterate([&](const std::optional<StringView>& name, IObjectReader& value) {
    std::wstring text;
    value.Read(text);
    seen.push_back((name ? std::wstring(name->data(), name->size()) : L"-") + L"=" + text);
  });
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"b=1", L"a=2"}));

  const Node array = Node::Array({Node::Text(L"x"), Node::Text(L"y")});
  seen.clear();
  TreeReader(array).DoIterate([&](const std::optional<StringView>& name, IObjectReader& value) {
    std::wstring text;
    value.Read(text);
    seen.push_back((name ? L"named " : L"") + text);
  });
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"x", L"y"}));

  // Text and null have nothing to visit, and the visit must throw instead of quietly making no
  // calls.
  for (const Node& scalar : {Node::Text(L"x"), Node()}) {
    try {
      TreeReader(scalar).DoIterate([](const std::optional<StringView>&, IObjectReader&) {});
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), L"The value is neither an object nor an array.");
    }
  }
}

TEST(ObjectReaderBase, OptionalReadsAskFirstAndReportWhetherTheyRead) {
  const Node object = Node::Object({{L"a", Node::Text(L"x")}});
  const Node array = Node::Array({Node::Text(L"first")});
  const Node text = Node::Text(L"x");
  struct Row {
    const Node* node;
    bool by_name;
    bool expected;
  };
  // Covers the right kind and both wrong kinds for each way of asking. A wrong kind counts as
  // absent: asking the array for member "a" gives false, not an error.
  const Row rows[] = {{&object, true, true},  {&array, true, false}, {&text, true, false},
                      {&array, false, true},  {&object, false, false}, {&text, false, false}};
  for (const Row& row : rows) {
    int calls = 0;
    TreeReader reader(*row.node);
    auto count = [&calls](IObjectReader&) { ++calls; };
    // TreeReader's own DoReadMember and DoReadElement throw when the item is missing, so a plain
    // false shows that the base asked HasMember or HasElement first.
    const bool found = row.by_name ? reader.DoReadOptionalMember(L"a", count)
                                   : reader.DoReadOptionalElement(0, count);
    EXPECT_EQ(found, row.expected);
    EXPECT_EQ(calls, row.expected ? 1 : 0);
  }
  int calls = 0;
  // Here the kind is right but the index is one past the end of a one-element array.
  EXPECT_FALSE(TreeReader(array).DoReadOptionalElement(1, [&](IObjectReader&) { ++calls; }));
  EXPECT_EQ(calls, 0);
}

TEST(ObjectReaderBase, MemberReadersCarryTheParentsPath) {
  const Node object = Node::Object({{L"inner", Node::Object({{L"leaf", Node::Text(L"v")}})}});
  TreeReader root(object);
  root.SetPath(L"params.request");
  auto inner = root.GetMember(L"inner");
  // The path is the parent's as it stands; the member's name is not appended, so it is not
  // "params.request.inner".
  EXPECT_EQ(inner->Path(), L"params.request");
  auto leaf = inner->GetMember(L"leaf");
  EXPECT_EQ(leaf->Path(), L"params.request");
  std::wstring text;
  leaf->Read(text);
  EXPECT_EQ(text, L"v");
  EXPECT_EQ(leaf->Clone()->Path(), L"params.request");
  EXPECT_THROW(root.GetMember(L"absent"), Exception);
}

TEST(ObjectReaderBase, FloatIsTheDoubleNarrowedAndDefaultsAreEmpty) {
  const Node number = Node::Number(0.1);
  // Starts at a value the read cannot produce, so an untouched result would show.
  float value = 5;
  TreeReader(number).ReadFloat(value);
  EXPECT_EQ(value, 0.1f);

  const Node text = Node::Text(L"1.5");
  value = 5;
  EXPECT_THROW(TreeReader(text).ReadFloat(value), Exception);
  // A failed read leaves the caller's float alone.
  EXPECT_EQ(value, 5.0f);

  PlainReader plain(text);
  // The node holds text, yet the base body reports no scalar kind, because it does not look at the
  // value.
  EXPECT_EQ(plain.ScalarKind(), IObjectReader::kNoScalar);
  EXPECT_EQ(plain.CustomReader(typeid(boost::uuids::uuid)), nullptr);
}

std::string Text(const boost::uuids::uuid& id) { return boost::uuids::to_string(id); }

// An empty optional becomes a null element, which lets a test put a null among the texts.
Node TextArray(const std::vector<std::optional<std::wstring>>& texts) {
  std::vector<Node> elements;
  for (const auto& text : texts) elements.push_back(text ? Node::Text(*text) : Node());
  return Node::Array(std::move(elements));
}

TEST(ReadUuidList, TextFormsInOrder) {
  // Three spellings: hyphenated, braced in capitals, and 32 bare digits. Text() prints each UUID
  // in lower case with hyphens, so the expected strings differ from the second and third inputs.
  const Node array = TextArray({L"123e4567-e89b-12d3-a456-426614174000",
                                L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
                                L"00112233445566778899aabbccddeeff"});
  TreeReader reader(array);
  const auto list = ReadUuidList(reader);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(Text(list[0]), "123e4567-e89b-12d3-a456-426614174000");
  EXPECT_EQ(Text(list[1]), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(Text(list[2]), "00112233-4455-6677-8899-aabbccddeeff");

  const Node none = TextArray({});
  TreeReader empty(none);
  EXPECT_TRUE(ReadUuidList(empty).empty());
}

TEST(ReadUuidList, BadElementsEndTheReading) {
  // The first element is valid, so the error must come from the second and must quote its text.
  // Either exception type is accepted, as long as the message names the bad value.
  const Node array = TextArray({L"123e4567-e89b-12d3-a456-426614174000", L"not a uuid"});
  TreeReader bad(array);
  try {
    ReadUuidList(bad);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Details().find(L"not a uuid"), std::wstring::npos);
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("not a uuid"), std::string::npos);
  }
  // A null element is an error, not something to skip.
  const Node nulls = TextArray({std::nullopt});
  TreeReader not_text(nulls);
  EXPECT_THROW(ReadUuidList(not_text), Exception);
  // A valid UUID on its own is still refused: a single value is not treated as a list of one.
  const Node scalar = Node::Text(L"123e4567-e89b-12d3-a456-426614174000");
  TreeReader not_array(scalar);
  EXPECT_THROW(ReadUuidList(not_array), Exception);
}

class FixedReader : public ICustomReader {
 public:
  // The storage must point to a UUID. Byte i becomes calls * 16 + i, so each call gives different
  // bytes: the first 00 to 0f, the second 10 to 1f. The count goes up only after the bytes are
  // filled.
  void Read(IObjectReader&, void* storage) override {
    auto* id = static_cast<boost::uuids::uuid*>(storage);
    for (std::size_t i = 0; i < 16; ++i) id->data[i] = static_cast<std::uint8_t>(calls * 16 + i);
    ++calls;
  }
  int calls = 0;
};

TEST(ReadUuidList, CustomReaderIsPreferred) {
  FixedReader custom;
  // Neither text is a UUID, so success shows that the custom reader replaced the parsing.
  const Node array = TextArray({L"ignored", L"also ignored"});
  TreeReader reader(array, &custom);
  const auto list = ReadUuidList(reader);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(custom.calls, 2);
  // The second element was read with calls at 1, so its bytes run from 16 (hex 10) to 31 (hex 1f),
  // which also confirms the order of the list.
  EXPECT_EQ(Text(list[1]), "10111213-1415-1617-1819-1a1b1c1d1e1f");
}

}  // namespace
