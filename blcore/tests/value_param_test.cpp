// Value wrappers over the six wrapped types: the four forms, one conversion per lifetime,
// Commit and destruction, writing through the JSON object writer, and typed calls through a
// recording endpoint.
#include "blcore/services/value_param.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "blcore/services/typed_invoke.h"
#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "data/serialization/json_object_writer.h"

namespace quor::blcore {
namespace {

using quor::detail::EmptyStruct;
using quor::detail::ValueParam;

// Compared for equality with Exception::Details(), so both messages must match word for word. This
// one is expected when a second wrapped form is requested, the next when plain T is requested
// after a conversion.
constexpr wchar_t kSecondConversion[] =
    L"Invoke internal error: more than one conversion applied during parameter wrapper lifetime";
constexpr wchar_t kFetchAfterConversion[] =
    L"Invoke internal error: trying to fetch value after conversion has been applied to it";

// Returns a marker text when nothing is thrown, so a missing error shows up as a failed
// comparison. Exceptions of other types pass through and fail the test.
std::wstring WrapperErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Details();
  }
  return L"(no error)";
}

// Runs each scenario on a fresh variable and wrapper, because a wrapper allows one conversion
// until Commit. The caller must pass as empty the value a variable is left with once a conversion
// has taken its content, and a sample that differs from it; otherwise the checks for a moved-out
// value would prove nothing.
template <class T>
void CheckWrapperForms(const T& sample, const T& empty) {
  SCOPED_TRACE(typeid(T).name());
  {  // T twice: the bound variable both times.
    T variable = sample;
    ValueParam<T> param(variable);
    EXPECT_EQ(param.GetValuePointer(typeid(T)), &variable);
    EXPECT_EQ(param.GetValuePointer(typeid(T)), &variable);
    // A type the wrapper cannot offer gives null, not an exception.
    EXPECT_EQ(param.GetValuePointer(typeid(int)), nullptr);
    EXPECT_TRUE(param.IsTypeSupported(typeid(boost::optional<T>)));
    // Support goes by the exact type: a shared pointer to const T is refused although one to T is
    // accepted.
    EXPECT_FALSE(param.IsTypeSupported(typeid(std::shared_ptr<const T>)));
    EXPECT_FALSE(param.IsTypeSupported(typeid(T*)));
  }
  // With the optional form active, each of the two pointer forms must be refused, so the loop
  // repeats the scenario once for each.
  for (const std::type_info* second :
       {&typeid(std::unique_ptr<T>), &typeid(std::shared_ptr<T>)}) {
    T variable = sample;
    ValueParam<T> param(variable);
    void* first = param.GetValuePointer(typeid(boost::optional<T>));
    // Asking again for the active form is not a second conversion and must give the same address.
    EXPECT_EQ(param.GetValuePointer(typeid(boost::optional<T>)), first);
    EXPECT_EQ(**static_cast<boost::optional<T>*>(first), sample);
    EXPECT_EQ(WrapperErrorOf([&] { param.GetValuePointer(*second); }), kSecondConversion);
    EXPECT_EQ(WrapperErrorOf([&] { param.GetValuePointer(typeid(T)); }), kFetchAfterConversion);
  }
  {  // Shared pointer and Commit.
    T variable = sample;
    ValueParam<T> param(variable);
    auto* shared =
        static_cast<std::shared_ptr<T>*>(param.GetValuePointer(typeid(std::shared_ptr<T>)));
    // The conversion takes the value out of the bound variable, which reads as empty until Commit.
    EXPECT_EQ(variable, empty);
    EXPECT_EQ(**shared, sample);
    // Puts the value back and ends the conversion, so the plain T fetch below works where it would
    // otherwise fail with kFetchAfterConversion.
    param.Commit();
    EXPECT_EQ(variable, sample);
    EXPECT_EQ(param.GetValuePointer(typeid(T)), &variable);  // converts again after Commit
  }
  {  // A reset optional cannot go back.
    T variable = sample;
    ValueParam<T> param(variable);
    // Plays a callee that clears its argument, leaving Commit no value to restore.
    static_cast<boost::optional<T>*>(param.GetValuePointer(typeid(boost::optional<T>)))->reset();
    const std::wstring error = WrapperErrorOf([&] { param.Commit(); });
    // Searches for the common part of the message only, since this template runs for several
    // types.
    EXPECT_NE(error.find(L"Невозможно привести нулевое значение к типу"), std::wstring::npos);
    // The failed Commit must leave the variable empty, not bring the old value back.
    EXPECT_EQ(variable, empty);
  }
  {  // Destruction with an active conversion drops it.
    T variable = sample;
    {
      ValueParam<T> param(variable);
      param.GetValuePointer(typeid(std::unique_ptr<T>));
    }
    EXPECT_EQ(variable, empty);
  }
  {  // An owning wrapper copies.
    T variable = sample;
    // The OwnValue tag selects the copying constructor: the address differs from the variable's
    // while the content is equal.
    ValueParam<T> param(quor::detail::OwnValue{}, variable);
    EXPECT_NE(param.GetValuePointer(typeid(T)), &variable);
    EXPECT_EQ(*static_cast<T*>(param.GetValuePointer(typeid(T))), sample);
  }
}

