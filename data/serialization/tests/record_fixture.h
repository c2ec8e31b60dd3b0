// A record format holding a field of every kind, with values that reach every branch of the
// record writers: money with and without the long form, enums and flags with and without
// dictionaries, a flags mask, dates, a file, arrays, a JSON object and a nested record set.
#pragma once

#include <memory>

#include "data/records/record.h"
#include "data/records/record_format.h"
#include "data/records/record_set.h"

namespace quor::testing_support {

std::shared_ptr<RecordFormat> FixtureRecordFormat();
// One Int32 field "x".
std::shared_ptr<RecordFormat> FixtureInnerFormat();
// A set of FixtureInnerFormat with one row holding `value`.
RecordSet FixtureInnerRows(int value);
// Fills a record of FixtureRecordFormat; "Num" is `number` and "Id" is `number` × 5.
void FillFixtureRecord(Record& record, long number);

}  // namespace quor::testing_support
