// Integer, link and object-identifier cells compare with one another by their numbers; an
// identifier that holds no value cannot be compared with a number.
#include <gtest/gtest.h>

#include "data/records/field_exceptions.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::CellHolder;
using testing::NameOf;
using testing::OutcomeOf;

// 'L' an integer cell, 'K' a link cell, 'O' an identifier cell, 'S' a text cell; a null text
// makes the cell NULL.
void Build(CellHolder& cell, char kind, const wchar_t* text) {
  const int id = kind == 'L' ? FieldType::Int64 : kind == 'K' ? FieldType::Link
                 : kind == 'O' ? FieldType::ObjectId : FieldType::String;
  cell.MakeNull(id);
  if (text) cell->FromString(text);
}

// 'T' true, 'F' false, 'R' "Чтение значения из пустого поля!", 'C' std::bad_cast.
template <class Call>
char Answer(Call&& call) {
  bool result = false;
  const auto outcome = OutcomeOf([&] { result = call(); });
  if (outcome.type == NameOf<FieldReadNullException>() &&
      outcome.details == L"Чтение значения из пустого поля!") {
    return 'R';
  }
  if (outcome.type == NameOf<std::bad_cast>()) return 'C';
  if (outcome.type != "none") return '?';
  return result ? 'T' : 'F';
}

TEST(IntegerFamily, EqualsEqualValuesAndLessAcrossTheThreeClasses) {
  const struct {
    char self;
    const wchar_t* self_text;
    char other;
    const wchar_t* other_text;
    const char* expected;  // Equals, EqualValues, Less
  } cases[] = {
      // The same number in every pairing.
      {'L', L"42", 'L', L"42", "TTF"},
      {'L', L"42", 'K', L"42", "TTF"},
      {'L', L"42", 'O', L"42", "TTF"},
      {'K', L"42", 'L', L"42", "TTF"},
      {'K', L"42", 'K', L"42", "TTF"},
      {'K', L"42", 'O', L"42", "TTF"},
      {'O', L"42", 'L', L"42", "TTF"},
      {'O', L"42", 'K', L"42", "TTF"},
      {'O', L"42", 'O', L"42", "TTF"},
      // Different numbers order by number.
      {'L', L"5", 'L', L"9", "FFT"},
      {'L', L"5", 'K', L"9", "FFT"},
      {'K', L"5", 'O', L"9", "FFT"},
      {'O', L"5", 'L', L"9", "FFT"},
      {'O', L"9", 'K', L"5", "FFF"},
      {'L', L"-1", 'O', L"-7", "FFF"},
      // A number against a named identifier looks at the number only; the identifier asked
      // wants its name empty.
      {'L', L"42", 'O', L"42,abc", "TTF"},
      {'O', L"42,abc", 'L', L"42", "FFF"},
      {'O', L"42,abc", 'O', L"42", "FFF"},
      {'O', L"42", 'O', L"42,abc", "FFT"},
      // Identifiers without a number.
      {'L', L"10", 'O', L"null,abc", "FFF"},
      {'K', L"10", 'O', L"null,", "FFF"},
      {'O', L"null,", 'L', L"10", "FFT"},
      {'O', L"null,", 'O', L"null,", "TTF"},
      {'O', L"null,", 'O', L"0", "FFT"},
      // An identifier without a value cannot stand for a number.
      {'L', L"42", 'O', nullptr, "RRR"},
      {'K', nullptr, 'O', nullptr, "RRR"},
      {'O', nullptr, 'L', L"42", "FFT"},
      {'O', L"1", 'K', nullptr, "FRR"},
      {'O', nullptr, 'O', nullptr, "TTF"},
      // Across long and link the other's value decides; only this side holding one is a read of
      // an empty cell. Within one class the stored numbers compare.
      {'L', nullptr, 'K', L"42", "FFT"},
      {'L', L"42", 'K', nullptr, "FRF"},
      {'K', nullptr, 'L', nullptr, "TTF"},
      {'L', L"42", 'L', nullptr, "FFF"},
      {'L', nullptr, 'L', nullptr, "TTF"},
      // A cell outside the family.
      {'L', L"1", 'S', L"1", "FFC"},
      {'O', L"1", 'S', L"1", "FFC"},
  };
  for (const auto& c : cases) {
    CellHolder self, other;
    Build(self, c.self, c.self_text);
    Build(other, c.other, c.other_text);
    const std::string answers = {Answer([&] { return self->Equals(*other); }),
                                 Answer([&] { return self->EqualValues(*other); }),
                                 Answer([&] { return self->Less(*other); })};
    EXPECT_EQ(answers, c.expected)
        << c.self << " " << (c.self_text ? "value" : "NULL") << " / " << c.other << " "
        << (c.other_text ? "value" : "NULL") << " (case " << (&c - cases) << ")";
    // The formatted forms answer as the plain ones.
    EXPECT_EQ(Answer([&] { return self->EqualsFormatted(*other, nullptr); }), answers[0]);
    EXPECT_EQ(Answer([&] { return self->EqualValuesFormatted(*other, nullptr); }), answers[1]);
  }
}

TEST(IntegerFamily, AssignTakesOnlyItsOwnClass) {
  CellHolder target, link;
  Build(target, 'L', L"1");
  Build(link, 'K', L"2");
  EXPECT_EQ(OutcomeOf([&] { target->Assign(*link); }).type, NameOf<std::bad_cast>());
  EXPECT_EQ(target->ToString(), L"1");
  // An Int8 cell keeps 64-bit numbers: the range is the field's business.
  target.MakeNull(FieldType::Int8);
  target->FromString(L"1000");
  EXPECT_EQ(target->ToString(), L"1000");
}

}  // namespace
}  // namespace quor
