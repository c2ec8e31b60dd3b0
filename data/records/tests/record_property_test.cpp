// Copy-on-write as a property: random operations on records, record sets and their copies,
// checked after every step against plain deep models. A change through one copy never shows
// through another; a copy that shares its format with the record it came from keeps it while
// that record reshapes its own.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/text/format.h"
#include "data/records/field_exceptions.h"
#include "data/records/record.h"
#include "data/records/record_set.h"

namespace quor {
namespace {

// Applies random operations to records and record sets and repeats each one on a plain value
// model, so that sharing between copies shows up as a difference in text. Step picks an operation
// that changes an object and its model together; Check then compares every pair through TextOf,
// which rebuilds the printed form from the model alone. Objects and models sit at equal indexes of
// parallel vectors, and each operation has to keep them so. The last test follows one shared
// format by hand while its owner adds and removes fields.
struct RecModel;
struct SetModel;

// Records nest through fields, so the nested values are vectors: a std::vector member may name a
// type that is still incomplete, a std::optional member may not. Copying a model copies the whole
// tree, so two models never share state.
struct FieldModel {
  std::wstring name;
  int type;
  std::optional<std::wstring> text;  // scalar fields
  std::vector<RecModel> record;      // 0 or 1: a Record field's value
  std::vector<SetModel> set;         // 0 or 1: a RecordSet field's value
};

struct RecModel {
  std::vector<FieldModel> fields;
  // Compared with OwnsFormat after each step. While it is false, adding or removing fields must be
  // refused with an exception.
  bool owns = true;
};

struct SetModel {
  // Column names and types in order; field k of each row belongs to entry k here.
  std::vector<std::pair<std::wstring, int>> shape;
  std::vector<RecModel> rows;
  RecModel metadata;
  // Counts successful advances and is not a row index: 0 and 1 both mean that row 0 is current, 2
  // means row 1.
  std::size_t position = 0;
};

// Declared ahead because the two overloads call each other: a record can hold a set and a set
// holds records.
std::wstring TextOf(const SetModel& set);

std::wstring TextOf(const RecModel& record) {
  if (record.fields.empty()) return L"{}";
  std::wstring out = L"{";
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const FieldModel& f = record.fields[i];
    if (i) out += L", ";
    out += f.name + L": ";
    // Nested values are tested before the scalar text, since a Record or RecordSet field leaves
    // text unset and would otherwise print as null.
    if (!f.record.empty()) {
      out += TextOf(f.record[0]);
    } else if (!f.set.empty()) {
      out += TextOf(f.set[0]);
    } else if (!f.text) {
      out += L"null";
    } else if (f.type == FieldType::String) {
      out += L"\"";
      for (wchar_t c : *f.text) {
        // Only the quote is escaped, a backslash goes out as it is: q"q prints as "q\"q".
        if (c == L'"') out += L'\\';
        out += c;
      }
      out += L"\"";
    } else {
      out += *f.text;
    }
  }
  return out + L"}";
}

std::wstring TextOf(const SetModel& set) {
  std::wstring out = L"[";
  for (std::size_t i = 0; i < set.rows.size(); ++i) {
    if (i) out += L", ";
    out += TextOf(set.rows[i]);
  }
  out += L"]";
  // Metadata follows the closing bracket with no separator, and only when it has fields, as in
  // [{a: 1}]__METADATA__:{m: 2}.
  if (!set.metadata.fields.empty()) out += L"__METADATA__:" + TextOf(set.metadata);
  return out;
}

// Builds the model of a fresh row: one null field for each column, and no format of its own
// because a row uses the format of its set.
RecModel RowOf(const SetModel& set) {
  RecModel row;
  row.owns = false;
  for (const auto& [name, type] : set.shape) row.fields.push_back({name, type, {}, {}, {}});
  return row;
}

class CopyOnWriteRun {
 public:
  explicit CopyOnWriteRun(unsigned seed) : random_(seed) {}

