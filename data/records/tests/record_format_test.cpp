// Record formats: the name hash against python3 (which also searches the names of equal hash),
// random add/rename/remove sequences against a vector model, copies, equality and the copied
// format data, and records built over one format from several threads.
#include "data/records/record_format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text/format.h"
#include "core/text/tests/support/python_oracle.h"
#include "data/records/field_exceptions.h"
#include "data/records/record.h"
#include "data/records/record_set.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::NameOf;
using testing::OutcomeOf;
using testing_support::RunPython;

// Names travel to python3 as hexadecimal code units, one name per line ("-" for the empty one).
std::string Units(const std::wstring& name) {
  // An empty name would give a blank line. The dash marks it visibly and cannot be mistaken for a
  // unit, since units consist of hexadecimal digits.
  if (name.empty()) return "-";
  std::string out;
  for (const wchar_t c : name) {
    char unit[16];
    // The unit is made unsigned before printing, so a negative wchar_t appears as its 32-bit
    // pattern, ffffffff for the largest. L"id" becomes "69 64".
    std::snprintf(unit, sizeof unit, "%s%x", out.empty() ? "" : " ",
                  static_cast<unsigned>(static_cast<std::uint32_t>(c)));
    out += unit;
  }
  return out;
}

// Reverses Units, so that the names Python found can be used as field names.
std::wstring FromUnits(const std::string& line) {
  std::wstring name;
  if (line == "-") return name;
  std::istringstream in(line);
  for (std::string unit; in >> unit;) {
    name.push_back(static_cast<wchar_t>(std::stoul(unit, nullptr, 16)));
  }
  return name;
}

// Prints the hash of every input name, then "groups", then groups of names of one hash found
// among two-unit names over four letters and a band of supplementary characters.
constexpr char kHashScript[] = R"PY(
import sys
M = 2**64
def h(units):
    x = 0
    for u in units:
        if u >= 2**31: u -= 2**32  # a signed 32-bit unit widened with its sign
        x = (x * 65599 + u) % M
    return x ^ (x >> 16)
for line in sys.stdin:
    line = line.strip()
    units = [] if line == '-' else [int(u, 16) for u in line.split()]
    print(h(units))
print('groups')
found = {}
for first in range(ord('a'), ord('e')):
    for step in range(4):
        for rest in range(3):
            second = 0x10000 + step * 65599 + rest
            found.setdefault(h([first, second]), []).append('%x %x' % (first, second))
for names in found.values():
    if len(names) > 1: print(','.join(names))
)PY";

// The hashes stand in the order of the names asked for. Each group holds at least two different
// names with one hash, in the order Python found them.
struct HashOracle {
  std::vector<std::uint64_t> hashes;
  std::vector<std::vector<std::wstring>> groups;
};

// Sends the names to the script and splits its output at the "groups" line. The groups do not
// depend on the input, so an empty list of names is a valid way to get only them. They exist
// because raising the first unit by 1 adds 65599 to the sum, the same as raising the second by
// 65599: 'a' with 0x10000 + 65599 meets 'b' with 0x10000.
HashOracle AskPython(const std::vector<std::wstring>& names) {
  std::vector<std::string> in;
  for (const auto& name : names) in.push_back(Units(name));
  const std::vector<std::string> out = RunPython(kHashScript, in);
  HashOracle oracle;
  std::size_t i = 0;
  for (; i < out.size() && out[i] != "groups"; ++i) oracle.hashes.push_back(std::stoull(out[i]));
  // The increment steps over the marker. If the marker never came, the index is already past the
  // end and the groups stay empty, which the tests catch by asking for at least two.
  for (++i; i < out.size(); ++i) {
    std::vector<std::wstring> group;
    std::stringstream line(out[i]);
    for (std::string name; std::getline(line, name, ',');) group.push_back(FromUnits(name));
    oracle.groups.push_back(group);
  }
  return oracle;
}

