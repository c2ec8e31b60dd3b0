// The four factories over every id from -1 to 70: which ids build a cell, the state word each
// factory gives, and the refusals.
#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <cstdio>
#include <set>

#include "core/values/decimal.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_value.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::CellHolder;
using testing::NameOf;
using testing::Outcome;
using testing::OutcomeOf;

const std::set<int> kCellIds = {0,  1,  3,  4,  5,  6,  7,  8,  9,  11, 12, 13, 14, 15, 16, 17, 18,
                                19, 20, 21, 23, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
                                51, 52, 53, 56, 57, 58, 59};

std::string Hex(std::uint32_t flags) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", flags);
  return text;
}

// What one factory call gives: the state word in hex, "nullptr", or the exception.
std::string Result(const std::function<FieldData*(CellHolder&)>& make) {
  CellHolder cell;
  FieldData* built = nullptr;
  const Outcome outcome = OutcomeOf([&] { built = make(cell); });
  if (outcome.type != "none") {
    return outcome.type == NameOf<InvalidFieldTypeException>() &&
                   outcome.details == kInvalidFieldTypeText
               ? "invalid id"
               : outcome.type;
  }
  return built ? Hex(built->Flags()) : "nullptr";
}

struct FlagCase {
  bool not_null;
  bool read_only;
  const char* make;       // MakeFieldData without a source
  const char* make_void;  // the same for id 0
  const char* null;       // MakeNullFieldData
  const char* undefined;  // MakeUndefinedFieldData
};

TEST(FieldFactories, EveryIdFromMinusOneToSeventy) {
  const FlagCase cases[] = {
      {false, false, "0x3EBC0001", "0x3EBC0001", "0x3EBC0001", "0x3EBC0010"},
      {true, false, "0x3EBC0002", "0x3EBC0012", "0x3EBC0001", "0x3EBC0012"},
      {false, true, "0x3EBC0005", "0x3EBC0005", "0x3EBC0005", "0x3EBC0014"},
      {true, true, "0x3EBC0006", "0x3EBC0016", "0x3EBC0005", "0x3EBC0016"},
  };
  for (int id = -1; id <= 70; ++id) {
    const bool has_cell = kCellIds.count(id) > 0;
    for (const FlagCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << "id " << id << " not_null " << c.not_null
                                        << " read_only " << c.read_only);
      const std::string refused = "invalid id";
      const std::string make = Result([&](CellHolder& h) {
        return h.Make(id, c.not_null, c.read_only);
      });
      const std::string null = Result([&](CellHolder& h) { return h.MakeNull(id, c.read_only); });
      const std::string undefined = Result([&](CellHolder& h) {
        return h.MakeUndefined(id, c.not_null, c.read_only);
      });
      if (id == 54) {
        EXPECT_EQ(null, "nullptr");
        EXPECT_EQ(make, c.not_null ? refused : "nullptr");
        EXPECT_EQ(undefined, refused);
      } else if (!has_cell) {
        EXPECT_EQ(make, refused);
        EXPECT_EQ(null, refused);
        EXPECT_EQ(undefined, refused);
      } else {
        // The pointer cells have no object to hold when built NOT NULL: they start undefined.
        const bool undefined_default = id == 0 || id == FieldType::Record || id == FieldType::RecordSet;
        EXPECT_EQ(make, undefined_default ? c.make_void : c.make);
        EXPECT_EQ(null, c.null);
        EXPECT_EQ(undefined, c.undefined);
      }
    }
    // Copying checks the id before it looks at the source's class.
    CellHolder source;
    source.MakeNull(FieldType::Int64);
    const std::string copied = Result([&](CellHolder& h) {
      return h.Build([&](void* s) { return CopyFieldData(s, id, source.get()); });
    });
    if (!has_cell) {
      EXPECT_EQ(copied, "invalid id") << id;
    } else if (id >= 3 && id <= 6) {
      EXPECT_EQ(copied, "0x3EBC0001") << id;
    } else {
      EXPECT_EQ(copied, NameOf<std::bad_cast>()) << id;
    }
    EXPECT_GE(FieldDataSize(id), sizeof(FieldData)) << id;
    EXPECT_LE(FieldDataSize(id), CellHolder::kCapacity) << id;
    if (!has_cell) {
      EXPECT_EQ(FieldDataSize(id), sizeof(FieldValue<void*>)) << id;
    }
  }
}

