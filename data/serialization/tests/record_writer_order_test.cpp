// A record and a record set holding every kind of value, written at protocols 1 to 7: python3
// parses each document and checks, with the members in the order written, that every record
// and record-set object lists its members in the order its version prescribes.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/tests/support/python_oracle.h"
#include "core/values/any_value.h"
#include "core/values/flags_mask.h"
#include "core/values/rpc_file.h"
#include "core/values/time_interval.h"
#include "core/values/time_of_day.h"
#include "data/records/field_format.h"
#include "data/records/navigation_result.h"
#include "data/records/record.h"
#include "data/records/record_format.h"
#include "data/records/record_set.h"
#include "data/serialization/record_writer.h"
#include "data/serialization/tests/writer_test_support.h"

namespace quor {
namespace {

using testing_support::JsonOf;

std::shared_ptr<RecordFormat> OrderFixtureFormat() {
  auto format = std::make_shared<RecordFormat>();
  format->AddField(StringView(L"Num"), FieldType::Int64, 0).SetPrimaryKey(true);
  format->AddField(StringView(L"Id"), FieldType::ObjectId, 0);
  format->AddField(StringView(L"Id@"), FieldType::Boolean, 0);
  format->AddField(StringView(L"Id$"), FieldType::Boolean, 0);
  format->AddField(StringView(L"Ref"), FieldType::ObjectId, 0);
  format->AddField(StringView(L"M2"), FieldType::Money, 0).SetPrecision(2);
  FldFormat& m4 = format->AddField(StringView(L"M4"), FieldType::Money, 0);
  m4.SetPrecision(4);
  m4.SetFlag(14, true);
  format->AddField(StringView(L"E"), FieldType::Enum, 0).AddDictionaryEntry(-1, L"Минус");
  FldFormat& e1 = format->AddField(StringView(L"E1"), FieldType::Enum, 0);
  e1.AddDictionaryEntry(2, L"Два");
  e1.SetFlag(0, true);
  format->AddField(StringView(L"F"), FieldType::Flags, 0).AddDictionaryEntry(3, L"Третий");
  format->AddField(StringView(L"FM"), FieldType::FlagsMask, 0);
  format->AddField(StringView(L"DT"), FieldType::DateTime, 0).SetFlag(13, true);
  format->AddField(StringView(L"T"), FieldType::Time, 0);
  format->AddField(StringView(L"TI"), FieldType::TimeInterval, 0);
  format->AddField(StringView(L"U"), FieldType::Uuid, 0);
  format->AddField(StringView(L"File"), FieldType::RpcFile, 0);
  format->AddField(StringView(L"A"), FieldType::Int64Array, 0);
  format->AddField(StringView(L"S"), FieldType::StringArray, 0);
  format->AddField(StringView(L"J"), FieldType::JsonObject, 0);
  format->AddField(StringView(L"RS"), FieldType::RecordSet, 0);
  format->SetName(StringView(L"Фикстура"));
  return format;
}

void FillOrderFixture(Record& record, long number) {
  auto set = [&](const wchar_t* name) -> Field& { return record.GetMutableField(StringView(name)); };
  set(L"Num").SetInt64(number);
  set(L"Id").SetObjectId(ObjectId(number * 10, L""));
  set(L"Id@").SetBool(true);
  set(L"Id$").SetBool(false);
  set(L"Ref").SetObjectId(ObjectId(std::nullopt, L"ключ"));
  set(L"M2").SetString(L"1.25");
  set(L"M4").SetString(L"-3.5");
  set(L"E").SetInt32(-1);
  set(L"E1").SetInt32(2);
  set(L"F").SetFlags(TriFlags{2u << 6});
  FlagsMask mask;
  mask.GetEntries()[3] = {false, false, true};
  set(L"FM").SetFlagsMask(mask);
  set(L"DT").SetDateTime(DateTime(StringView(L"2024-05-06 07:08:09")));
  set(L"T").SetTime(Time(36'000'000'000));
  set(L"TI").SetTimeInterval(TimeInterval(90'000'000));
  set(L"U").SetString(L"01234567-89ab-cdef-0123-456789abcdef");
  RpcFile file;
  file.SetStream(std::make_shared<std::istringstream>("content"), 7);
  set(L"File").SetRpcFile(file);
  set(L"A").SetInt64Array(OptArray<long>{1, std::nullopt, 3});
  set(L"S").SetStringArray(OptArray<std::wstring>{std::nullopt, L"б"});
  set(L"J").SetAnyValue(AnyValue::FromString(L"{\"a\":[1,null]}"));
  auto inner = std::make_shared<RecordFormat>();
  inner->AddField(StringView(L"x"), FieldType::Int32, 0);
  RecordSet rows(inner);
  rows.AppendRow().GetMutableField(std::size_t{0}).SetInt32(1);
  set(L"RS").SetRecordSet(rows);
}

TEST(RecordWriterOrders, EveryObjectListsItsMembersInTheOrderOfItsVersion) {
  Record record(OrderFixtureFormat());
  FillOrderFixture(record, 1);
  RecordSet set(OrderFixtureFormat());
  for (long n = 1; n <= 2; ++n) FillOrderFixture(set.AppendRow(), n);
  Record& metadata = set.GetMetadataRecord();
  metadata.AddField(StringView(L"__NAV_RESULT__"), FieldType::NavigationResult, 0)
      .SetNavigationResult(dbi::NavigationResult(true, true));
  metadata.AddField(StringView(L"__PATH__"), FieldType::RecordSet, 0).SetRecordSet(set);
  metadata.AddField(StringView(L"__OUTCOME__"), FieldType::Record, 0).SetRecord(record);
  metadata.AddField(StringView(L"Итого"), FieldType::Int64, 0).SetInt64(2);

  std::vector<std::string> lines;
  for (int version = 1; version <= 7; ++version) {
    lines.push_back(std::to_string(version) + " record " +
                    JsonOf([&](IObjectWriter& w) { SerializeStandaloneRecord(w, record); }, version));
    lines.push_back(std::to_string(version) + " recordset " +
                    JsonOf([&](IObjectWriter& w) { SerializeStandaloneRecordSet(w, set); }, version));
  }
  // Each object with "d" is a record or a record set; its members must be a subsequence of its
  // version's order, with the members every such object has.
  const std::string script = R"(
import json, sys
def orders(version, kind):
    if kind == 'record':
        if version <= 2: return ['d', 'k', 's'], ['d']
        if version == 3: return ['d', 'k', 's', '_type'], ['d', '_type']
        if version <= 5: return ['d', 'k', 's', 'f', '_type'], ['d', 'f', '_type']
        return ['f', 'd', 'k', 's', 'tp', '_type'], ['f', 'd', '_type']
    full = ['f6', 'd', 'k', 's', 'tp', 'f45', 'n', 'p', 'r', 'm', '_type']
    keep = {'f6': version >= 6, 'tp': version >= 7, 'f45': 4 <= version <= 5, '_type': version >= 3}
    order = [k for k in full if keep.get(k, True)]
    order = ['f' if k in ('f6', 'f45') else k for k in order]
    required = [k for k in order if k in ('d', 'f', '_type')]
    return order, required
def check(pairs, version, kind, path, problems):
    keys = [k for k, _ in pairs]
    order, required = orders(version, kind)
    position = 0
    for key in keys:
        if key not in order[position:]:
            problems.append(path + ': ' + ','.join(keys))
            return
        position = order.index(key, position) + 1
    for key in required:
        if key not in keys:
            problems.append(path + ': missing ' + key + ' in ' + ','.join(keys))
def walk(value, version, kind, path, problems):
    if isinstance(value, list) and value and isinstance(value[0], tuple):
        kinds = dict(value).get('_type')
        if any(k == 'd' for k, _ in value):
            d = dict(value)['d']
            if kinds:
                is_set = kinds == 'recordset'
            elif d:
                is_set = not isinstance(d[0], tuple)  # a record's values are members
            else:
                is_set = kind == 'recordset'
            check(value, version, 'recordset' if is_set else 'record', path, problems)
        for k, v in value:
            child_kind = 'recordset' if k in ('p',) else 'record' if k in ('r', 'm') else None
            walk(v, version, child_kind, path + '/' + k, problems)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            walk(v, version, None, path + '/' + str(i), problems)
for line in sys.stdin:
    version, kind, text = line.rstrip('\n').split(' ', 2)
    document = json.loads(text, object_pairs_hook=lambda pairs: pairs)
    problems = []
    walk(document, int(version), kind, kind, problems)
    print('v' + version + ' ' + kind + ': ' + ('ok' if not problems else '; '.join(problems)))
)";
  const std::vector<std::string> verdicts = testing_support::RunPython(script, lines);
  ASSERT_EQ(verdicts.size(), lines.size());
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    EXPECT_EQ(verdicts[i].substr(verdicts[i].find(':') + 2), "ok") << verdicts[i] << "\n" << lines[i];
  }
}

}  // namespace
}  // namespace quor