TEST(RecordFormatTest, NameHashAgainstPythonAndItsCollisions) {
  // The unit 0xFFFFFFFF checks the widening with its sign: it counts as -1 and the hash is
  // 0xFFFF000000000000. Forty letters make the 64-bit product wrap around many times.
  const std::vector<std::wstring> names = {L"",
                                           L"a",
                                           L"id",
                                           L"имя",
                                           L"Поле_1",
                                           std::wstring(1, static_cast<wchar_t>(0xFFFFFFFFu)),
                                           std::wstring(40, L'z')};
  const HashOracle oracle = AskPython(names);
  ASSERT_EQ(oracle.hashes.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(FieldNameHash(names[i]), oracle.hashes[i]) << Units(names[i]);
  }
  EXPECT_EQ(FieldNameHash(L""), 0u);
  ASSERT_GE(oracle.groups.size(), 2u);
  for (const auto& group : oracle.groups) {
    ASSERT_GE(group.size(), 2u);
    // Python formed the groups with its own hash. This confirms that FieldNameHash collides on the
    // same names, without which the index checks below would not test collisions.
    for (const auto& name : group) EXPECT_EQ(FieldNameHash(name), FieldNameHash(group[0]));
  }
  // Every name of a group is found, the first inserted first in the index.
  RecordFormat format;
  const auto& group = oracle.groups[0];
  for (const auto& name : group) format.AddField(name, FieldType::Int32, 0);
  for (std::size_t i = 0; i < group.size(); ++i) EXPECT_EQ(format.GetFieldIndex(group[i]), i);
  // RemoveField takes an index or a name, and the typed zero selects the index. A bare 0 could
  // also be read as a null pointer.
  format.RemoveField(std::size_t{0});
  EXPECT_FALSE(format.FindFieldIndex(group[0]));
  // After the first of the colliding names is gone, the others must still be reachable, each one
  // position lower.
  for (std::size_t i = 1; i < group.size(); ++i) EXPECT_EQ(format.GetFieldIndex(group[i]), i - 1);
}

// What the model knows of one field format.
struct ModelField {
  std::wstring name;
  FieldType type;
  std::uint32_t flags;
  int precision;          // Money
  std::wstring entry;     // Enum: the name of dictionary index 1
  std::wstring fallback;  // String: the default value's text
};

// Compares a format with the model by every route a caller has: fields by position, lookup by
// name, and the copied data for nested fields. It keeps a reference to the pool, which must
// outlive it.
class FormatModelCheck {
 public:
  explicit FormatModelCheck(const std::vector<std::wstring>& pool) : pool_(pool) {}

  // A failed ASSERT leaves only this method, so a caller that wants to stop has to ask
  // HasFatalFailure itself.
  void Verify(const RecordFormat& format, const std::vector<ModelField>& model) const {
    ASSERT_EQ(format.GetFieldCount(), model.size());
    NestedIndexMap expected_map;
    for (std::size_t i = 0; i < model.size(); ++i) {
      const FldFormat& field = format.GetFieldFormat(i);
      const ModelField& m = model[i];
      ASSERT_EQ(field.GetName(), m.name) << i;
      ASSERT_EQ(field.GetType(), m.type) << i;
      ASSERT_EQ(field.GetFlags(), m.flags) << i;
      if (m.type == FieldType::Money) {
        ASSERT_EQ(field.GetPrecision(), m.precision);
      }
      if (m.type == FieldType::Enum) {
        ASSERT_EQ(field.GetDictionaryName(1), m.entry);
      }
      if (m.type == FieldType::String) {
        ASSERT_EQ(field.DefaultValue().ToString(), m.fallback);
      }
      if (m.type == FieldType::Record || m.type == FieldType::RecordSet) {
        // The map leads from a field's index in the format to its place among the nested fields.
        // Its size before the insertion is that place: in the list name, child, rows the entries
        // are 1 to 0 and 2 to 1.
        expected_map.emplace_back(i, expected_map.size());
      }
    }
    // The whole pool is looked up, including names not in the format now, so an index entry left
    // behind by a removal or a rename is noticed.
    for (const auto& name : pool_) {
      std::optional<std::size_t> expected;
      for (std::size_t i = 0; i < model.size(); ++i) {
        if (model[i].name == name) expected = i;
      }
      ASSERT_EQ(format.FindFieldIndex(name), expected) << Units(name);
    }
    const auto copied = format.GetCopiedFormatData();
    ASSERT_EQ(*copied->index_map, expected_map);
    // The nested format must exist exactly when there is a Record or RecordSet field, and be null
    // otherwise.
    ASSERT_EQ(copied->nested_format != nullptr, !expected_map.empty());
    for (const auto& [index, position] : expected_map) {
      ASSERT_EQ(copied->nested_format->GetFieldFormat(position).GetName(), model[index].name);
    }
  }

