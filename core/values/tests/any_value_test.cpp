// The dynamic value: kinds and typed access, copy-on-write sharing, equality and order, the
// JSON writer, and the formatter and stream forms.
#include "core/values/any_value.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "core/text/format.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor {
namespace {

using VT = AnyValue::ValueType;

// Tests that use this helper also depend on the JSON reader, so a fault in the reader shows up in
// the sharing and ordering tests too.
AnyValue Json(const wchar_t* text) { return AnyValue::FromString(text); }

TEST(AnyValue, KindsOfConstruction) {
  EXPECT_EQ(AnyValue().Type(), VT::Null);
  EXPECT_EQ(AnyValue(nullptr).Type(), VT::Null);
  EXPECT_EQ(AnyValue(true).Type(), VT::Bool);
  // An int and a long literal both end up in the one integer kind, so GetInt reads either.
  EXPECT_EQ(AnyValue(7).GetInt(), 7);
  EXPECT_EQ(AnyValue(-7L).GetInt(), -7);
  EXPECT_EQ(AnyValue(2.5).GetFloat(), 2.5);
  EXPECT_EQ(AnyValue(L"abc").GetText(), L"abc");
  // The length bounds the text, not a terminator: 2 characters of "abcdef" give "ab", and the
  // pointer and length form below cuts "xyz" to "x" in the same way.
  EXPECT_EQ(AnyValue(StringView(L"abcdef", 2)).GetText(), L"ab");
  EXPECT_EQ(AnyValue(L"xyz", 1).GetText(), L"x");
  EXPECT_EQ(AnyValue(std::wstring(L"w")).GetText(), L"w");
  EXPECT_EQ(AnyValue(MixedArray()).Type(), VT::Array);
  EXPECT_EQ(AnyValue(HashTable()).Type(), VT::Object);
}

TEST(AnyValue, UnsignedBeyondTheSignedRangeOverflows) {
  // 9223372036854775807 is 2^63 - 1, the largest signed 64-bit number. One more must throw,
  // because wrapping would silently turn it into the most negative integer.
  EXPECT_EQ(AnyValue(9223372036854775807ULL).GetInt(), std::numeric_limits<std::int64_t>::max());
  try {
    AnyValue value(9223372036854775808ULL);
    ADD_FAILURE() << "no overflow";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(),
              L"Выход за пределы допустимых значений! При конвертации значения "
              L"9223372036854775808, произошло переполнение");
  }
}

TEST(AnyValue, WrongKindNamesBothKinds) {
  // Each case pairs a value with an accessor that has to refuse it. The message is compared whole,
  // so the two kind names and their order are part of the contract.
  struct Case {
    AnyValue value;
    std::function<void(const AnyValue&)> access;
    std::wstring details;
  };
  // Access never converts between kinds here: GetInt refuses 1.0 although it is a whole number. At
  // takes a key, so on a bool it reports object as the kind it wanted.
  const Case cases[] = {
      {AnyValue(L"t"), [](const AnyValue& v) { v.GetInt(); },
       L"Тип значения AnyValue - text и его нельзя получить как int"},
      {AnyValue(1), [](const AnyValue& v) { v.GetText(); },
       L"Тип значения AnyValue - int и его нельзя получить как text"},
      {AnyValue(), [](const AnyValue& v) { v.GetBool(); },
       L"Тип значения AnyValue - null и его нельзя получить как bool"},
      {AnyValue(1.0), [](const AnyValue& v) { v.GetInt(); },
       L"Тип значения AnyValue - float и его нельзя получить как int"},
      {AnyValue(HashTable()), [](const AnyValue& v) { v.GetArray(); },
       L"Тип значения AnyValue - object и его нельзя получить как array"},
      {AnyValue(MixedArray()), [](const AnyValue& v) { v.GetObject(); },
       L"Тип значения AnyValue - array и его нельзя получить как object"},
      {AnyValue(true), [](const AnyValue& v) { v.At(L"k"); },
       L"Тип значения AnyValue - bool и его нельзя получить как object"},
  };
  for (const Case& c : cases) {
    try {
      c.access(c.value);
      ADD_FAILURE() << "no error for " << c.value;
    } catch (const AnyValueWrongTypeException& e) {
      EXPECT_EQ(e.Details(), c.details);
      // The last entry of the hierarchy has to be the thrown class itself, not one of its bases.
      EXPECT_EQ(e.TypeHierarchy().back(), &typeid(AnyValueWrongTypeException));
    }
  }
  // The Try form reports a wrong kind as an empty optional, so a caller can probe a value without
  // catching an exception.
  EXPECT_EQ(AnyValue(L"t").TryGetText(), std::optional<std::wstring>(L"t"));
  EXPECT_EQ(AnyValue(5).TryGetText(), std::nullopt);
  // Object, the last kind, formats as 6 in FormatterAndStreams, so 7 lies just past it. Numbers
  // outside the kinds must still give a printable name, since error texts are built from these
  // names.
  EXPECT_STREQ(AnyValue::TypeName(static_cast<VT>(7)), L"unknown");
  EXPECT_STREQ(AnyValue::TypeName(AnyValue::kValueless), L"unknown");
}

