// The headers pack against a plain vector of pairs driven by random operations, the refusal of
// texts that would add a header line, the storage's places and limits, the well-known headers
// and the typed readers.
#include "core/runtime/http_headers_pack.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/text/char_class.h"
#include "core/text/exception.h"
#include "core/text/from_string.h"
#include "gtest/gtest.h"

namespace {

using quor::HttpHeadersPack;
using quor::StringView;
using quor::WellKnownHttpHeaders;
using TextRef = HttpHeadersPack::TextRef;
using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// Folds a to z alone, as the pack does with names. A conversion that also raised Cyrillic letters
// would make the model find names the pack keeps apart.
std::wstring AsciiUpper(std::wstring text) {
  for (auto& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}

Pairs Entries(const HttpHeadersPack& pack) {
  Pairs entries;
  quor::detail::HttpHeadersTemplateIterator each(
      [&](StringView name, StringView value) { entries.emplace_back(name.str(), value.str()); });
  pack.ForEach(each);
  return entries;
}

std::vector<std::wstring> ValuesOf(const HttpHeadersPack& pack, StringView name) {
  std::vector<std::wstring> values;
  quor::detail::HttpHeadersValuesTemplateIterator each(
      [&](StringView value) { values.push_back(value.str()); });
  pack.ForEachValue(name, each);
  return values;
}

// Turns a view into a string of its own and keeps a missing header (nullopt) apart from one with
// an empty value.
std::optional<std::wstring> Str(std::optional<StringView> view) {
  if (!view) return std::nullopt;
  return view->str();
}

// The reference: pairs in the order of adding, names upper-cased as the pack stores them.
class Model {
 public:
  void Add(const std::wstring& name, const std::wstring& value) {
    stored_.emplace_back(AsciiUpper(name), value);
  }
  // The index of the first pair with the name below the limit, or -1.
  long IndexOf(const std::wstring& name, std::size_t limit) const {
    const std::wstring key = AsciiUpper(name);
    // The limit counts positions in the order of adding and may lie past the end; min keeps the
    // loop inside the vector.
    for (std::size_t i = 0; i < std::min(limit, stored_.size()); ++i) {
      if (stored_[i].first == key) return static_cast<long>(i);
    }
    return -1;
  }
  std::optional<std::wstring> Find(const std::wstring& name) const {
    const long i = IndexOf(name, stored_.size());
    if (i < 0) return std::nullopt;
    return stored_[static_cast<std::size_t>(i)].second;
  }
  std::vector<std::wstring> Values(const std::wstring& name) const {
    const std::wstring key = AsciiUpper(name);
    std::vector<std::wstring> values;
    for (const auto& [n, v] : stored_) {
      if (n == key) values.push_back(v);
    }
    return values;
  }
  // Lowers the first pair with the name and leaves later duplicates as they are, because
  // FindLowerCased changes the value stored in the pack and not a copy.
  void LowerCase(const std::wstring& name) {
    const long i = IndexOf(name, stored_.size());
    if (i < 0) return;
    std::wstring& value = stored_[static_cast<std::size_t>(i)].second;
    // Pure ASCII is lowered here by hand, independently of the library; any other value goes whole
    // through quor::ToLower. The test against 0 matters where wchar_t is signed.
    if (std::all_of(value.begin(), value.end(), [](wchar_t c) { return c >= 0 && c < 128; })) {
      for (auto& c : value) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
      }
    } else {
      quor::ToLower(value);
    }
  }
  // The pairs as the pack reports them: names upper-cased.
  const Pairs& Stored() const { return stored_; }
  std::size_t size() const { return stored_.size(); }

 private:
  Pairs stored_;
};

class RandomHeaders {
 public:
  // The seed fixes the whole run: mt19937 is specified exactly, and its numbers are cut down with
  // a remainder instead of a distribution, whose results may differ between standard libraries. A
  // failure named by seed and step can thus be repeated.
  explicit RandomHeaders(unsigned seed) : random_(seed) {
    // The bases include an empty name, Cyrillic ones and one of 230 characters, of which two fit
    // into a chunk of 600 places and a third does not.
    const std::wstring bases[] = {
        L"Content-Type",    L"x-trace-id", L"Cookie",    L"Заголовок-Ж",         L"ключ",
        L"Accept-Language", L"",           L"X-Ё-mixed", std::wstring(230, L'n')};
    for (const auto& base : bases) bases_.push_back(base);
  }

