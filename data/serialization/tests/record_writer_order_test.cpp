// A record and a record set holding every kind of value, written at protocols 1 to 7: python3
// parses each document and checks, with the members in the order written, that every record
// and record-set object lists its members in the order its version prescribes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/text/tests/support/python_oracle.h"
#include "data/records/navigation_result.h"
#include "data/records/record.h"
#include "data/records/record_format.h"
#include "data/records/record_set.h"
#include "data/serialization/record_writer.h"
#include "data/serialization/tests/record_fixture.h"
#include "data/serialization/tests/writer_test_support.h"

namespace quor {
namespace {

using testing_support::FillFixtureRecord;
using testing_support::FixtureRecordFormat;
using testing_support::JsonOf;

// Builds fourteen lines, a record and a record set for each of seven protocols, and hands them to
// a single python3 run that answers with one verdict per line. The values are filled in once,
// before the loop, so between versions the writer's protocol number is what changes. Verdicts are
// matched to lines by index, so the script has to print in input order.
TEST(RecordWriterOrders, EveryObjectListsItsMembersInTheOrderOfItsVersion) {
  Record record(FixtureRecordFormat());
  FillFixtureRecord(record, 1);
  RecordSet set(FixtureRecordFormat());
  for (long n = 1; n <= 2; ++n) FillFixtureRecord(set.AppendRow(), n);
  Record& metadata = set.GetMetadataRecord();
  // These metadata fields give the set its optional members: the navigation result becomes "n",
  // the path "p", the outcome "r", and the last field, which has an ordinary name, goes into "m".
  // Without one of them, its place in the order would go unchecked.
  metadata.AddField(StringView(L"__NAV_RESULT__"), FieldType::NavigationResult, 0)
      .SetNavigationResult(dbi::NavigationResult(true, true));
  metadata.AddField(StringView(L"__PATH__"), FieldType::RecordSet, 0).SetRecordSet(set);
  metadata.AddField(StringView(L"__OUTCOME__"), FieldType::Record, 0).SetRecord(record);
  metadata.AddField(StringView(L"Итого"), FieldType::Int64, 0).SetInt64(2);

  std::vector<std::string> lines;
  for (int version = 1; version <= 7; ++version) {
    // The script splits a line at its first two spaces, so spaces inside the JSON do no harm, but
    // a line break inside it would cut the document in two.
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
  // The script loads objects as lists of pairs, because a dict would hide a repeated member. It
  // looks for a member after the place of the previous one, so a swap and a repeat are both
  // reported. Protocols 1 and 2 have no "_type", so there the kind is read from "d": a pair as
  // first element means a record, a plain list means rows.
  const std::vector<std::string> verdicts = testing_support::RunPython(script, lines);
  // A script that stops part way prints fewer verdicts, and the loop below would pass over the
  // documents left without one.
  ASSERT_EQ(verdicts.size(), lines.size());
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    // Skips the first colon and the space after it: "v3 record: ok" leaves "ok", while a problem
    // leaves the path and the members found there.
    EXPECT_EQ(verdicts[i].substr(verdicts[i].find(':') + 2), "ok") << verdicts[i] << "\n" << lines[i];
  }
}

}  // namespace
}  // namespace quor