  void Step() {
    // Copying and field writes take two of the sixteen numbers each, so they come up twice as
    // often as any other operation.
    switch (Pick(16)) {
      case 0:
        NewRecord();
        break;
      case 1:
      case 2:
        CopyRecord();
        break;
      case 3:
      case 4:
        WriteRecordField();
        break;
      case 5:
        AddRecordField();
        break;
      case 6:
        RemoveRecordFields();
        break;
      case 7:
        NestRecord();
        break;
      case 8:
        NestSet();
        break;
      case 9:
        ChangeNested();
        break;
      case 10:
        NewSet();
        break;
      case 11:
        CopySet();
        break;
      case 12:
        AppendOrWriteRow();
        break;
      case 13:
        InsertRow();
        break;
      case 14:
        AdvanceSet();
        break;
      case 15:
        AddMetadata();
        break;
    }
  }

  // The ASSERT macros leave only this method when they fail, so the caller has to ask for a fatal
  // failure itself before it goes on.
  void Check() const {
    for (std::size_t i = 0; i < records_.size(); ++i) {
      ASSERT_EQ(Format(L"%1%", records_[i]), TextOf(record_models_[i])) << "record " << i;
      ASSERT_EQ(records_[i].OwnsFormat(), record_models_[i].owns) << "record " << i;
    }
    for (std::size_t i = 0; i < sets_.size(); ++i) {
      const SetModel& m = set_models_[i];
      ASSERT_EQ(Format(L"%1%", sets_[i]), TextOf(m)) << "set " << i;
      // An empty set is skipped because GetCurrentRecord throws when there is no row 0.
      if (!m.rows.empty()) {
        const std::size_t current = m.position == 0 ? 0 : m.position - 1;
        ASSERT_EQ(Format(L"%1%", *sets_[i].GetCurrentRecord()), TextOf(m.rows[current]))
            << "set " << i;
      }
    }
  }

  // Counts changes that were really made. Steps that find nothing suitable, and changes that are
  // refused, are left out.
  std::size_t operations = 0;

 private:
  // The distribution includes both bounds, hence n - 1. The argument must be at least 1, since 0
  // would wrap to the largest std::size_t; callers return early on empty lists.
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  std::wstring Value(int type) {
    // Gives -1000 to 999 in plain decimal, so the text written to an Int64 field is also the text
    // it prints.
    if (type == FieldType::Int64) return std::to_wstring(static_cast<long>(Pick(2000)) - 1000);
    const wchar_t* texts[] = {L"x", L"q\"q", L"", L"длинный текст"};
    return texts[Pick(4)];
  }

  // Takes ownership of both arguments. Up to ten objects are added; after that a random one is
  // overwritten together with its model, so assignment over an object that may still share data
  // with others is exercised too.
  template <class T, class M>
  void Keep(std::vector<T>& objects, std::vector<M>& models, T&& object, M&& model) {
    if (objects.size() < 10) {
      objects.push_back(std::move(object));
      models.push_back(std::move(model));
    } else {
      const std::size_t at = Pick(objects.size());
      objects[at] = std::move(object);
      models[at] = std::move(model);
    }
    ++operations;
  }

  void NewRecord() {
    Record record;
    RecModel model;
    const std::size_t n = 1 + Pick(3);
    for (std::size_t i = 0; i < n; ++i) AddTo(record, model);
    Keep(records_, record_models_, std::move(record), std::move(model));
  }

  void AddTo(Record& record, RecModel& model) {
    const int types[] = {FieldType::Int64, FieldType::String, FieldType::Record,
                         FieldType::RecordSet};
    const int type = types[Pick(4)];
    // The serial number never repeats within a run, so names stay unique in each record even after
    // copying, and AddField cannot fail on a duplicate.
    const std::wstring name = L"f" + std::to_wstring(++serial_);
    record.AddField(name, type, 0);
    model.fields.push_back({name, type, {}, {}, {}});
  }

  void CopyRecord() {
    if (records_.empty()) return NewRecord();
    const std::size_t i = Pick(records_.size());
    const Record& source = records_[i];
    RecModel model = record_models_[i];
    Record copy;
    // The last constructor flag decides ownership: true makes the copy an owner, false a sharer,
    // whatever the source was. Plain copying and assignment keep the source's state, so the
    // model's flag stays as copied.
    switch (Pick(5)) {
      case 0:
        copy = Record(source);
        break;
      case 1:
        copy = Record(source, false, true);
        model.owns = true;
        break;
      case 2:
        copy = Record(source, true, false);
        model.owns = false;
        break;
      case 3:
        copy = Record(source, true, true);
        model.owns = true;
        break;
      case 4:
        copy = source;
        break;
    }
    Keep(records_, record_models_, std::move(copy), std::move(model));
  }

