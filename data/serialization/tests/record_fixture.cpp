/*
 * Builds the record and record-set values shared by the golden test of the record writers. One
 * function lays out a format, and FillFixtureRecord then finds each field by name and stores a
 * fixed value, so the record passed in must have that format and a renamed field must change in
 * both places. The nested set has its own one-field format. Formats are built anew on every call,
 * so two records made from separate calls share no format.
 */
#include "data/serialization/tests/record_fixture.h"

#include <sstream>

#include "core/values/any_value.h"
#include "core/values/flags_mask.h"
#include "core/values/rpc_file.h"
#include "core/values/time_interval.h"
#include "core/values/time_of_day.h"
#include "data/records/field_format.h"

namespace quor::testing_support {

std::shared_ptr<RecordFormat> FixtureRecordFormat() {
  auto format = std::make_shared<RecordFormat>();
  format->AddField(StringView(L"Num"), FieldType::Int64, 0).SetPrimaryKey(true);
  format->AddField(StringView(L"Id"), FieldType::ObjectId, 0);
  // The Boolean "@" and "$" fields are companions of "Id": at protocols 1 and 2 the three fold
  // into one hierarchy column. "Ref" has no companions and stays a plain identifier.
  format->AddField(StringView(L"Id@"), FieldType::Boolean, 0);
  format->AddField(StringView(L"Id$"), FieldType::Boolean, 0);
  format->AddField(StringView(L"Ref"), FieldType::ObjectId, 0);
  format->AddField(StringView(L"M2"), FieldType::Money, 0).SetPrecision(2);
  FldFormat& m2l = format->AddField(StringView(L"M2L"), FieldType::Money, 0);
  m2l.SetPrecision(2);
  // Bit 14 adds "l":true to the money type from protocol 4; "M2" and "M4" hold the same amounts
  // without it.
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
  // With bit 0 set the enum dictionary gets no "null" entry; "E" leaves the bit clear and gets one
  // from protocol 2.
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

std::shared_ptr<RecordFormat> FixtureInnerFormat() {
  auto inner = std::make_shared<RecordFormat>();
  inner->AddField(StringView(L"x"), FieldType::Int32, 0);
  return inner;
}

RecordSet FixtureInnerRows(int value) {
  RecordSet rows(FixtureInnerFormat());
  rows.AppendRow().GetMutableField(std::size_t{0}).SetInt32(value);
  return rows;
}

// Flags are packed two bits to a position, 2 for true and 1 for false: (2u << 6) | 1u is 129, so
// position 3 is true and position 0 false. "FE" holds 2u, position 0 true, with no dictionary to
// name it.
void FillFixtureRecord(Record& record, long number) {
  auto set = [&](const wchar_t* name) -> Field& { return record.GetMutableField(StringView(name)); };
  set(L"Num").SetInt64(number);
  set(L"Id").SetObjectId(ObjectId(number * 5, L""));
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
  // The size 7 is the length of "content"; change the two together.
  file.SetStream(std::make_shared<std::istringstream>("content"), 7);
  set(L"File").SetRpcFile(file);
  set(L"A").SetInt64Array(OptArray<long>{1, std::nullopt, 3});
  set(L"S").SetStringArray(OptArray<std::wstring>{std::nullopt, L"б"});
  set(L"J").SetAnyValue(AnyValue::FromString(L"{\"a\":[1,null]}"));
  set(L"RS").SetRecordSet(FixtureInnerRows(1));
}

}  // namespace quor::testing_support