TEST(ValueParamTest, FormsConversionsAndCommitOfEveryWrappedType) {
  HashTable table;
  table.Set(std::wstring(L"a"), AnyValue(5));
  CheckWrapperForms<HashTable>(table, HashTable());
  // The sample has to be true, because a bool whose value was taken is expected to read false.
  CheckWrapperForms<bool>(true, false);
  CheckWrapperForms<std::wstring>(L"abc", L"");
  CheckWrapperForms<OptArray<long>>(OptArray<long>{1, std::nullopt, 3}, OptArray<long>{});
  CheckWrapperForms<OptArray<std::wstring>>(OptArray<std::wstring>{L"x", std::nullopt},
                                            OptArray<std::wstring>{});
}

// EmptyStruct has no content to tell a sample from an empty value, so it is checked apart from
// CheckWrapperForms. The limit of one conversion still holds for it.
TEST(ValueParamTest, EmptyStructConvertsWithoutAValue) {
  EmptyStruct none;
  ValueParam<EmptyStruct> param(none);
  EXPECT_EQ(param.GetFieldType(), FieldType::Void);
  EXPECT_NE(param.GetValuePointer(typeid(boost::optional<EmptyStruct>)), nullptr);
  EXPECT_EQ(WrapperErrorOf([&] { param.GetValuePointer(typeid(std::shared_ptr<EmptyStruct>)); }),
            kSecondConversion);
  // The check here is that Commit does not throw.
  param.Commit();
}

// The text is read while the writer is still alive and without a closing call, so WriteTo must
// have put everything into the stream by the time it returns. Taking value by copy gives the
// wrapper a local variable to bind to, even for temporaries.
template <class T>
std::string WrittenJson(T value) {
  std::ostringstream out;
  rpc::JsonObjectWriter writer(out, Encoding::Utf8);
  ValueParam<T> param(value);
  param.WriteTo(writer);
  return out.str();
}

TEST(ValueParamTest, WritesThroughTheJsonObjectWriter) {
  EXPECT_EQ(WrittenJson(OptArray<long>{}), "[]");
  EXPECT_EQ(WrittenJson(OptArray<long>{std::nullopt}), "[null]");
  // An absent element keeps its place as null, so the positions of the others do not shift.
  EXPECT_EQ(WrittenJson(OptArray<long>{1, std::nullopt, -3}), "[1,null,-3]");
  EXPECT_EQ(WrittenJson(OptArray<std::wstring>{L"a\"b", std::nullopt}), "[\"a\\\"b\",null]");
  EXPECT_EQ(WrittenJson(true), "true");
  EXPECT_EQ(WrittenJson(std::wstring(L"Да")), "\"Да\"");
  EXPECT_EQ(WrittenJson(EmptyStruct{}), "null");
  HashTable table;
  table.Set(std::wstring(L"b"), AnyValue(2));
  table.Set(std::wstring(L"a"), AnyValue(std::wstring(L"x")));
  // The expected text has a before b although b was set first: the output does not follow the
  // order of insertion.
  EXPECT_EQ(WrittenJson(table), "{\"a\":\"x\",\"b\":2}");
  EXPECT_EQ(ValueParam<HashTable>(table).GetFieldType(), FieldType::JsonObject);
}

// Records the arguments it got as JSON and answers true.
class TypedCallEndPoint final : public AbstractEndPoint {
 public:
  void InvokeMethod(const std::wstring& fullName, IContext*, std::shared_ptr<IContext>,
                    const ParamList& params, quor::detail::IParam& result) override {
    name = fullName;
    for (quor::detail::IParam* param : params) {
      std::ostringstream out;
      rpc::JsonObjectWriter writer(out, Encoding::Utf8);
      // Arguments are turned into text during the call, because params holds plain pointers to
      // wrappers this endpoint does not own.
      param->WriteTo(writer);
      arguments.push_back(out.str());
    }
    resultType = result.GetFieldType();
    // Null means the result cannot be given as a bool; the check lets one endpoint serve both
    // Invoke<bool> and Invoke<void>.
    if (auto* answer = static_cast<bool*>(result.GetValuePointer(typeid(bool)))) *answer = true;
  }
  void SetCallOption(int, int) override {}
  std::wstring name;
  std::vector<std::string> arguments;
  int resultType = -1;
};

TEST(ValueParamTest, TypedCallsPassTheArgumentsInOrderAndReadTheResultBack) {
  TypedCallEndPoint endpoint;
  std::wstring text = L"t";
  bool flag = false;
  OptArray<long> numbers{7};
  // The true written through the result wrapper comes back as the return value. The flag argument
  // is false, so the two cannot be mistaken for each other.
  EXPECT_TRUE(Invoke<bool>(endpoint, L"Obj", L"Run", text, flag, numbers));
  EXPECT_EQ(endpoint.name, L"Obj.Run");
  EXPECT_EQ(endpoint.arguments, (std::vector<std::string>{"\"t\"", "false", "[7]"}));
  EXPECT_EQ(endpoint.resultType, FieldType::Boolean);

  TypedCallEndPoint none;
  HashTable settings;
  settings.Set(std::wstring(L"k"), AnyValue(1));
  // With a void result there is no value to check, so the test looks at the recorded name,
  // arguments and result type.
  Invoke<void>(none, L"HTTPProxy", L"SetGlobalProxy", settings);
  EXPECT_EQ(none.name, L"HTTPProxy.SetGlobalProxy");
  EXPECT_EQ(none.arguments, (std::vector<std::string>{"{\"k\":1}"}));
  EXPECT_EQ(none.resultType, FieldType::Void);
}

}  // namespace
}  // namespace quor::blcore