// A container taken for changing before the value is copied still belongs to the value alone: the
// copy keeps what it saw, whichever of the two is changed.
TEST(AnyValue, AContainerTakenBeforeACopyChangesOnlyItsOwnValue) {
  AnyValue array = Json(L"[1]");
  MixedArray& items = array.GetArray();
  const AnyValue array_copy = array;
  // The copy shares the elements by now, so this Add has to detach them first. The reference still
  // names the container inside "array", which is why "array" shows the 2 and the copy does not.
  items.Add(2);
  EXPECT_EQ(array.ToString(), L"[1,2]");
  EXPECT_EQ(array_copy.ToString(), L"[1]");

  AnyValue object = Json(L"{\"a\":1}");
  HashTable& members = object.GetObject();
  const AnyValue object_copy = object;
  // The 1 is the length of the key. Adding a member here and overwriting one on the next line are
  // both changes made through the container, and both have to leave the copy at {"a":1}.
  members.Set(L"b", 1, AnyValue(2));
  members.At(L"a") = AnyValue(3);
  EXPECT_EQ(object.ToString(), L"{\"a\":3,\"b\":2}");
  EXPECT_EQ(object_copy.ToString(), L"{\"a\":1}");
}

// What the library's README says of references: one to an element or a member taken before a
// copy writes into the storage the copy then shares; taken again after the copy, it writes into
// the value's own storage only, and the early one is left with the copy's.
TEST(AnyValue, AReferenceTakenBeforeACopyWritesIntoTheSharedStorage) {
  AnyValue value = Json(L"[1,2]");
  // This reference goes straight to the element slot and not to the container. The copy made next
  // shares the storage and cannot know that such a reference exists.
  AnyValue& early = value[0];
  const AnyValue copy = value;
  // A plain assignment to the slot does not pass through the container, so nothing detaches and
  // both values read 5.
  early = 5;
  EXPECT_EQ(value.ToString(), L"[5,2]");
  EXPECT_EQ(copy.ToString(), L"[5,2]");
  // Indexing again does go through the container. It finds the storage shared and gives "value"
  // elements of its own before handing out the slot, so 6 reaches "value" alone.
  value[0] = 6;
  EXPECT_EQ(value.ToString(), L"[6,2]");
  EXPECT_EQ(copy.ToString(), L"[5,2]");
  // After the detach the early reference points into storage held by the copy alone, so it is
  // valid only as long as the copy keeps that storage.
  early = 7;
  EXPECT_EQ(copy.ToString(), L"[7,2]");
  EXPECT_EQ(value.ToString(), L"[6,2]");

  AnyValue object = Json(L"{\"a\":1}");
  // An iterator behaves like the element reference above: writing through member->second skips the
  // container, while object[L"a"] further down detaches first.
  const auto member = object.GetObject().begin();
  const AnyValue object_copy = object;
  member->second = 2;
  EXPECT_EQ(object_copy.ToString(), L"{\"a\":2}");
  object[L"a"] = 3;
  EXPECT_EQ(object.ToString(), L"{\"a\":3}");
  EXPECT_EQ(object_copy.ToString(), L"{\"a\":2}");
}