  // A base name with each ASCII letter's case chosen at random; Cyrillic letters keep theirs,
  // so "ключ" and "КЛЮЧ" stay two names.
  std::wstring Name() {
    std::wstring name = bases_[random_() % bases_.size()];
    for (auto& c : name) {
      if (random_() % 2 == 0) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
      } else if (c >= L'A' && c <= L'Z') {
        c = static_cast<wchar_t>(c - L'A' + L'a');
      }
    }
    if (random_() % 10 == 0) name += std::to_wstring(random_() % 300);  // many distinct names
    return name;
  }

  std::wstring Value() {
    // 599 characters and a closing NUL fill a chunk of 600 places exactly; 600 is the first length
    // kept apart as a long text. The neighbours on both sides catch a comparison that is off by
    // one.
    static constexpr std::size_t kLengths[] = {0, 1, 7, 40, 598, 599, 600, 601, 5000};
    static constexpr wchar_t kChars[] = L"abcXYZ09 ;=\"\tЖжЁё-/";
    // One draw in three picks a length from the table; the others give 0 to 3 characters, so long
    // texts end up scattered among many short ones.
    const std::size_t length =
        kLengths[random_() % 3 == 0 ? random_() % std::size(kLengths) : random_() % 4];
    std::wstring value;
    // The minus one leaves out the literal's closing NUL, which the pack would refuse; the tab
    // among the characters is allowed in values.
    for (std::size_t i = 0; i < length; ++i)
      value.push_back(kChars[random_() % (std::size(kChars) - 1)]);
    return value;
  }

  unsigned Next(unsigned bound) { return static_cast<unsigned>(random_() % bound); }

 private:
  std::mt19937 random_;
  std::vector<std::wstring> bases_;
};