 private:
  const std::vector<std::wstring>& pool_;
};

TEST(RecordFormatTest, RandomChangesAgainstAVectorModel) {
  // No names are sent; only the colliding groups are needed here.
  const HashOracle oracle = AskPython({});
  ASSERT_GE(oracle.groups.size(), 2u);
  // The pool is kept small so that adds often meet a taken name and renames and removals often hit
  // an existing one. As names are unique in a format, it also limits the number of fields.
  std::vector<std::wstring> pool = {L"", L"a", L"b", L"c", L"имя", L"поле"};
  for (int i = 0; i < 12; ++i) pool.push_back(L"n" + std::to_wstring(i));
  for (std::size_t g = 0; g < 2; ++g)
    pool.insert(pool.end(), oracle.groups[g].begin(), oracle.groups[g].end());
  const FormatModelCheck check(pool);
  const FieldType types[] = {FieldType::Int32, FieldType::String, FieldType::Money,
                             FieldType::Enum,  FieldType::Record, FieldType::RecordSet};
  const std::uint32_t flag_choices[] = {0, kFormatNotNull, kFormatReadOnly};

  std::mt19937 random(5501);
  // Returns a number from 0 to n - 1. n must not be 0, because n - 1 would wrap, so the cases
  // below either leave early on an empty model or pass its size plus one.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  RecordFormat format;
  std::vector<ModelField> model;
  int serial = 0;
  std::size_t largest = 0;
  auto find = [&](const std::wstring& name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < model.size(); ++i) {
      if (model[i].name == name) return i;
    }
    return std::nullopt;
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const std::wstring name = pool[pick(pool.size())];
    // Adding has three of the eight choices, which lets the format grow in spite of the removals.
    switch (pick(8)) {
      case 0:
      case 1:
      case 7: {  // add
        const FieldType type = types[pick(std::size(types))];
        const std::uint32_t flags = flag_choices[pick(std::size(flag_choices))];
        // A taken name must be refused with this exact message. The Verify call after the switch
        // then shows that the refused add left the format as it was.
        if (find(name)) {
          EXPECT_EQ(OutcomeOf([&] { format.AddField(name, type, flags); }),
                    (testing::Outcome{NameOf<Exception>(), L"Ошибка! Поле с именем \"" + name +
                                                               L"\" уже входит в формат записи!"}));
          break;
        }
        FldFormat& added = format.AddField(name, type, flags);
        ModelField m{name, type, flags, 2, L"", L""};
        if (type == FieldType::Money) {
          m.precision = static_cast<int>(pick(6));
          added.SetPrecision(m.precision);
        } else if (type == FieldType::Enum) {
          // The serial number makes each entry and default text unique. If a removal shifted the
          // attributes to a neighbouring field, the check would see a different text.
          m.entry = L"e" + std::to_wstring(++serial);
          added.AddDictionaryEntry(1, m.entry);
        } else if (type == FieldType::String) {
          m.fallback = L"d" + std::to_wstring(++serial);
          Field source(FieldType::String, nullptr, nullptr);
          source.SetString(m.fallback);
          added.SetDefaultValue(source, true, nullptr);
        }
        model.push_back(m);
        break;
      }
      case 2: {  // types no field format takes: nothing changes, the name stays free
        const int bad[] = {60, 22, -1};
        const int type = bad[pick(3)];
        // A taken name is skipped, since the exception could then come from the duplicate name and
        // would say nothing about the type.
        if (find(name)) break;
        EXPECT_THROW(format.AddField(name, type, 0), Exception);
        break;
      }
      case 3: {  // rename by index, through the format or through the field format
        if (model.empty()) break;
        const std::size_t index = pick(model.size());
        const auto owner = find(name);
        auto rename = [&] {
          // Both routes have to keep the name index current and refuse a taken name with the same
          // message. A rename through the field format alone must therefore reach the format that
          // owns it.
          if (pick(2) == 0)
            format.RenameField(index, name);
          else
            format.GetFieldFormat(index).SetName(name);
        };
        // Only a name held by another field is an error. Giving a field the name it already has
        // takes the other branch and must succeed.
        if (owner && *owner != index) {
          EXPECT_EQ(OutcomeOf(rename),
                    (testing::Outcome{NameOf<Exception>(),
                                      L"Ошибка! Поле с именем \"" + name +
                                          L"\" уже присутствует в формате записи!"}));
        } else {
          rename();
          model[index].name = name;
        }
        break;
      }
      case 4: {  // remove by index, maybe one past the end
        // The extra value lets the index equal the field count, the first one out of range. It
        // also keeps the call to pick valid for an empty model, where index 0 must be refused.
        const std::size_t index = pick(model.size() + 1);
        if (index == model.size()) {
          EXPECT_EQ(OutcomeOf([&] { format.RemoveField(index); }),
                    (testing::Outcome{
                        NameOf<ValueIsOutOfRangeException>(),
                        Format(L"Индекс %1% выходит за пределы количества полей записи: %2%", index,
                               model.size())}));
        } else {
          format.RemoveField(index);
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
        }
        break;
      }
      case 5: {  // remove by name
        if (const auto index = find(name)) {
          format.RemoveField(StringView(name));
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(*index));
        } else {
          EXPECT_EQ(OutcomeOf([&] { format.RemoveField(StringView(name)); }).type,
                    NameOf<FieldNameNotFoundException>());
        }
        break;
      }
      case 6: {  // several at once, in any order with repeats
        // With fewer than three fields, two of three such steps are skipped, so bulk removals do
        // not keep the format near empty.
        if (model.size() < 3 && pick(3) != 0) break;
        std::vector<std::size_t> indexes;
        const std::size_t n = pick(4);
        for (std::size_t i = 0; i < n; ++i) indexes.push_back(pick(model.size() + 1));
        // The model needs each index once and in order. For {2, 0, 2} this leaves {0, 2}, and
        // erasing from the highest down removes 2 and then 0, so no erase shifts a position still
        // to be used.
        std::vector<std::size_t> sorted = indexes;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        // One index out of range must refuse the whole call. The model stays untouched here, so
        // Verify fails if the valid indexes of the list were removed before the error.
        if (!sorted.empty() && sorted.back() >= model.size()) {
          EXPECT_EQ(OutcomeOf([&] { format.RemoveFields(indexes); }).type,
                    NameOf<ValueIsOutOfRangeException>());
          break;
        }
        format.RemoveFields(indexes);
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        break;
      }
    }
    check.Verify(format, model);
    // Without this return a first mismatch would repeat in the remaining steps, because the
    // ASSERTs inside Verify do not end the test.
    if (::testing::Test::HasFatalFailure()) return;
    largest = std::max(largest, model.size());
  }
  // The sequence grew past the first re-packings and met the colliding names.
  EXPECT_GT(largest, 8u);
  // A clone holds equal field formats of its own.
  const auto clone = RecordFormat::Clone(format);
  EXPECT_TRUE(*clone == format);
  check.Verify(*clone, model);
}

