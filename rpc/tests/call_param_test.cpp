// The integer parameter wrappers: staging in ten types and writing back, checked against
// std::in_range at every type's limits and their neighbours; errors, optionals and the wire.
#include "rpc/server/call_param.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "data/serialization/json_object_reader.h"
#include "data/serialization/json_object_writer.h"

namespace {

using quor::detail::IntegralParam;

using ParamStorageTypes = std::tuple<short, int, long, long long, unsigned short, unsigned int,
                                     unsigned long, unsigned long long, signed char, unsigned char>;

// Calls f once per type with a zero value that only carries the type; callers recover it with
// decltype. The comma fold keeps the calls in the tuple's order.
template <class F>
void ForEachParamStorageType(F&& f) {
  std::apply([&](auto... types) { (f(types), ...); }, ParamStorageTypes{});
}

// The limits of the ten types and their neighbours, split by sign so that each fits a standard
// type that std::in_range accepts.
struct ParamBoundaries {
  // Two lists are needed because no standard integer type holds both the lowest long long and the
  // highest unsigned long long.
  std::vector<long long> negative;
  std::vector<unsigned long long> non_negative;
};

// Repeated values, such as the equal limits of two types of the same width, are kept; they are
// merely tested again.
ParamBoundaries MakeParamBoundaries() {
  ParamBoundaries b;
  auto add_signed = [&](long long v) {
    if (v < 0) {
      b.negative.push_back(v);
    } else {
      b.non_negative.push_back(static_cast<unsigned long long>(v));
    }
  };
  ForEachParamStorageType([&](auto type) {
    using W = decltype(type);
    if constexpr (std::is_signed_v<W>) {
      const long long low = std::numeric_limits<W>::min();
      add_signed(low);
      // For short this gives -32768, -32769 and -32767. For long long the guard skips low - 1,
      // which would overflow.
      if (low > std::numeric_limits<long long>::min()) add_signed(low - 1);
      add_signed(low + 1);
    } else {
      // The unsigned minimum is 0, so its lower neighbour -1 goes to the negative list and 1 to
      // the other.
      add_signed(0);
      add_signed(-1);
      add_signed(1);
    }
    const unsigned long long high = std::numeric_limits<W>::max();
    b.non_negative.push_back(high);
    b.non_negative.push_back(high - 1);
    // For short this adds 32768. At the top of unsigned long long the sum would wrap to 0, so it
    // is skipped.
    if (high < std::numeric_limits<unsigned long long>::max()) b.non_negative.push_back(high + 1);
  });
  return b;
}

// Calls f(value) with every boundary that S can hold, as an S.
template <class S, class F>
void ForEachBoundaryIn(F&& f) {
  // The in_range filter makes the casts below lossless. For signed char the distinct values left
  // are -128, -127, -1, 0, 1, 126 and 127.
  const ParamBoundaries b = MakeParamBoundaries();
  for (long long v : b.negative) {
    if (std::in_range<S>(v)) f(static_cast<S>(v));
  }
  for (unsigned long long v : b.non_negative) {
    if (std::in_range<S>(v)) f(static_cast<S>(v));
  }
}

// Builds the expected message. The type names are plain ASCII, so widening them character by
// character is enough.
std::wstring ParamRangeText(const char* from, const char* to) {
  return std::wstring(L"Ошибка инициализации значения параметра. Значение параметра типа \"") +
         std::wstring(from, from + std::char_traits<char>::length(from)) +
         L"\" выходит за пределы допустимых значений типа \"" +
         std::wstring(to, to + std::char_traits<char>::length(to)) + L"\"!!!";
}

// Takes std::in_range as the independent judge: for each boundary value of T and each storage type
// U, the wrapper must either hand out the same value or throw. With T int and value -1, short
// receives -1 and unsigned int is refused.
template <class T>
void ExpectHandOutMatchesInRange() {
  ForEachParamStorageType([](auto type) {
    using U = decltype(type);
    ForEachBoundaryIn<T>([](T value) {
      T variable = value;
      IntegralParam<T> param(&variable);
      if (std::in_range<U>(value)) {
        void* pointer = param.GetValuePointer(typeid(U));
        ASSERT_NE(pointer, nullptr);
        // cmp_equal compares mathematically; with == a -1 would be converted and equal 4294967295
        // as unsigned int.
        EXPECT_TRUE(std::cmp_equal(*static_cast<U*>(pointer), value))
            << typeid(T).name() << " -> " << typeid(U).name() << " " << +value;
        // The optional form is requested from the same wrapper after the plain one and must arrive
        // already filled with the value.
        auto* optional = static_cast<boost::optional<U>*>(param.GetValuePointer(typeid(boost::optional<U>)));
        ASSERT_NE(optional, nullptr);
        ASSERT_TRUE(optional->has_value());
        EXPECT_TRUE(std::cmp_equal(**optional, value));
      } else {
        try {
          param.GetValuePointer(typeid(U));
          ADD_FAILURE() << "handed out " << +value << " as " << typeid(U).name();
        } catch (const quor::Exception& e) {
          EXPECT_EQ(e.Details(), ParamRangeText(typeid(T).name(), typeid(U).name()));
          EXPECT_EQ(e.ErrorCode(), -1);
        }
        // A refused request must leave the caller's variable as it was.
        EXPECT_EQ(variable, value);
      }
    });
  });
}

// The opposite direction: a boundary value of U is written through the handed-out pointer, and
// Commit must carry it into T or throw.
template <class T>
void ExpectCommitMatchesInRange() {
  ForEachParamStorageType([](auto type) {
    using U = decltype(type);
    ForEachBoundaryIn<U>([](U written) {
      // Zero fits all ten types, so the request for the pointer cannot fail on range and only
      // Commit is under test.
      T variable = 0;
      IntegralParam<T> param(&variable);
      auto* staged = static_cast<U*>(param.GetValuePointer(typeid(U)));
      ASSERT_NE(staged, nullptr);
      *staged = written;
      if (std::in_range<T>(written)) {
        param.Commit();
        // The unary plus in the message promotes character types to int, so they print as numbers.
        EXPECT_TRUE(std::cmp_equal(variable, written))
            << typeid(U).name() << " -> " << typeid(T).name() << " " << +written;
      } else {
        try {
          param.Commit();
          ADD_FAILURE() << "committed " << +written << " into " << typeid(T).name();
        } catch (const quor::Exception& e) {
          // The names are swapped against the hand-out test: the value now travels from the
          // storage type U to the variable's type T.
          EXPECT_EQ(e.Details(), ParamRangeText(typeid(U).name(), typeid(T).name()));
        }
        EXPECT_EQ(variable, 0);
      }
    });
  });
}

TEST(IntegralParam, HandsOutExactlyTheValuesThatFit) {
  ExpectHandOutMatchesInRange<int>();
  ExpectHandOutMatchesInRange<unsigned int>();
}

TEST(IntegralParam, CommitsExactlyTheValuesThatFit) {
  ExpectCommitMatchesInRange<int>();
  ExpectCommitMatchesInRange<unsigned int>();
}

// The literals are the names typeid gives under the Itanium C++ ABI, where i is int, j unsigned
// int and l long, so this test is tied to compilers that use it.
TEST(IntegralParam, RangeErrorsNameTheMangledTypes) {
  int minus_one = -1;
  IntegralParam<int> signed_param(&minus_one);
  try {
    signed_param.GetValuePointer(typeid(unsigned int));
    FAIL() << "-1 handed out as unsigned int";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(), ParamRangeText("i", "j"));
  }
  // An optional asked for names the optional's own type.
  try {
    signed_param.GetValuePointer(typeid(boost::optional<unsigned short>));
    FAIL() << "-1 handed out as optional unsigned short";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(), ParamRangeText("i", "N5boost8optionalItEE"));
  }

  // 5000000000 is above the int maximum 2147483647. Writing it through a long pointer needs a
  // 64-bit long.
  int variable = 3;
  IntegralParam<int> param(&variable);
  *static_cast<long*>(param.GetValuePointer(typeid(long))) = 5000000000L;
  try {
    param.Commit();
    FAIL() << "5000000000 committed into int";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(), ParamRangeText("l", "i"));
  }
  EXPECT_EQ(variable, 3);
}