// Drives the pack and the model with the same operations and compares them as it goes. What the
// pack spreads over chunks and blocks must look from outside like one vector in the order of
// adding.
TEST(HttpHeadersPackModel, RandomOperationsAgreeWithAVectorOfPairs) {
  for (const unsigned seed : {1u, 20240601u, 77u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    RandomHeaders random(seed);
    Model model;
    auto pack = std::make_unique<HttpHeadersPack>();
    // Views handed out earlier, with the text they must still show.
    std::vector<std::pair<StringView, std::wstring>> held;
    std::size_t most = 0;

    for (int step = 0; step < 1200; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      const std::wstring name = random.Name();
      switch (random.Next(16)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: {
          const std::wstring value = random.Value();
          pack->Add(name, value);
          model.Add(name, value);
          break;
        }
        case 5: {
          const std::wstring value = random.Value();
          const bool absent = !model.Find(name);
          ASSERT_EQ(pack->AddIfAbsent(name, value), absent);
          if (absent) model.Add(name, value);
          break;
        }
        case 6: {
          ASSERT_EQ(pack->Contains(name), model.Find(name).has_value());
          // Runs from 0 to one past the number of pairs, so a limit that covers nothing and one
          // beyond the end can both occur. The added 2 also keeps the bound of Next above 0 for an
          // empty model.
          const std::size_t limit = random.Next(static_cast<unsigned>(model.size() + 2));
          ASSERT_EQ(pack->Contains(name, limit), model.IndexOf(name, limit) >= 0) << limit;
          break;
        }
        case 7: {
          const auto found = pack->Find(name);
          ASSERT_EQ(Str(found), model.Find(name));
          // Keeps the view beside a copy of its text. Later additions must not move stored
          // characters, or the check after the switch would read something else through this view.
          if (found) held.emplace_back(*found, found->str());
          break;
        }
        case 8:
          if (model.Find(name)) {
            ASSERT_EQ(pack->Get(name).str(), *model.Find(name));
          } else {
            ASSERT_THROW(pack->Get(name), quor::Exception);
          }
          break;
        case 9:
          model.LowerCase(name);
          ASSERT_EQ(Str(pack->FindLowerCased(name)), model.Find(name));
          held.clear();  // a lower-cased value changes under its views
          break;
        case 10:
          ASSERT_EQ(ValuesOf(*pack, name), model.Values(name));
          break;
        case 11: {  // a copy outlives its source
          auto copy = std::make_unique<HttpHeadersPack>(*pack);
          // Destroys the source, so a copy that still pointed into the old texts could be caught
          // by the next comparison. The held views pointed there and are dropped.
          pack = std::move(copy);
          held.clear();
          break;
        }
        case 12: {  // copy assignment over a pack with contents of its own
          auto other = std::make_unique<HttpHeadersPack>();
          other->Add(L"Stale", std::wstring(700, L's'));
          *other = *pack;
          pack = std::move(other);
          held.clear();
          break;
        }
        case 13: {  // move construction and move assignment
          // The held views are not cleared here. They must still show their texts after the
          // contents went to another pack and back, so a move has to keep the characters where
          // they are.
          HttpHeadersPack moved(std::move(*pack));
          ASSERT_EQ(pack->Count(), 0u);
          ASSERT_FALSE(pack->Contains(name));
          *pack = std::move(moved);
          break;
        }
        case 14: {  // CopyFrom into a pack with contents of its own
          auto other = std::make_unique<HttpHeadersPack>();
          for (int i = 0; i < 70; ++i) other->Add(L"Old-" + std::to_wstring(i), L"x");
          other->CopyFrom(*pack);
          pack = std::move(other);
          held.clear();
          break;
        }
        default:
          ASSERT_EQ(Entries(*pack), model.Stored());
          break;
      }
      ASSERT_EQ(pack->Count(), model.size());
      for (const auto& [view, text] : held) ASSERT_EQ(view.str(), text);
      most = std::max(most, model.size());
    }
    EXPECT_EQ(Entries(*pack), model.Stored());
    // Guards the test itself: about 375 of the 1,200 steps are plain additions, and a pack that
    // stayed small would hardly exercise the chunks and blocks.
    EXPECT_GT(most, 200u);
  }
}

TEST(HttpHeadersPack, NamesAreFoundWithoutRegardToAsciiCase) {
  HttpHeadersPack pack;
  pack.Add(L"content-type", L"text/html");
  EXPECT_EQ(Str(pack.Find(L"CONTENT-TYPE")), L"text/html");
  EXPECT_EQ(Entries(pack), (Pairs{{L"CONTENT-TYPE", L"text/html"}}));
  EXPECT_EQ(Str(pack.GetContentType()), L"text/html");
  EXPECT_EQ(pack.GetUserAgent(), std::nullopt);

  pack.Add(L"Ключ", L"1");
  EXPECT_TRUE(pack.Contains(L"Ключ"));
  EXPECT_FALSE(pack.Contains(L"КЛЮЧ"));  // only ASCII letters fold

  pack.Add(L"X-Twice", L"first");
  pack.Add(L"x-twice", L"second");
  EXPECT_EQ(Str(pack.Find(L"X-TWICE")), L"first");
  EXPECT_EQ(ValuesOf(pack, L"x-Twice"), (std::vector<std::wstring>{L"first", L"second"}));
  EXPECT_FALSE(pack.AddIfAbsent(L"X-TWICE", L"third"));
  EXPECT_EQ(pack.Count(), 4u);

  pack.Add(L"", L"");  // an empty name and value are stored and found
  EXPECT_EQ(Str(pack.Find(L"")), L"");
  EXPECT_EQ(pack.Count(), 5u);
}

TEST(HttpHeadersPack, EntriesSpreadOverBlocksAndLimitsCountPositions) {
  HttpHeadersPack pack;
  for (int i = 0; i < 200; ++i) pack.Add(L"H" + std::to_wstring(i), L"v" + std::to_wstring(i));
  // Positions on either side of 64 and 128, where an entry may pass from one block to the next,
  // besides the first and the last.
  for (const int i : {0, 63, 64, 127, 128, 199}) {
    EXPECT_EQ(Str(pack.Find(L"h" + std::to_wstring(i))), L"v" + std::to_wstring(i));
  }
  // H2 stands at position 2: a limit of 3 covers positions 0 to 2 and finds it, a limit of 2 stops
  // before it.
  EXPECT_TRUE(pack.Contains(L"H2", 3));
  EXPECT_FALSE(pack.Contains(L"H2", 2));
  EXPECT_FALSE(pack.Contains(L"H199", 199));
  EXPECT_TRUE(pack.Contains(L"H199", 1000));

  HttpHeadersPack four;
  for (const wchar_t* name : {L"A", L"B", L"C", L"D"}) four.Add(name, L"x");
  EXPECT_TRUE(four.Contains(L"b", 2));
  EXPECT_FALSE(four.Contains(L"c", 2));
  EXPECT_FALSE(four.Contains(L"d", 2));
}

TEST(HttpHeadersPack, FindLowerCasedLowersTheStoredValue) {
  HttpHeadersPack pack;
  pack.Add(L"Content-Type", L"Text/HTML; Charset=UTF-8");
  pack.Add(L"X-Name", L"ЖУРНАЛ Log");
  EXPECT_EQ(Str(pack.FindLowerCased(L"content-type")), L"text/html; charset=utf-8");
  // A plain Find sees the lowered text too, because the stored value itself was changed. Unlike
  // names, values are folded beyond ASCII, as the Cyrillic one below shows.
  EXPECT_EQ(Str(pack.Find(L"Content-Type")), L"text/html; charset=utf-8");
  EXPECT_EQ(Str(pack.FindLowerCased(L"x-name")), L"журнал log");
  EXPECT_EQ(pack.FindLowerCased(L"missing"), std::nullopt);
}

TEST(HttpHeadersPack, CopiesOwnTheirTexts) {
  auto source = std::make_unique<HttpHeadersPack>();
  source->Add(L"Short", L"s");
  // A text of 5,000 characters is stored apart, and the hundred values of 50 below need 5,100
  // places with their NULs, so the copy has to deal with several chunks of 600 as well.
  source->Add(L"Long", std::wstring(5000, L'L'));
  for (int i = 0; i < 100; ++i) source->Add(L"N" + std::to_wstring(i), std::wstring(50, L'n'));
  HttpHeadersPack copy(*source);
  HttpHeadersPack copied_into;
  copied_into.Add(L"Gone", L"gone");
  copied_into.CopyFrom(*source);
  const Pairs expected = Entries(*source);
  source.reset();
  EXPECT_EQ(Entries(copy), expected);
  EXPECT_EQ(Entries(copied_into), expected);
  EXPECT_FALSE(copied_into.Contains(L"Gone"));
  copied_into.CopyFrom(copied_into);  // copying a pack into itself keeps it
  EXPECT_EQ(Entries(copied_into), expected);

  HttpHeadersPack moved(std::move(copy));
  EXPECT_EQ(Entries(moved), expected);
  EXPECT_TRUE(copy.Empty());  // NOLINT(bugprone-use-after-move): a moved-from pack is empty
  copy.Add(L"Again", L"usable");
  EXPECT_EQ(Str(copy.Find(L"again")), L"usable");
  // A pack emptied by a move can be the source of a copy, and that copy takes new headers like a
  // fresh one.
  HttpHeadersPack source_without_storage;
  { const HttpHeadersPack taken(std::move(source_without_storage)); }
  HttpHeadersPack copy_without_storage(source_without_storage);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(copy_without_storage.Empty());
  copy_without_storage.Add(L"Fresh", L"1");
  EXPECT_EQ(Entries(copy_without_storage), (Pairs{{L"FRESH", L"1"}}));
}

// Each refusal: the exception names the header (never the value) and nothing is added.
TEST(HttpHeadersPack, RefusesTextsThatWouldAddAHeaderLine) {
  using namespace std::string_literals;
  // Names are refused for white space, a colon or a control character; values for control
  // characters, with the tab as the exception. Controls above 0x7F, such as 0x85 and 0x9F, are
  // refused as well. The suffix s keeps the text after a NUL. Two literals are split after a
  // hexadecimal escape because the letter B that follows is itself a hexadecimal digit and would
  // be taken into it.
  const struct {
    std::wstring name;
    std::wstring value;
  } refused[] = {
      {L"X-A\rB", L"v"},
      {L"X-A\nB", L"v"},
      {L"X-A\0B"s, L"v"},
      {L"X-A\x7F"
       L"B",
       L"v"},
      {L"X:B", L"v"},
      {L"X B", L"v"},
      {L"X\tB", L"v"},
      {L"X\u00A0B", L"v"},
      {L"X-C\x85", L"v"},
      {L"X-V", L"a\rb"},
      {L"X-V", L"a\nb"},
      {L"X-V", L"a\0b"s},
      {L"X-V",
       L"a\x1B"
       L"b"},
      {L"X-V", L"a\x7F"},
      {L"X-V", L"a\x9F"},
      {L"X-V", L"1\r\nSet-Cookie: admin=1"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::PrintToString(c.name) + " " + testing::PrintToString(c.value));
    HttpHeadersPack pack;
    pack.Add(L"Kept", L"1");
    // Both ways of adding must refuse. The second round runs on the same pack, which also shows
    // that the first refusal left it usable.
    for (const bool if_absent : {false, true}) {
      try {
        if (if_absent) {
          pack.AddIfAbsent(c.name, c.value);
        } else {
          pack.Add(c.name, c.value);
        }
        ADD_FAILURE() << "accepted";
      } catch (const quor::Exception& e) {
        EXPECT_EQ(e.ErrorCode(), 0);
        EXPECT_EQ(e.Details(), L"Invalid character in HTTP header " + c.name);
      }
      EXPECT_EQ(pack.Count(), 1u);
      EXPECT_FALSE(pack.Contains(c.name));
      EXPECT_EQ(Entries(pack), (Pairs{{L"KEPT", L"1"}}));
    }
  }

  HttpHeadersPack pack;
  pack.Add(L"X-Tab", L"a\tb");  // a tab is allowed in values
  pack.Add(L"Ж-Имя", L"значение ё");
  EXPECT_EQ(Str(pack.Find(L"x-tab")), L"a\tb");
  EXPECT_EQ(pack.Count(), 2u);

  WellKnownHttpHeaders well_known;
  well_known.SetHeader(quor::kHttpHeaderContentType, L"text/plain");
  try {
    // A refusal must leave the old value alone: the text/plain set above is still found
    // afterwards.
    well_known.SetHeader(quor::kHttpHeaderContentType, L"text/html\r\nX-Evil: 1");
    ADD_FAILURE() << "accepted";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_EQ(e.Details(), L"Invalid character in HTTP header Content-Type");
  }
  EXPECT_EQ(Str(well_known.Find(quor::kHttpHeaderContentType)), L"text/plain");
  // Ids 1 and 79 have no name in the well-known table, so there is no header to set.
  EXPECT_THROW(well_known.SetHeader(1, L"x"), quor::Exception);
  EXPECT_THROW(well_known.SetHeader(79, L"x"), quor::Exception);
}

TEST(HttpHeadersPackStorage, PlacesTextsInChunksAndLongTextsApart) {
  HttpHeadersPack::ExtraHeaders storage;
  // The first texts go into the storage's own chunk, and a text takes its characters and a closing
  // NUL, so "abc" uses 4 places.
  const TextRef first = storage.Store(L"abc");
  EXPECT_EQ(first.chunk, TextRef::kOwnChunk);
  EXPECT_EQ(first.offset, 0u);
  const TextRef empty = storage.Store(L"");
  EXPECT_EQ(empty.offset, 4u);  // after "abc" and its NUL; an empty text takes one character
  EXPECT_EQ(storage.Text(empty).str(), L"");

  // 599 characters need 600 places: not in the own chunk, so a further chunk of their own.
  const TextRef full = storage.Store(std::wstring(599, L'f'));
  EXPECT_EQ(full.chunk, 0);
  EXPECT_EQ(full.offset, 0u);
  const TextRef next = storage.Store(L"n");
  EXPECT_EQ(next.chunk, TextRef::kOwnChunk);
  EXPECT_EQ(storage.Store(std::wstring(590, L's')).chunk, TextRef::kOwnChunk);  // 8 + 591 < 600
  // Needs 596 places with the NUL: the own chunk has been nearly filled by the 590 characters
  // above, and chunk 0 is full to its last place.
  const TextRef two = storage.Store(std::wstring(595, L't'));  // fits neither: chunk 1
  EXPECT_EQ(two.chunk, 1);

  // 600 characters would need 601 places and fit no chunk, so from this length on a text is stored
  // apart.
  for (const std::size_t length : {600u, 5000u}) {
    const TextRef ref = storage.Store(std::wstring(length, L'l'));
    EXPECT_EQ(ref.chunk, TextRef::kLongText);
    EXPECT_EQ(ref.length, length);
    EXPECT_EQ(storage.Text(ref).str(), std::wstring(length, L'l'));
  }
  EXPECT_EQ(storage.LongTextCount(), 2u);
  EXPECT_EQ(storage.FurtherChunkCount(), 2u);
  EXPECT_EQ(storage.Text(full).str(), std::wstring(599, L'f'));
  EXPECT_EQ(storage.Text(TextRef{}).str(), L"");  // no text reads as empty
}

TEST(HttpHeadersPackStorage, TheLongTextLimitThrowsAndStoresNothing) {
  HttpHeadersPack::ExtraHeaders storage(3);
  for (int i = 0; i < 3; ++i) storage.Store(std::wstring(600 + i, L'x'));
  const TextRef name = storage.Store(L"name");
  try {
    storage.Store(std::wstring(700, L'y'));
    ADD_FAILURE() << "stored";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_EQ(e.Details(), L"Too many long texts in headers pack");
  }
  EXPECT_EQ(storage.LongTextCount(), 3u);
  // For a long text the second field is its index, not a place in a chunk: 2 is the third text,
  // which has 600 + 2 characters.
  EXPECT_EQ(storage.Text(TextRef{TextRef::kLongText, 2, 602, 602}).str(), std::wstring(602, L'x'));
  // A pack stores a name and then its value; when the value fails the name is taken back.
  storage.Unstore(name);
  EXPECT_EQ(storage.Store(L"again").offset, name.offset);
}

TEST(WellKnownHttpHeaders, ShorterTextsStayInPlaceLongerOnesMove) {
  WellKnownHttpHeaders headers;
  EXPECT_EQ(headers.Ref(quor::kHttpHeaderContentType).chunk, TextRef::kNoText);
  EXPECT_EQ(headers.Find(quor::kHttpHeaderContentType), std::nullopt);
  headers.SetHeader(quor::kHttpHeaderContentLength, L"17");

  headers.SetHeader(quor::kHttpHeaderContentType, std::wstring(30, L'a'));
  const TextRef first = headers.Ref(quor::kHttpHeaderContentType);
  EXPECT_EQ(first.length, 30u);
  EXPECT_EQ(first.capacity, 30u);

  // Twenty characters fit the 30 places reserved by the first text, so it is overwritten in place;
  // the capacity stays 30 although the length drops to 20.
  headers.SetHeader(quor::kHttpHeaderContentType, std::wstring(20, L'b'));
  const TextRef second = headers.Ref(quor::kHttpHeaderContentType);
  EXPECT_EQ(second.chunk, first.chunk);
  EXPECT_EQ(second.offset, first.offset);
  EXPECT_EQ(second.capacity, 30u);
  EXPECT_EQ(second.length, 20u);
  EXPECT_EQ(Str(headers.Find(quor::kHttpHeaderContentType)), std::wstring(20, L'b'));

  // Forty characters exceed the capacity of 30, so the text gets a new place and the reference a
  // new capacity.
  headers.SetHeader(quor::kHttpHeaderContentType, std::wstring(40, L'c'));
  const TextRef third = headers.Ref(quor::kHttpHeaderContentType);
  EXPECT_NE(third.offset, first.offset);
  EXPECT_EQ(third.capacity, 40u);
  EXPECT_EQ(Str(headers.Find(quor::kHttpHeaderContentType)), std::wstring(40, L'c'));
  EXPECT_EQ(Str(headers.Find(quor::kHttpHeaderContentLength)), L"17");

  Pairs seen;
  quor::detail::HttpHeadersTemplateIterator each(
      [&](StringView name, StringView value) { seen.emplace_back(name.str(), value.str()); });
  headers.ForEach(each);
  // Pairs do not come in the order of setting: the length was set first and is listed second.
  // Names keep the table's spelling instead of upper case.
  EXPECT_EQ(seen, (Pairs{{L"Content-Type", std::wstring(40, L'c')}, {L"Content-Length", L"17"}}));
}

TEST(HttpHeaderNames, TheWellKnownTable) {
  EXPECT_EQ(quor::GetHttpHeaderName(0).str(), L"Set-Cookie");
  EXPECT_EQ(quor::GetHttpHeaderName(5).str(), L"Content-Type");
  EXPECT_EQ(quor::GetHttpHeaderName(63).str(), L"Etag");
  EXPECT_EQ(quor::GetHttpHeaderName(78).str(), L"X-LastModification");
  // Id 0 is a real header, and the ids leave gaps; the count over the first 200 catches a name
  // added or lost between the ones checked above.
  int named = 0;
  for (quor::HttpHeaderId id = 0; id < 200; ++id)
    named += quor::GetHttpHeaderName(id).empty() ? 0 : 1;
  EXPECT_EQ(named, 24);
  for (const quor::HttpHeaderId id : {1u, 79u, 1000u})
    EXPECT_TRUE(quor::GetHttpHeaderName(id).empty());
}

TEST(HttpHeadersPack, TypedReaders) {
  // The leading blank is skipped and digits are read up to the first other character, so 12ab
  // gives 12. A text without such digits gives 0, not nullopt, which is kept for a missing header.
  const struct {
    const wchar_t* text;
    std::uint64_t length;
  } lengths[] = {{L" 42", 42}, {L"12ab", 12}, {L"ab", 0}, {L"-5", 0}, {L"", 0}};
  for (const auto& c : lengths) {
    HttpHeadersPack pack;
    pack.Add(L"content-length", c.text);
    EXPECT_EQ(pack.GetContentLength(), std::optional<std::uint64_t>(c.length)) << c.text;
  }
  EXPECT_EQ(HttpHeadersPack().GetContentLength(), std::nullopt);

  HttpHeadersPack pack;
  EXPECT_EQ(pack.GetContentDisposition(), std::nullopt);
  try {
    pack.Get(L"Missing");
    ADD_FAILURE() << "found";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_EQ(e.Details(), L"Header was not found in headers pack");
  }
  pack.Add(L"Content-Disposition", L"attachment; filename=\"a b.txt\"");
  const auto disposition = pack.GetContentDisposition();
  ASSERT_TRUE(disposition);
  EXPECT_EQ(disposition->type, quor::ContentDisposition::kAttachment);
  EXPECT_EQ(disposition->file_name, L"a b.txt");
}

// A parse failure arrives as DeStringifyError with the parser's own code, details and message.
TEST(HttpHeadersPack, ContentDispositionFailuresArriveAsDeStringifyError) {
  // Each text is refused by the parser. Calling the parser directly first records the failure the
  // pack must pass on, so the test needs no error codes or messages of its own.
  for (const wchar_t* text :
       {L"sideways", L"attachment; size=5", L"inline; filename*=UTF-8''%FF"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
    std::optional<quor::Exception> direct;
    try {
      quor::ParseContentDisposition(text);
    } catch (const quor::Exception& e) {
      direct = e;
    }
    ASSERT_TRUE(direct);
    HttpHeadersPack pack;
    pack.Add(L"Content-Disposition", text);
    try {
      pack.GetContentDisposition();
      ADD_FAILURE() << "parsed";
    } catch (const quor::DeStringifyError& e) {
      EXPECT_EQ(e.ErrorCode(), direct->ErrorCode());
      EXPECT_EQ(e.Details(), direct->Details());
      EXPECT_EQ(e.Message(), direct->Message());
    }
  }
}

}  // namespace