TEST(AnyValue, ChangesThroughACopyAreNotSeenThroughTheOriginal) {
  AnyValue original = Json(L"{\"list\":[1,{\"deep\":[2]}],\"other\":{\"x\":1},\"t\":\"a\"}");
  AnyValue copy = original;
  // Non-const indexing detaches one level at a time: first the outer object, then the list inside
  // it. Skipping either level would let the 10 show through in the original.
  copy[L"list"][0] = 10;
  // This path goes two levels deeper. The object at index 1 and its "deep" array are still shared
  // with the original at this point, and each must be detached on the way down.
  copy[L"list"][1][L"deep"][0] = AnyValue(L"changed");
  EXPECT_EQ(original.ToString(), L"{\"list\":[1,{\"deep\":[2]}],\"other\":{\"x\":1},\"t\":\"a\"}");
  EXPECT_EQ(copy.ToString(),
            L"{\"list\":[10,{\"deep\":[\"changed\"]}],\"other\":{\"x\":1},\"t\":\"a\"}");
  // What neither changed is still shared: the same members behind both.
  EXPECT_EQ(&*original.At(L"other").GetObject().begin(), &*copy.At(L"other").GetObject().begin());
  // The list lay on the changed path, so its elements now have another address. At is used for
  // these reads because it leaves the sharing alone; indexing a non-const value would detach it
  // first and spoil the comparison above.
  EXPECT_NE(&*original.At(L"list").GetArray().begin(), &*copy.At(L"list").GetArray().begin());

  // Changing the original afterwards does not reach the copy either.
  original.GetObject().Set(L"t", 1, AnyValue(L"b"));
  EXPECT_EQ(copy.At(L"t").GetText(), L"a");

  // Containers copied on their own share elements until one of them changes.
  MixedArray a;
  a.Add(1L);
  // Both arrays refer to the same element until b.Add copies the storage, which leaves a with 1
  // element and b with 2.
  MixedArray b = a;
  b.Add(2L);
  EXPECT_EQ(a.Size(), 1u);
  EXPECT_EQ(b.Size(), 2u);

  // A value made from a const container does not change that container.
  const HashTable table{{L"k", AnyValue(1)}};
  // A const table cannot be moved from, so the holder starts with the same members and has to
  // detach when its "k" is overwritten.
  AnyValue holder(table);
  holder[L"k"] = 2;
  EXPECT_EQ(table.At(L"k").GetInt(), 1);
}

TEST(AnyValue, SoleOwnerChangesInPlace) {
  AnyValue value = Json(L"[[1],[2]]");
  // The addresses of the container and of its first element are taken before a nested change and
  // compared after it. A needless copy would give the right text but move the elements, which the
  // addresses reveal.
  const MixedArray* outer = &value.GetArray();
  const AnyValue* first = &value[0];
  // Both the outer and the inner array have one owner, so 5 is appended where the inner array
  // already lies and [1] becomes [1,5].
  value[0].GetArray().Add(5L);
  EXPECT_EQ(&value.GetArray(), outer);
  EXPECT_EQ(&value[0], first);
  EXPECT_EQ(value.ToString(), L"[[1,5],[2]]");
}