  // A scalar field of a record, or none.
  std::optional<std::size_t> ScalarField(const RecModel& model) {
    // Candidates are collected first so that each has the same chance, and so that Pick is not
    // called with zero.
    std::vector<std::size_t> scalars;
    for (std::size_t k = 0; k < model.fields.size(); ++k) {
      const int type = model.fields[k].type;
      if (type == FieldType::Int64 || type == FieldType::String) scalars.push_back(k);
    }
    if (scalars.empty()) return std::nullopt;
    return scalars[Pick(scalars.size())];
  }

  // Makes the same change to a field and its model, null one time in five. Int64 fields are also
  // written through SetString, so one path serves both scalar types.
  void Write(Field& field, FieldModel& model) {
    if (Pick(5) == 0) {
      field.SetNull();
      model.text.reset();
      return;
    }
    model.text = Value(model.type);
    field.SetString(*model.text);
  }

  void WriteRecordField() {
    if (records_.empty()) return;
    const std::size_t i = Pick(records_.size());
    const auto k = ScalarField(record_models_[i]);
    if (!k) return;
    FieldModel& m = record_models_[i].fields[*k];
    // Index and name must reach the same field, which holds because names are unique within a
    // record.
    Write(
        Pick(2) ? records_[i].GetMutableField(*k) : records_[i].GetMutableField(StringView(m.name)),
        m);
    ++operations;
  }

  void AddRecordField() {
    if (records_.empty()) return;
    const std::size_t i = Pick(records_.size());
    // A record without its own format has to refuse the new field and keep its text. The model is
    // not touched and the step is not counted.
    if (!record_models_[i].owns) {
      const std::wstring before = Format(L"%1%", records_[i]);
      EXPECT_THROW(records_[i].AddField(L"nope", FieldType::Int64, 0),
                   RecordMustOwnFormatException);
      EXPECT_EQ(Format(L"%1%", records_[i]), before);
      return;
    }
    AddTo(records_[i], record_models_[i]);
    ++operations;
  }

