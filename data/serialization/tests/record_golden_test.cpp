// One record and one record set holding every kind of field value, written by the JSON writer at
// protocols 1 to 7 and compared with documents kept in tests/data/records. Those documents were
// written by hand from the wire rules, so they also pin what the rules say where the code could
// drift. python3 compares each pair with the members in the order written, and checks that every
// record and record-set object in the kept documents lists its members in its version's order.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/tests/support/python_oracle.h"
#include "core/text/tests/support/temp_dir.h"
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

std::shared_ptr<RecordFormat> GoldenFixtureFormat() {
  auto format = std::make_shared<RecordFormat>();
  format->AddField(StringView(L"Num"), FieldType::Int64, 0).SetPrimaryKey(true);
  format->AddField(StringView(L"Id"), FieldType::ObjectId, 0);
  format->AddField(StringView(L"Id@"), FieldType::Boolean, 0);
  format->AddField(StringView(L"Id$"), FieldType::Boolean, 0);
  format->AddField(StringView(L"Ref"), FieldType::ObjectId, 0);
  format->AddField(StringView(L"M2"), FieldType::Money, 0).SetPrecision(2);
  FldFormat& m2l = format->AddField(StringView(L"M2L"), FieldType::Money, 0);
  m2l.SetPrecision(2);
  m2l.SetFlag(14, true);
  format->AddField(StringView(L"M4"), FieldType::Money, 0).SetPrecision(4);
  FldFormat& m4l = format->AddField(StringView(L"M4L"), FieldType::Money, 0);
  m4l.SetPrecision(4);
  m4l.SetFlag(14, true);
  FldFormat& e = format->AddField(StringView(L"E"), FieldType::Enum, 0);
  e.AddDictionaryEntry(-1, L"Минус");
  e.AddDictionaryEntry(1, L"Один");
  FldFormat& e1 = format->AddField(StringView(L"E1"), FieldType::Enum, 0);
  e1.AddDictionaryEntry(2, L"Два");
  e1.SetFlag(0, true);
  FldFormat& flags = format->AddField(StringView(L"F"), FieldType::Flags, 0);
  flags.AddDictionaryEntry(3, L"Третий");
  flags.AddDictionaryEntry(0, L"Нулевой");
  format->AddField(StringView(L"FE"), FieldType::Flags, 0);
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

std::shared_ptr<RecordFormat> GoldenInnerFormat() {
  auto inner = std::make_shared<RecordFormat>();
  inner->AddField(StringView(L"x"), FieldType::Int32, 0);
  return inner;
}

RecordSet GoldenInnerRows(int value) {
  RecordSet rows(GoldenInnerFormat());
  rows.AppendRow().GetMutableField(std::size_t{0}).SetInt32(value);
  return rows;
}

void FillGoldenFixture(Record& record) {
  auto set = [&](const wchar_t* name) -> Field& { return record.GetMutableField(StringView(name)); };
  set(L"Num").SetInt64(1);
  set(L"Id").SetObjectId(ObjectId(5, L""));
  set(L"Id@").SetBool(true);
  set(L"Id$").SetBool(false);
  set(L"Ref").SetObjectId(ObjectId(std::nullopt, L"ключ"));
  set(L"M2").SetString(L"1.25");
  set(L"M2L").SetString(L"1.25");
  set(L"M4").SetString(L"-3.1416");
  set(L"M4L").SetString(L"-3.1416");
  set(L"E").SetInt32(-1);
  set(L"E1").SetInt32(2);
  // Position 3 true, position 0 false.
  set(L"F").SetFlags(TriFlags{(2u << 6) | 1u});
  set(L"FE").SetFlags(TriFlags{2u});
  FlagsMask mask;
  mask.GetEntries()[3] = {false, false, true};
  mask.GetEntries()[7] = {true, true, false};
  set(L"FM").SetFlagsMask(mask);
  set(L"DT").SetDateTime(DateTime(StringView(L"2024-05-06 07:08:09")));
  set(L"T").SetTime(Time(36'000'000'000));
  set(L"TI").SetTimeInterval(TimeInterval(90'000'000));
  set(L"U").SetString(L"01234567-89ab-cdef-0123-456789abcdef");
  RpcFile file;
  file.SetName(L"отчёт.txt");
  file.SetStream(std::make_shared<std::istringstream>("content"), 7);
  set(L"File").SetRpcFile(file);
  set(L"A").SetInt64Array(OptArray<long>{1, std::nullopt, 3});
  set(L"S").SetStringArray(OptArray<std::wstring>{std::nullopt, L"б"});
  set(L"J").SetAnyValue(AnyValue::FromString(L"{\"a\":[1,null]}"));
  set(L"RS").SetRecordSet(GoldenInnerRows(1));
}

TEST(RecordWriterGolden, RecordAndRecordSetEqualTheKeptDocumentsAtEveryVersion) {
  Record record(GoldenFixtureFormat());
  FillGoldenFixture(record);
  RecordSet set(GoldenFixtureFormat());
  FillGoldenFixture(set.AppendRow());
  Record& metadata = set.GetMetadataRecord();
  metadata.AddField(StringView(L"__NAV_RESULT__"), FieldType::NavigationResult, 0)
      .SetNavigationResult(dbi::NavigationResult(true, false));
  metadata.AddField(StringView(L"__PATH__"), FieldType::RecordSet, 0).SetRecordSet(GoldenInnerRows(7));
  Record outcome(GoldenInnerFormat());
  outcome.GetMutableField(std::size_t{0}).SetInt32(8);
  metadata.AddField(StringView(L"__OUTCOME__"), FieldType::Record, 0).SetRecord(outcome);
  metadata.AddField(StringView(L"Итого"), FieldType::Int64, 0).SetInt64(2);

  testing_support::TempDir dir;
  std::vector<std::string> lines;
  for (int version = 1; version <= 7; ++version) {
    for (const char* kind : {"record", "recordset"}) {
      const std::string written = testing_support::JsonOf(
          [&](IObjectWriter& w) {
            if (std::string(kind) == "record") {
              SerializeStandaloneRecord(w, record);
            } else {
              SerializeStandaloneRecordSet(w, set);
            }
          },
          version);
      const std::string name = std::string(kind) + "_v" + std::to_string(version) + ".json";
      dir.Write(name, written);
      lines.push_back(std::to_string(version) + " " + kind + " " + dir.File(name) + " " +
                      std::string(QUOR_SERIALIZATION_TEST_DATA) + "/records/" + name);
    }
  }
  // Equal means equal values with members in the same order (the kept documents are indented).
  const std::string script = R"(
import json, sys
def load(path):
    with open(path, 'rb') as f:
        return json.loads(f.read().decode('utf-8'), object_pairs_hook=lambda pairs: ('{}', pairs))
def first_difference(a, b, path):
    if type(a) != type(b):
        return path + ': ' + repr(a)[:80] + ' != ' + repr(b)[:80]
    if isinstance(a, tuple):
        ka, kb = [k for k, _ in a[1]], [k for k, _ in b[1]]
        if ka != kb:
            return path + ': members ' + ','.join(ka) + ' != ' + ','.join(kb)
        for (k, va), (_, vb) in zip(a[1], b[1]):
            d = first_difference(va, vb, path + '/' + k)
            if d: return d
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return path + ': length ' + str(len(a)) + ' != ' + str(len(b))
        for i, (va, vb) in enumerate(zip(a, b)):
            d = first_difference(va, vb, path + '/' + str(i))
            if d: return d
        return None
    return None if a == b else path + ': ' + repr(a) + ' != ' + repr(b)
def order(version, kind):
    if kind == 'record':
        if version <= 2: return ['d', 'k', 's']
        if version == 3: return ['d', 'k', 's', '_type']
        if version <= 5: return ['d', 'k', 's', 'f', '_type']
        if version == 6: return ['f', 'd', 'k', 's', '_type']
        return ['f', 'd', 'k', 's', 'tp', '_type']
    full = [('f', version >= 6), ('d', True), ('k', True), ('s', True), ('tp', version >= 7),
            ('f', 4 <= version <= 5), ('n', True), ('p', True), ('r', True), ('m', True),
            ('_type', version >= 3)]
    return [k for k, keep in full if keep]
def check_order(value, version, kind, path):
    keys = [k for k, _ in value[1]]
    wanted = order(version, kind)
    position = 0
    for key in keys:
        if key not in wanted[position:]:
            return path + ': order ' + ','.join(keys)
        position = wanted.index(key, position) + 1
    return None
def walk(value, version, kind, path):
    # kind: what the object at this place is known to be, or None.
    if isinstance(value, tuple):
        members = dict(value[1])
        if kind is None and 'd' in members and version >= 3:
            kind = members.get('_type')
        if kind is None and 'd' in members:
            kind = 'record' if isinstance(members['d'], tuple) else 'recordset'
        if kind is not None:
            problem = check_order(value, version, kind, path)
            if problem: return problem
        for k, v in value[1]:
            child = None
            if kind is not None and k == 'p': child = 'recordset'
            if kind is not None and k in ('r', 'm'): child = 'record'
            if kind is not None and k in ('s', 'k', 'n'): continue
            problem = walk(v, version, child, path + '/' + k)
            if problem: return problem
    elif isinstance(value, list):
        for i, v in enumerate(value):
            problem = walk(v, version, None, path + '/' + str(i))
            if problem: return problem
    return None
for line in sys.stdin:
    version, kind, written, kept = line.split()
    golden = load(kept)
    problem = walk(golden, int(version), kind, 'kept') or first_difference(load(written), golden, kind)
    print('v' + version + ' ' + kind + ': ' + (problem or 'ok'))
)";
  const std::vector<std::string> verdicts = testing_support::RunPython(script, lines);
  ASSERT_EQ(verdicts.size(), lines.size());
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    EXPECT_EQ(verdicts[i].substr(verdicts[i].find(':') + 2), "ok") << verdicts[i];
  }
}

}  // namespace
}  // namespace quor