TEST(AnyValue, MovedFromValuesKeepTheirKind) {
  AnyValue array = Json(L"[1,2]");
  // The move takes the elements but leaves the source an empty array, not a null, so code that
  // checked the kind earlier can still call GetArray on it.
  AnyValue taken = std::move(array);
  EXPECT_EQ(array.Type(), VT::Array);  // NOLINT: moved-from use is the point
  EXPECT_EQ(array.ToString(), L"[]");
  EXPECT_EQ(array, AnyValue(MixedArray()));
  EXPECT_EQ(array.GetArray().Size(), 0u);
  // A moved-from array must accept new elements, and they must not reach the value that took the
  // old ones.
  array.GetArray().Add(3L);
  EXPECT_EQ(array.ToString(), L"[3]");
  EXPECT_EQ(taken.ToString(), L"[1,2]");

  AnyValue object = Json(L"{\"a\":1}");
  AnyValue object_taken(std::move(object));
  EXPECT_EQ(object.Type(), VT::Object);  // NOLINT
  EXPECT_EQ(object.ToString(), L"{}");
  // The moved-from object still answers as an object: a missing key is reported as a missing key,
  // not as a wrong kind.
  EXPECT_THROW(object[L"a"], HashKeyNotFoundException);

  // A short text would sit inside the string object and be copied by a move. A long one has its
  // heap buffer taken, so this checks the source that has really lost its storage.
  AnyValue text(L"long enough to live on the heap, not in the string object");
  AnyValue text_taken = std::move(text);
  EXPECT_EQ(text.Type(), VT::Text);  // NOLINT
  EXPECT_EQ(text.GetText(), L"");

  AnyValue self = Json(L"[1]");
  // The alias lets the test assign the value to itself without the compiler warning about an
  // obvious self-move. An assignment that released its target first would lose the [1].
  AnyValue& alias = self;
  self = std::move(alias);
  EXPECT_EQ(self.ToString(), L"[1]");
  self = alias;
  EXPECT_EQ(self.ToString(), L"[1]");
}

// Runs the body on a thread with a 64 KiB stack, as small as a coroutine's.
void OnSmallStack(const std::function<void()>& body) {
  // Plain pthreads are used because std::thread offers no way to choose the stack size.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t thread;
  // The body is passed by pointer and not copied. It stays alive because this function joins the
  // thread before it returns.
  const int created = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attributes);
  // A failed ASSERT returns from this helper only, and the calling test goes on. That is why the
  // caller keeps a flag showing whether the body ran to its end.
  ASSERT_EQ(created, 0);
  pthread_join(thread, nullptr);
}

TEST(AnyValue, DeepValuesAreReleasedWithoutDeepRecursion) {
  // This value outlives the thread, so releasing the deep value may drop its references to these
  // containers but must not empty them.
  const AnyValue shared = Json(L"[[1],{\"k\":[2]}]");
  bool released = false;
  OnSmallStack([&] {
    // At the bottom, one container shared whole and one sharing only its elements.
    MixedArray bottom;
    bottom.Add(AnyValue(shared));
    bottom.Add(AnyValue(MixedArray(shared.GetArray())));
    AnyValue value(std::move(bottom));
    // Far deeper than any reader accepts: released one level inside the other, it would need
    // megabytes of stack.
    for (int i = 0; i < 20000; ++i) {
      // Arrays and objects alternate, so the release has to flatten both kinds and the change from
      // one to the other. A release that handled nested arrays alone would still recurse here.
      if (i % 2 == 0) {
        MixedArray array;
        // Moving keeps each level the sole owner of the one below it, so a single release at the
        // top has to take the whole chain apart.
        array.Add(std::move(value));
        value = std::move(array);
      } else {
        HashTable table;
        table.Set(L"k", std::move(value));
        value = std::move(table);
      }
    }
    // The 20000 levels are released here, while still on the small stack. Leaving it to the
    // destructor would run the release after the flag is set.
    value = nullptr;
    released = true;
  });
  EXPECT_TRUE(released);
  EXPECT_EQ(shared.ToString(), L"[[1],{\"k\":[2]}]");
}

TEST(AnyValue, ElementAccessErrors) {
  AnyValue array = Json(L"[1,2,3]");
  try {
    // The valid indexes are 0 to 2. An index equal to the size must throw and not append, and the
    // message carries both numbers.
    array[3];
    ADD_FAILURE();
  } catch (const MixedArrayIndexOutOfRangeException& e) {
    EXPECT_EQ(e.Details(),
              L"Индекс массива находится за пределами допустимых значений: 3. Размер: 3");
  }
  AnyValue object = Json(L"{\"a\":1}");
  try {
    // Unlike std::map, indexing a missing key throws and does not insert it. The size check below
    // confirms that the failed lookup left no member behind.
    object[L"b"];
    ADD_FAILURE();
  } catch (const HashKeyNotFoundException& e) {
    EXPECT_EQ(e.Details(), L"Ключ b не найден в ассоциативном массиве!");
  }
  EXPECT_EQ(object.GetObject().Size(), 1u);  // nothing inserted
  // The length limits the key to the first character of "ab", so this finds "a".
  EXPECT_EQ(object.At(L"ab", 1).GetInt(), 1);
}

