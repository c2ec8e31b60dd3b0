// One record and one record set holding every kind of field value, written by the JSON writer at
// protocols 1 to 7 and compared with documents kept in tests/data/records. Those documents were
// written by hand from the wire rules, so they also pin what the rules say where the code could
// drift. python3 compares each pair with the members in the order written, and checks that every
// record and record-set object in the kept documents lists its members in its version's order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/text/tests/support/python_oracle.h"
#include "core/text/tests/support/temp_dir.h"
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
using testing_support::FixtureInnerFormat;
using testing_support::FixtureInnerRows;
using testing_support::FixtureRecordFormat;

TEST(RecordWriterGolden, RecordAndRecordSetEqualTheKeptDocumentsAtEveryVersion) {
  // The record and the set get separate formats, but both are filled with number 1, so "Num" is 1
  // and "Id" is 5 in each.
  Record record(FixtureRecordFormat());
  FillFixtureRecord(record, 1);
  RecordSet set(FixtureRecordFormat());
  FillFixtureRecord(set.AppendRow(), 1);
  // This is a reference into the set, so every field added here becomes part of what the set
  // writes. The fields must be in place before the loop below serializes it.
  Record& metadata = set.GetMetadataRecord();
  metadata.AddField(StringView(L"__NAV_RESULT__"), FieldType::NavigationResult, 0)
      .SetNavigationResult(dbi::NavigationResult(true, false));
  metadata.AddField(StringView(L"__PATH__"), FieldType::RecordSet, 0).SetRecordSet(FixtureInnerRows(7));
  // The nested objects carry different numbers: 1 in the row's "RS", 7 in the path and 8 here.
  // Writing one in the place of another therefore shows up as a value difference.
  Record outcome(FixtureInnerFormat());
  outcome.GetMutableField(std::size_t{0}).SetInt32(8);
  metadata.AddField(StringView(L"__OUTCOME__"), FieldType::Record, 0).SetRecord(outcome);
  metadata.AddField(StringView(L"Итого"), FieldType::Int64, 0).SetInt64(2);

  testing_support::TempDir dir;
  std::vector<std::string> lines;
  // Seven versions by two kinds give fourteen documents. The same record and set are written each
  // time, so a difference between versions comes from the protocol number alone.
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
      // One name, such as "record_v1.json", serves both the freshly written file in the temporary
      // directory and the kept document it is compared with.
      const std::string name = std::string(kind) + "_v" + std::to_string(version) + ".json";
      dir.Write(name, written);
      // Each line has four parts: version, kind, written path and kept path. The script splits on
      // whitespace, so neither path may contain a space.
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
  // The script answers one verdict per input line. It walks the kept document first and compares
  // the written one only when that walk finds no problem, so an order mistake in the kept document
  // is reported as "kept" and hides any difference in the pair. The order check lets members be
  // absent but not swapped: at version 4 "d", "s", "f" passes and "f", "d" does not. Objects are
  // loaded as lists of pairs, which keeps member order, and types are compared before values, so 1
  // and 1.0 differ.
  const std::vector<std::string> verdicts = testing_support::RunPython(script, lines);
  // A script that stops early gives fewer verdicts. Stopping here keeps the loop from passing on a
  // partial answer.
  ASSERT_EQ(verdicts.size(), lines.size());
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    // The verdict text starts two characters after the first colon. In "v1 record: ok" the colon
    // is at index 9, so the text from index 11 is "ok". Version and kind hold no colon, so later
    // ones in a path or a value do no harm, and the whole verdict is printed on failure.
    EXPECT_EQ(verdicts[i].substr(verdicts[i].find(':') + 2), "ok") << verdicts[i];
  }
}

}  // namespace
}  // namespace quor