TEST(FieldFactories, SourcesAndNullArguments) {
  const long number = 42;
  CellHolder cell;
  // With a source: the value copied, NOT NULL and read-only from the arguments.
  cell.Make(FieldType::Int32, true, true, &number);
  EXPECT_EQ(cell->Flags(), 0x3EBC0006u);
  EXPECT_EQ(cell->ToString(), L"42");
  cell.Make(FieldType::Int32, false, false, &number);
  EXPECT_EQ(cell->Flags(), 0x3EBC0000u);

  // Id 0 never takes a source; nor does an id without a cell.
  void* pointer = nullptr;
  for (int id : {0, 2, 54, 60}) {
    EXPECT_EQ(Result([&](CellHolder& h) { return h.Make(id, false, false, &pointer); }),
              "invalid id")
        << id;
  }
  // A null source is refused before the id is looked at.
  for (int id : {-1, 5, 54}) {
    const Outcome outcome = OutcomeOf([&] {
      cell.Build([&](void* s) { return CopyFieldData(s, id, nullptr); });
    });
    EXPECT_EQ(outcome, (Outcome{NameOf<UnexpectedNullArgumentException>(),
                                L"Значение аргумента не должно быть NULL!"}))
        << id;
  }
}

TEST(FieldFactories, CopyKeepsTheWholeStateWord) {
  CellHolder source;
  const std::wstring text = L"abc";
  source.Make(FieldType::String, true, true, &text);
  source->SetFlags(source->Flags() | 0x0500u);  // user flags 0 and 2
  CellHolder copy;
  copy.Build([&](void* s) { return CopyFieldData(s, FieldType::String, source.get()); });
  EXPECT_EQ(copy->Flags(), 0x3EBC0506u);
  EXPECT_EQ(copy->ToString(), L"abc");
  EXPECT_TRUE(copy->Equals(*source));
}

// The NOT NULL defaults of the id table, as the cells print them.
TEST(FieldFactories, NotNullDefaults) {
  const struct {
    int id;
    const wchar_t* text;
  } cases[] = {
      {0, L"null"},
      {1, L"false"},
      {3, L"0"},
      {6, L"0"},
      {8, L"0"},
      {9, L"0.00"},
      {11, L""},
      {12, L"????????????????????????????????"},
      {14, L"0"},
      {15, L"not-a-datetime"},
      {16, L"00:00:00"},
      {17, L"not-a-datetime"},
      {18, L"Двоичные данные, 0 байт"},
      {19, L"BLOB"},
      {23, L"0"},
      {34, L"00000000-0000-0000-0000-000000000000"},
      {35, L""},
      {36, L""},
      {45, L""},
      {48, L"null"},
      {57, L"P0DT0H0M0S"},
      {58, L""},
  };
  for (const auto& c : cases) {
    CellHolder cell;
    cell.Make(c.id, true, false);
    EXPECT_EQ(cell->ToString(), c.text) << c.id;
  }
}

// A cell whose value cannot be built leaves a destroyed cell in the storage.
TEST(FieldFactories, DestroyedStorageReadsAsDestroyed) {
  CellHolder cell;
  cell.Make(FieldType::String, true, false);
  cell->FromString(L"x");
  cell.Destroy();
  EXPECT_EQ(cell->Flags(), 0u);
  EXPECT_EQ(cell->ToString(), L"null");
  EXPECT_FALSE(cell->IsLive());
}

}  // namespace
}  // namespace quor