TEST(RecordFormatTest, CopiesEqualityNamesAndTheCopiedData) {
  RecordFormat format;
  format.SetName(L"люди");
  format.AddField(L"name", FieldType::String, 0);
  format.AddField(L"child", FieldType::Record, 0);
  format.AddField(L"rows", FieldType::RecordSet, 0);
  const auto copied = format.GetCopiedFormatData();
  EXPECT_EQ(*copied->index_map, (NestedIndexMap{{1, 0}, {2, 1}}));
  ASSERT_TRUE(copied->nested_format);
  EXPECT_EQ(copied->nested_format->GetFieldCount(), 2u);
  EXPECT_EQ(copied->nested_format->GetFieldFormat(1).GetName(), L"rows");
  EXPECT_EQ(format.GetCopiedFormatData(), copied);  // cached

  const auto clone = RecordFormat::Clone(format);
  EXPECT_EQ(clone->GetName(), L"люди");
  EXPECT_TRUE(*clone == format);
  clone->SetName(L"other");
  EXPECT_FALSE(*clone != format);  // names are not compared
  // A changed flag has to break equality, in contrast to the changed format name above.
  clone->GetFieldFormat(0).SetNotNull(true);
  EXPECT_TRUE(*clone != format);

  // The same three fields in another order make a different format, so equality goes by position
  // and not by name.
  RecordFormat reordered;
  reordered.AddField(L"child", FieldType::Record, 0);
  reordered.AddField(L"name", FieldType::String, 0);
  reordered.AddField(L"rows", FieldType::RecordSet, 0);
  EXPECT_TRUE(reordered != format);

  format.RenameField(L"child", L"kid");
  const auto rebuilt = format.GetCopiedFormatData();
  // The rename has to drop the cached data. The next call returns a new object whose nested format
  // carries the new name, here at place 0 for field 1.
  EXPECT_NE(rebuilt, copied);
  EXPECT_EQ(rebuilt->nested_format->GetFieldFormat(0).GetName(), L"kid");

  RecordFormat plain;
  plain.AddField(L"x", FieldType::Int32, 0);
  EXPECT_TRUE(plain.GetCopiedFormatData()->index_map->empty());
  EXPECT_FALSE(plain.GetCopiedFormatData()->nested_format);
  // Index 1 equals the field count, so it is the lowest index that must be refused.
  EXPECT_EQ(OutcomeOf([&] { plain.GetFieldFormat(1); }),
            (testing::Outcome{NameOf<ValueIsOutOfRangeException>(),
                              L"Индекс 1 выходит за пределы количества полей записи: 1"}));
  EXPECT_EQ(OutcomeOf([&] { plain.RemoveFields({3}); }).details,
            L"Индекс 3 выходит за пределы количества полей записи: 1");
  EXPECT_EQ(OutcomeOf([&] { plain.GetFieldIndex(L"y"); }),
            (testing::Outcome{NameOf<FieldNameNotFoundException>(),
                              L"Ошибка! Имя поля \"y\" не найдено в формате записи!"}));
  EXPECT_EQ(OutcomeOf([&] { plain.AddField(L"z", 60, 0); }),
            (testing::Outcome{NameOf<FieldFormatInvalidTypeException>(),
                              L"Неверный тип данных для формата поля!"}));
  EXPECT_TRUE(plain.FindFieldIndex(L"x"));
  plain.RenameField(L"x", L"x");  // its own name: nothing changes
  EXPECT_EQ(plain.GetFieldIndex(L"x"), 0u);
}