  void RemoveRecordFields() {
    if (records_.empty()) return;
    const std::size_t i = Pick(records_.size());
    RecModel& model = record_models_[i];
    if (model.fields.empty()) return;
    std::vector<std::size_t> indexes;
    // The same index can be drawn twice. The record receives the list as drawn, and {1, 1} must
    // remove one field, not two.
    for (std::size_t n = 1 + Pick(2); n > 0; --n) indexes.push_back(Pick(model.fields.size()));
    if (!model.owns) {
      EXPECT_THROW(records_[i].RemoveFields(indexes), RecordMustOwnFormatException);
      return;
    }
    records_[i].RemoveFields(indexes);
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    // Erasing from the highest index down keeps the lower ones valid: for {0, 2} of p, q, r, s, r
    // goes first and then p, leaving q, s.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
      model.fields.erase(model.fields.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    ++operations;
  }

  std::optional<std::size_t> FieldOfType(const RecModel& model, int type) {
    std::vector<std::size_t> found;
    for (std::size_t k = 0; k < model.fields.size(); ++k) {
      if (model.fields[k].type == type) found.push_back(k);
    }
    if (found.empty()) return std::nullopt;
    return found[Pick(found.size())];
  }

  void NestRecord() {
    if (records_.empty()) return;
    const std::size_t i = Pick(records_.size());
    const std::size_t j = Pick(records_.size());
    const auto k = FieldOfType(record_models_[i], FieldType::Record);
    // The limit on text length keeps repeated nesting from growing without bound, since a record
    // can be put into itself again and again.
    if (!k || TextOf(record_models_[j]).size() > 400) return;
    // Taken before the write because i may equal j: the field then holds the record as it stood
    // before the change.
    RecModel value = record_models_[j];
    records_[i].GetMutableField(*k).SetRecord(records_[j]);
    record_models_[i].fields[*k].record = {std::move(value)};
    record_models_[i].fields[*k].set.clear();
    ++operations;
  }

  void NestSet() {
    if (records_.empty() || sets_.empty()) return;
    const std::size_t i = Pick(records_.size());
    const std::size_t j = Pick(sets_.size());
    const auto k = FieldOfType(record_models_[i], FieldType::RecordSet);
    if (!k || TextOf(set_models_[j]).size() > 400) return;
    // The field gets a value of its own, so later steps on sets_[j] must not show in the record,
    // nor the other way round.
    records_[i].GetMutableField(*k).SetRecordSet(sets_[j]);
    record_models_[i].fields[*k].set = {set_models_[j]};
    ++operations;
  }

  // Changes a record or record set held by a field of a record.
  void ChangeNested() {
    if (records_.empty()) return;
    const std::size_t i = Pick(records_.size());
    RecModel& model = record_models_[i];
    // Changes the first field that holds something changeable. A nested record with no scalar
    // field is passed over and the search goes on.
    for (std::size_t k = 0; k < model.fields.size(); ++k) {
      FieldModel& f = model.fields[k];
      if (!f.record.empty()) {
        const auto inner = ScalarField(f.record[0]);
        if (!inner) continue;
        Field& outer = records_[i].GetMutableField(k);
        Write(outer.GetNestedMutableField(*inner), f.record[0].fields[*inner]);
        ++operations;
        return;
      }
      if (!f.set.empty()) {
        // The row is added only to the set inside this record. The set it was copied from, and
        // other copies of the record, must keep their row count.
        RecordSet& set = records_[i].GetMutableField(k).GetMutableRecordSet();
        set.AppendRow();
        f.set[0].rows.push_back(RowOf(f.set[0]));
        ++operations;
        return;
      }
    }
  }

  void NewSet() {
    auto format = std::make_shared<RecordFormat>();
    SetModel model;
    // Column b has index 1 in both shapes, with or without c; InsertRow relies on that.
    model.shape = {{L"a", FieldType::Int64}, {L"b", FieldType::String}};
    if (Pick(2)) model.shape.push_back({L"c", FieldType::Int64});
    for (const auto& [name, type] : model.shape) format->AddField(name, type, 0);
    RecordSet set(format);
    Keep(sets_, set_models_, std::move(set), std::move(model));
  }

  void CopySet() {
    if (sets_.empty()) return NewSet();
    const std::size_t j = Pick(sets_.size());
    RecordSet copy = Pick(2) ? RecordSet(sets_[j]) : sets_[j];
    // The whole model is copied, position and metadata included, because a copied set starts at
    // the row where its source stood.
    SetModel model = set_models_[j];
    Keep(sets_, set_models_, std::move(copy), std::move(model));
  }

  void AppendOrWriteRow() {
    if (sets_.empty()) return;
    const std::size_t j = Pick(sets_.size());
    SetModel& model = set_models_[j];
    // An empty set has no row to write, so it always gets one; otherwise one step in three
    // appends.
    if (model.rows.empty() || Pick(3) == 0) {
      sets_[j].AppendRow();
      model.rows.push_back(RowOf(model));
    } else {
      const std::size_t r = Pick(model.rows.size());
      const std::size_t k = Pick(model.shape.size());
      Write(sets_[j].GetMutableRow(r).GetMutableField(k), model.rows[r].fields[k]);
    }
    ++operations;
  }

  void InsertRow() {
    if (sets_.empty()) return;
    const std::size_t j = Pick(sets_.size());
    SetModel& model = set_models_[j];
    // One more than the number of rows, so that inserting at the end is drawn as well.
    const std::size_t at = Pick(model.rows.size() + 1);
    RecModel row = RowOf(model);
    if (!model.rows.empty() && Pick(2)) {
      // A row of the set itself: same format object, a deep copy.
      const std::size_t from = Pick(model.rows.size());
      // A separate record keeps the source apart from the set while that set is being changed.
      const Record source = sets_[j].GetRow(from);
      sets_[j].InsertRow(at, source);
      row = model.rows[from];
    } else {
      // A record of another format: copied by name, the other fields at their defaults.
      Record partial;
      const std::wstring text = Value(FieldType::String);
      partial.AddField(L"b", FieldType::String, 0).SetString(text);
      sets_[j].InsertRow(at, partial);
      // Index 1 is column b; the other columns stay null as RowOf left them.
      row.fields[1].text = text;
    }
    // The position is left alone, so the current row is found by index: at position 2, an insert
    // at 0 makes the former row 0 current.
    model.rows.insert(model.rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
    ++operations;
  }

  void AdvanceSet() {
    if (sets_.empty()) return;
    const std::size_t j = Pick(sets_.size());
    SetModel& model = set_models_[j];
    const bool moved = sets_[j].Next();
    // Next succeeds while rows remain ahead. At the end it returns false and stays, and a row
    // added later lets it move again.
    EXPECT_EQ(moved, model.position < model.rows.size());
    if (moved) ++model.position;
    ++operations;
  }

  void AddMetadata() {
    if (sets_.empty()) return;
    const std::size_t j = Pick(sets_.size());
    const std::wstring name = L"m" + std::to_wstring(++serial_);
    const std::wstring value = Value(FieldType::Int64);
    // The metadata record takes fields like any other, but a field added here must not appear in
    // copies of this set.
    sets_[j].GetMetadataRecord().AddField(name, FieldType::Int64, 0).SetString(value);
    set_models_[j].metadata.fields.push_back({name, FieldType::Int64, value, {}, {}});
    EXPECT_EQ(sets_[j].GetMetadata(name).ToString(), value);
    ++operations;
  }

  std::mt19937 random_;
  // Shared by record fields and metadata entries, so no generated name occurs twice in a run.
  int serial_ = 0;
  std::vector<Record> records_;
  std::vector<RecModel> record_models_;
  std::vector<RecordSet> sets_;
  std::vector<SetModel> set_models_;
};

TEST(RecordCopyOnWriteTest, NoChangeShowsThroughAnotherCopy) {
  // Fixed seeds make a failure repeatable, and the traces name the seed and the step at which it
  // appeared.
  for (unsigned seed : {5510u, 5511u, 5512u}) {
    SCOPED_TRACE(seed);
    CopyOnWriteRun run(seed);
    for (int step = 0; step < 1500; ++step) {
      SCOPED_TRACE(step);
      run.Step();
      run.Check();
      // Stops at the first difference, because later steps would only repeat it.
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Guards against a run that passes because most steps found nothing to do: over 1000 of the
    // 1500 must have changed something.
    EXPECT_GT(run.operations, 1000u);
  }
}

TEST(RecordCopyOnWriteTest, ACopySharingTheFormatKeepsItWhileTheOwnerReshapes) {
  Record owner;
  owner.AddField(L"a", FieldType::Int64, 0).SetInt64(1);
  owner.AddField(L"r", FieldType::Record, 0);
  Record sharer(owner, true, false);  // values of its own over the owner's format
  EXPECT_EQ(sharer.GetFormat(), owner.GetFormat());
  // Both calls reshape the owner, from a, r to a, r, b and then to r, b. The sharer must still see
  // the two fields it started with.
  owner.AddField(L"b", FieldType::String, 0).SetString(L"new");
  owner.RemoveFields({0});
  EXPECT_EQ(Format(L"%1%", owner), L"{r: null, b: \"new\"}");
  EXPECT_EQ(Format(L"%1%", sharer), L"{a: 1, r: null}");
  EXPECT_EQ(sharer.GetFormat()->GetFieldCount(), 2u);
  // Index 0 still means a here, although the owner's field 0 is now r.
  sharer.GetMutableField(0).SetInt64(2);
  EXPECT_EQ(sharer.GetField(L"a").GetInt64(), 2);
  // A set over a record's format keeps it as well.
  RecordSet set(sharer.GetFormat());
  set.AppendRow().GetMutableField(0).SetInt64(3);
  EXPECT_EQ(Format(L"%1%", set), L"[{a: 3, r: null}]");
}

}  // namespace
}  // namespace quor
