// Tests of reading UUID lists through an object reader: text forms, custom readers, order, errors.
#include "core/runtime/object_reader.h"

#include <boost/uuid/uuid_io.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text/exception.h"
#include "gtest/gtest.h"

namespace {

using namespace quor;

// A reader over an array of texts; an element may be marked as not a string.
class ArrayReader : public IObjectReader {
 public:
  explicit ArrayReader(std::vector<std::optional<std::wstring>> elements,
                       ICustomReader* custom = nullptr)
      : elements_(std::move(elements)), custom_(custom) {}
  void Read(std::wstring& value) override {
    if (!current_) throw Exception(std::wstring(L"The value is not a string."));
    value = *current_;
  }
  void DoIterateArray(const std::function<void(IObjectReader&)>& callback) override {
    for (const auto& element : elements_) {
      ArrayReader reader({}, custom_);
      reader.current_ = element;
      callback(reader);
    }
  }
  ICustomReader* FindCustomReader(const std::type_info& type) override {
    return type == typeid(boost::uuids::uuid) ? custom_ : nullptr;
  }

 private:
  std::vector<std::optional<std::wstring>> elements_;
  ICustomReader* custom_;
  std::optional<std::wstring> current_;
};

std::string Text(const boost::uuids::uuid& id) { return boost::uuids::to_string(id); }

TEST(ReadUuidList, TextFormsInOrder) {
  ArrayReader reader({L"123e4567-e89b-12d3-a456-426614174000",
                      L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
                      L"00112233445566778899aabbccddeeff"});
  const auto list = ReadUuidList(reader);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(Text(list[0]), "123e4567-e89b-12d3-a456-426614174000");
  EXPECT_EQ(Text(list[1]), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(Text(list[2]), "00112233-4455-6677-8899-aabbccddeeff");

  ArrayReader empty({});
  EXPECT_TRUE(ReadUuidList(empty).empty());
}

TEST(ReadUuidList, BadElementsEndTheReading) {
  ArrayReader bad({L"123e4567-e89b-12d3-a456-426614174000", L"not a uuid"});
  try {
    ReadUuidList(bad);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Details().find(L"not a uuid"), std::wstring::npos);
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("not a uuid"), std::string::npos);
  }
  ArrayReader not_text({std::nullopt});
  EXPECT_THROW(ReadUuidList(not_text), Exception);
}

class FixedReader : public ICustomReader {
 public:
  void Read(IObjectReader&, void* storage) override {
    auto* id = static_cast<boost::uuids::uuid*>(storage);
    for (std::size_t i = 0; i < 16; ++i) id->data[i] = static_cast<std::uint8_t>(calls * 16 + i);
    ++calls;
  }
  int calls = 0;
};

TEST(ReadUuidList, CustomReaderIsPreferred) {
  FixedReader custom;
  ArrayReader reader({L"ignored", L"also ignored"}, &custom);
  const auto list = ReadUuidList(reader);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(custom.calls, 2);
  EXPECT_EQ(Text(list[1]), "10111213-1415-1617-1819-1a1b1c1d1e1f");
}

}  // namespace