TEST(RecordFormatTest, EightThreadsBuildRecordsOverOneFormat) {
  // All threads share this format and none changes its fields after this setup. Only the copied
  // data is dropped and built again while records are being made.
  auto format = std::make_shared<RecordFormat>();
  format->AddField(L"id", FieldType::Int64, kFormatNotNull);
  format->AddField(L"name", FieldType::String, 0);
  format->AddField(L"child", FieldType::Record, 0);
  format->AddField(L"rows", FieldType::RecordSet, 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The format and
    // the counter are captured by reference and live until the threads are joined.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread 0 drops the cached data 20 times while the others construct records, so the
        // rebuilding runs alongside its use.
        if (t == 0 && i % 10 == 0) format->ResetCopiedFormatData();
        Record record(format);
        record.GetMutableField(0).SetInt64(t * 1000 + i);
        record.GetMutableField(1).SetString(L"n");
        // The copy must have values of its own: writing -1 into it may not reach the record, whose
        // text is checked next. The ids t * 1000 + i do not overlap between threads, since i stays
        // below 200, so a value from another thread would show.
        Record copy = record;
        copy.GetMutableField(0).SetInt64(-1);
        const std::wstring expected =
            L"{id: " + std::to_wstring(t * 1000 + i) + L", name: \"n\", child: null, rows: null}";
        if (Format(L"%1%", record) != expected) ++failures;
        if (copy.GetField(0).GetInt64() != -1 || record.GetField(2).HasValue()) ++failures;
      }
    });
  }
  // The threads must be joined before the counter is read, and before the vector is destroyed, as
  // destroying a running thread object ends the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace quor