// Emptying the handed-out optional means null, which an integer variable cannot take; Commit must
// throw instead of storing 0, and the 9 stays.
TEST(IntegralParam, AnEmptiedOptionalGivesTheNullError) {
  for (const std::type_info* type : {&typeid(boost::optional<short>),
                                     &typeid(boost::optional<unsigned long long>)}) {
    unsigned int variable = 9;
    IntegralParam<unsigned int> param(&variable);
    void* pointer = param.GetValuePointer(*type);
    ASSERT_NE(pointer, nullptr);
    // The pointer is untyped, so it has to be cast back to exactly the type that was requested.
    if (*type == typeid(boost::optional<short>)) {
      static_cast<boost::optional<short>*>(pointer)->reset();
    } else {
      static_cast<boost::optional<unsigned long long>*>(pointer)->reset();
    }
    try {
      param.Commit();
      FAIL() << "an empty optional was committed";
    } catch (const quor::Exception& e) {
      EXPECT_EQ(e.Details(), L"Ошибка при восстановлении параметра целочисленного типа: null-значение");
    }
    EXPECT_EQ(variable, 9u);
  }
}

TEST(IntegralParam, WithSeveralHandedOutTheLastInOrderDecides) {
  int variable = 1;
  IntegralParam<int> param(&variable);
  // Handed out in the opposite of the storage order: unsigned char comes last in it.
  *static_cast<unsigned char*>(param.GetValuePointer(typeid(unsigned char))) = 200;
  *static_cast<long long*>(param.GetValuePointer(typeid(long long))) = -70000;
  *static_cast<short*>(param.GetValuePointer(typeid(short))) = 12;
  // The walk follows the storage order: short writes 12, long long writes -70000, and unsigned
  // char writes 200 last.
  param.Commit();
  EXPECT_EQ(variable, 200);

  // A failing storage stops the walk: the ones before it have been written back.
  int second = 1;
  IntegralParam<int> failing(&second);
  *static_cast<short*>(failing.GetValuePointer(typeid(short))) = 12;
  *static_cast<unsigned long*>(failing.GetValuePointer(typeid(unsigned long))) = 1UL << 40;
  *static_cast<signed char*>(failing.GetValuePointer(typeid(signed char))) = 7;
  // 12 is committed first, then 2 to the power 40 does not fit int and throws, so the 7 staged as
  // signed char is not reached. Commit is therefore not all or nothing.
  EXPECT_THROW(failing.Commit(), quor::Exception);
  EXPECT_EQ(second, 12);
}