TEST(AnyValue, EqualityAndOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Equality and order are listed separately because they can disagree: 0.0 equals -0.0 but sorts
  // after it, and a NaN is unequal to itself yet compares as 0. Code that sorts by Compare must
  // not take 0 for equality, or the reverse.
  struct Case {
    AnyValue a;
    AnyValue b;
    bool equal;
    int order;
  };
  // Kinds rank null, bool, number, text, array, object, so true sorts before 0 and 1e300 before an
  // empty text. Integers and floats share one rank and compare by value. Text goes by characters
  // and not by length, so "b" follows "abc". For {"a":1} and {"b":0} the keys decide before the
  // values do.
  const Case cases[] = {
      {AnyValue(), AnyValue(), true, 0},
      {AnyValue(1), AnyValue(1.0), true, 0},
      {AnyValue(1.0), AnyValue(1), true, 0},
      {AnyValue(0.0), AnyValue(-0.0), true, 1},
      {AnyValue(-0.0), AnyValue(0.0), true, -1},
      {AnyValue(inf), AnyValue(inf), true, 0},  // an infinity equals its own copy
      {AnyValue(-inf), AnyValue(-1e308), false, -1},
      {AnyValue(nan), AnyValue(nan), false, 0},
      {AnyValue(nan), AnyValue(inf), false, 1},
      {AnyValue(-nan), AnyValue(-inf), false, -1},
      {AnyValue(2), AnyValue(3), false, -1},
      {AnyValue(std::numeric_limits<long>::min()), AnyValue(0), false, -1},
      {AnyValue(2), AnyValue(2.5), false, -1},
      {AnyValue(false), AnyValue(true), false, -1},
      {AnyValue(L"ab"), AnyValue(L"abc"), false, -1},
      {AnyValue(L"b"), AnyValue(L"abc"), false, 1},
      {AnyValue(L"Я"), AnyValue(L"z"), false, 1},
      {AnyValue(L"x"), AnyValue(L"x"), true, 0},
      {AnyValue(), AnyValue(false), false, -1},
      {AnyValue(true), AnyValue(0), false, -1},
      {AnyValue(1e300), AnyValue(L""), false, -1},
      {AnyValue(L"z"), Json(L"[]"), false, -1},
      {Json(L"[]"), Json(L"{}"), false, -1},
      {Json(L"[1,2]"), Json(L"[1,2,3]"), false, -1},
      {Json(L"[1,2.0]"), Json(L"[1.0,2]"), true, 0},
      {Json(L"[1,[2]]"), Json(L"[1,[3]]"), false, -1},
      {Json(L"{\"a\":1}"), Json(L"{\"a\":1,\"b\":2}"), false, -1},
      {Json(L"{\"a\":1}"), Json(L"{\"b\":0}"), false, -1},
      {Json(L"{\"b\":2,\"a\":1}"), Json(L"{\"a\":1,\"b\":2}"), true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " == " << c.b;
    EXPECT_EQ(c.a != c.b, !c.equal) << c.a << " != " << c.b;
    EXPECT_EQ(c.a.Compare(c.b), c.order) << c.a << " <=> " << c.b;
    // Swapping the sides has to flip the sign, so the table needs each pair in one direction only.
    EXPECT_EQ(c.b.Compare(c.a), -c.order) << c.b << " <=> " << c.a;
  }
}

TEST(AnyValue, WritesDoublesThatReadBackAsDoubles) {
  struct Case {
    double value;
    const wchar_t* json;
  };
  // The text has up to 15 significant digits, which turns 0.1 + 0.2 into 0.3. A text that would
  // look like an integer gets ".0", or it would read back as an int. From 1e15 on the exponent
  // form takes over, and it needs no such ending.
  const Case cases[] = {
      {0.1, L"0.1"},
      {1e-7, L"1e-07"},
      {1e21, L"1e+21"},
      {-0.0, L"-0.0"},
      {0.1 + 0.2, L"0.3"},
      {3.0, L"3.0"},
      {100.0, L"100.0"},
      {123456789012345.0, L"123456789012345.0"},
      {1e15, L"1e+15"},
      {0.5, L"0.5"},
      {-2.25, L"-2.25"},
      {99999999999999.99, L"100000000000000.0"},  // 15 digits round it to an integral text
      {std::numeric_limits<double>::infinity(), L"null"},
      {-std::numeric_limits<double>::infinity(), L"null"},
      {std::numeric_limits<double>::quiet_NaN(), L"null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnyValue(c.value).ToString(), c.json) << c.value;
    const AnyValue back = AnyValue::FromString(c.json);
    // JSON has no number for an infinity or a NaN. Those are written as null and come back as
    // null, so the kind is checked for finite values only.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(back.Type(), VT::Float) << c.value;
    }
  }
}

// Next to the largest double, 15 digits round up to a text beyond it, which would read back as
// infinity and be written as null: those few doubles of either sign are written with 17 digits
// and come back exactly; every other double keeps the 15-digit text, finite and stable.
TEST(AnyValue, ExtremeDoublesSurviveTheirRoundTrip) {
  constexpr double kMax = std::numeric_limits<double>::max();
  struct Case {
    double value;
    const wchar_t* json;
    bool exact;  // reads back as the very same double
  };
  // At 15 digits 1.7976931348623157e308 would become 1.79769313486232e+308, which is above the
  // largest double.
  const Case cases[] = {
      {kMax, L"1.7976931348623157e+308", true},
      {-kMax, L"-1.7976931348623157e+308", true},
      {std::nextafter(kMax, 0.0), L"1.7976931348623155e+308", true},
      {std::nextafter(std::nextafter(std::nextafter(kMax, 0.0), 0.0), 0.0),
       L"1.7976931348623151e+308", true},
      {-std::nextafter(std::nextafter(std::nextafter(kMax, 0.0), 0.0), 0.0),
       L"-1.7976931348623151e+308", true},
      // The fifth below the largest rounds down: 15 digits as everywhere else.
      {1.797693134862315e308, L"1.79769313486231e+308", false},
      {1e308, L"1e+308", true},
      {std::numeric_limits<double>::min(), L"2.2250738585072e-308", false},
      {-std::numeric_limits<double>::min(), L"-2.2250738585072e-308", false},
      {std::numeric_limits<double>::denorm_min(), L"4.94065645841247e-324", true},
      {-std::numeric_limits<double>::denorm_min(), L"-4.94065645841247e-324", true},
  };
  for (const Case& c : cases) {
    const std::wstring text = AnyValue(c.value).ToString();
    EXPECT_EQ(text, c.json) << c.value;
    const AnyValue back = AnyValue::FromString(text);
    // The test must stop here on a wrong kind, because GetFloat below would throw and hide which
    // value failed.
    ASSERT_EQ(back.Type(), VT::Float) << c.value;
    EXPECT_TRUE(std::isfinite(back.GetFloat())) << c.value;
    EXPECT_EQ(std::signbit(back.GetFloat()), std::signbit(c.value)) << c.value;
    // Fifteen digits do not always name the same double: the smallest normal one loses its last
    // digits. For such values only the stability of the text is promised.
    if (c.exact) {
      EXPECT_EQ(back.GetFloat(), c.value) << text;
    }
    EXPECT_EQ(back.ToString(), text);  // the text is stable
  }
}

TEST(AnyValue, WritesTextsWithJsonEscapes) {
  EXPECT_EQ(AnyValue(L"a\nb\u0001/\"\\\t\b\f\r\u001F\u007Fж\U0001F600").ToString(),
            L"\"a\\nb\\u0001/\\\"\\\\\\t\\b\\f\\r\\u001F\u007Fж\U0001F600\"");
  // The string is built by count because a zero character would end a literal. The writer has to
  // go by length as well, or this text would come out empty.
  EXPECT_EQ(AnyValue(std::wstring(1, L'\0')).ToString(), L"\"\\u0000\"");
  EXPECT_EQ(AnyValue(L"Привет").ToString(), L"\"Привет\"");
}

TEST(AnyValue, WritesIntoTheWindowAtItsStart) {
  std::wstring target = L"prefix:";
  // A window made without an offset writes after the existing text, so "prefix:" survives.
  StlContainerAllocator<std::wstring> window(target);
  Json(L"[1,\"a\",null,true,{\"k\":false}]").WriteJsonTo(window);
  EXPECT_EQ(target, L"prefix:[1,\"a\",null,true,{\"k\":false}]");
  // The start is 0 after the write although seven characters stand before the output in the
  // string.
  EXPECT_EQ(window.start, 0u);
}

TEST(AnyValue, PrettyPrintsNestedContainers) {
  const AnyValue value = Json(L"{\"a\":[1,{\"b\":[]}],\"c\":{}}");
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text, 0);
  value.WriteJson(window, 2, 0);
  // Each level indents by 2 spaces. An empty container still gets an empty line between its
  // brackets, and no space follows the colon.
  EXPECT_EQ(text,
            L"{\n"
            L"  \"a\":[\n"
            L"    1,\n"
            L"    {\n"
            L"      \"b\":[\n\n      ]\n"
            L"    }\n"
            L"  ],\n"
            L"  \"c\":{\n\n  }\n"
            L"}");
  EXPECT_EQ(AnyValue::FromString(text), value);
}

TEST(AnyValue, FormatterAndStreams) {
  const AnyValue value = Json(L"{\"k\":[1,\"ж\"]}");
  // The kind is formatted as its number, so reordering the kinds would change this output.
  EXPECT_EQ(Format(L"v=%1% t=%2%", value, value.Type()), L"v={\"k\":[1,\"ж\"]} t=6");
  EXPECT_EQ(Format(L"%1%", value.GetObject()), L"{\"k\":[1,\"ж\"]}");

  std::ostringstream narrow;
  narrow << value;
  // A narrow stream receives UTF-8: the one character ж becomes the two bytes D0 B6.
  EXPECT_EQ(narrow.str(), "{\"k\":[1,\"\xD0\xB6\"]}");

  // Text after the value is no error for the stream operator: it takes the array and does not
  // reject "next".
  std::istringstream in("[1,\"\xD0\xB6\"] next");
  AnyValue read;
  in >> read;
  EXPECT_EQ(read.ToString(), L"[1,\"ж\"]");
  std::wistringstream win(L"  {\"a\":true}  ");
  win >> read;
  EXPECT_EQ(read.ToString(), L"{\"a\":true}");
  std::istringstream bad("[1,");
  EXPECT_THROW(bad >> read, AnyValueBadStringException);  // the entry point decides
}

TEST(AnyValue, ParsesBytesInAnEncoding) {
  AnyValue value;
  const std::string utf8 = "  {\"\xD0\xBA\":\"\xD0\xB7\"} tail";
  // The result is the position of the closing brace, counted from 0: two spaces and nine
  // characters put it at 10. Counted in bytes it would be 12, as both letters take two. The tail
  // after it is ignored.
  EXPECT_EQ(value.Parse(utf8, Encoding::Utf8), 10u);  // positions count characters
  EXPECT_EQ(value.At(L"к").GetText(), L"з");
  const std::string cp1251 = "[\"\xE4\xE0\"]";
  value.Parse(cp1251.data(), cp1251.size(), Encoding::Windows1251);
  EXPECT_EQ(value[0].GetText(), L"да");
  // A long message decodes beyond the stack buffer.
  std::string big = "[";
  // Each round adds 5 characters in 7 bytes, so the text reaches 2003 characters. The closing 0
  // follows the last comma and makes the count 401.
  for (int i = 0; i < 400; ++i) big += "\"\xD0\xB6\xD0\xB6\",";
  big += "0]";
  value.Parse(big, Encoding::Utf8);
  EXPECT_EQ(value.GetArray().Size(), 401u);
}

}  // namespace
}  // namespace quor