TEST(IntegralParam, SupportsTheTenTypesAndTheirOptionalsOnly) {
  int i = 0;
  unsigned int u = 0;
  IntegralParam<int> int_param(&i);
  IntegralParam<unsigned int> unsigned_param(&u);
  for (quor::detail::IParam* param : {static_cast<quor::detail::IParam*>(&int_param),
                                      static_cast<quor::detail::IParam*>(&unsigned_param)}) {
    ForEachParamStorageType([&](auto type) {
      using U = decltype(type);
      EXPECT_TRUE(param->IsTypeSupported(typeid(U))) << typeid(U).name();
      EXPECT_TRUE(param->IsTypeSupported(typeid(boost::optional<U>))) << typeid(U).name();
    });
    // char is a distinct type from signed char and unsigned char, and std::optional is not
    // boost::optional, so both belong among the refused.
    for (const std::type_info* type :
         {&typeid(bool), &typeid(double), &typeid(std::wstring), &typeid(char), &typeid(wchar_t),
          &typeid(std::optional<int>), &typeid(boost::optional<bool>)}) {
      EXPECT_FALSE(param->IsTypeSupported(*type)) << type->name();
      // An unsupported type yields null, unlike an unfitting value, which throws.
      EXPECT_EQ(param->GetValuePointer(*type), nullptr) << type->name();
    }
    // The unsigned wrapper reports Int32 as well; the field type does not tell the two apart.
    EXPECT_EQ(param->GetFieldType(), quor::FieldType::Int32);
    EXPECT_TRUE(param->name.empty());
    EXPECT_NO_THROW(param->Commit());  // nothing handed out, nothing written
  }
}

TEST(IntegralParam, ReadsAndWritesSixtyFourBitIntegers) {
  // refused_from is the mangled 64-bit type named as the source in the error: l for the signed
  // wrapper, m for the unsigned one. 4294967297 is 2 to the power 32 plus 1, so a silent narrowing
  // would show up as 1.
  struct Case {
    const wchar_t* json;
    bool is_signed;
    const char* refused_from;  // null when the value fits
    long long expected;
  };
  const Case cases[] = {
      {L"[-2147483648]", true, nullptr, -2147483648LL},
      {L"[2147483647]", true, nullptr, 2147483647LL},
      {L"[4294967297]", true, "l", 0},
      {L"[-2147483649]", true, "l", 0},
      {L"[4294967295]", false, nullptr, 4294967295LL},
      {L"[4294967297]", false, "m", 0},
  };
  for (const Case& c : cases) {
    auto root = quor::rpc::JsonParse(std::wstring(c.json), 1);
    std::unique_ptr<quor::IObjectReader> element;
    // The element is used after the callback has returned, so an owned clone is taken from the
    // reader passed in.
    root->DoReadElement(0, [&](quor::IObjectReader& reader) { element = reader.Clone(); });
    ASSERT_TRUE(element);
    // 17 is no case's expected value, so finding it afterwards shows that a refused read wrote
    // nothing.
    int i = 17;
    unsigned int u = 17;
    IntegralParam<int> int_param(&i);
    IntegralParam<unsigned int> unsigned_param(&u);
    quor::detail::IParam& param =
        c.is_signed ? static_cast<quor::detail::IParam&>(int_param) : unsigned_param;
    if (c.refused_from) {
      try {
        param.ReadFrom(*element);
        ADD_FAILURE() << "read " << quor::ToUtf8(c.json);
      } catch (const quor::Exception& e) {
        EXPECT_EQ(e.Details(), ParamRangeText(c.refused_from, c.is_signed ? "i" : "j"));
      }
      EXPECT_EQ(c.is_signed ? static_cast<long long>(i) : static_cast<long long>(u), 17);
      continue;
    }
    param.ReadFrom(*element);
    EXPECT_EQ(c.is_signed ? static_cast<long long>(i) : static_cast<long long>(u), c.expected);
    std::ostringstream out;
    {
      // The inner scope destroys the writer before out is examined, so text it still buffers has
      // reached the stream. The array around the value makes the output comparable with the input
      // text.
      quor::rpc::JsonObjectWriter writer(out, quor::Encoding::Utf8);
      writer.BeginArray();
      param.WriteTo(writer);
      writer.EndArray();
    }
    EXPECT_EQ(out.str(), quor::ToUtf8(c.json));
  }
}

TEST(IntegralParam, NullValueCastNamesTheType) {
  try {
    // The call must throw; if it returned, FAIL would report it.
    quor::detail::ThrowNullValueCast(typeid(long));
    FAIL();
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(), L"Невозможно привести нулевое значение к типу \"l\"!");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
}

}  // namespace
