// Call parameter wrappers: each stands for one variable of the caller of an in-process method. A
// wrapper writes its value to an object writer, reads it from an object reader, and hands the
// called method a staged copy in the type the method asks for, which Commit writes back.
//   int count = 5;
//   detail::IntegralParam<int> param(&count);
//   long* wide = static_cast<long*>(param.GetValuePointer(typeid(long)));  // *wide == 5
//   *wide = 7;  param.Commit();                                           // count == 7
#pragma once

#include <boost/optional/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "data/records/field_type.h"

namespace quor {

class IObjectReader;
class IObjectWriter;

namespace detail {

// What a wrapper may own beside its name (the value wrappers of other layers keep their value in
// one); deleted with the wrapper.
class IParamValueStorage {
 public:
  virtual ~IParamValueStorage() = default;
};

class IParam {
 public:
  IParam() = default;
  IParam(const IParam&) = delete;
  IParam& operator=(const IParam&) = delete;
  virtual ~IParam();

  virtual void ReadFrom(IObjectReader& reader) = 0;
  virtual void WriteTo(IObjectWriter& writer) = 0;
  virtual FieldType GetFieldType() const = 0;
  // Whether GetValuePointer serves the type.
  virtual bool IsTypeSupported(const std::type_info& type) const = 0;
  // The staged value in that type, or null when the wrapper does not serve it.
  virtual void* GetValuePointer(const std::type_info& type) = 0;
  // Writes the values handed out back into the caller's variable.
  virtual void Commit() {}

  std::wstring name;  // empty unless the owner of the list names it

 protected:
  std::unique_ptr<IParamValueStorage> storage_;
};

// One staging slot of an integer wrapper, for the type U the method asks for.
template <class T, class U>
struct IntegralParamStorage {
  static constexpr std::uint8_t kHandedOut = 1;

  T* target = nullptr;
  boost::optional<T>* optional_target = nullptr;  // never set here
  boost::optional<U> staged;
  std::uint8_t flags = 0;
};

// An int or unsigned int argument that the method may take as any of ten integer types, or as a
// boost::optional of one, checked both ways to fit.
template <class T>
class IntegralParam final : public IParam,
                            public IntegralParamStorage<T, short>,
                            public IntegralParamStorage<T, int>,
                            public IntegralParamStorage<T, long>,
                            public IntegralParamStorage<T, long long>,
                            public IntegralParamStorage<T, unsigned short>,
                            public IntegralParamStorage<T, unsigned int>,
                            public IntegralParamStorage<T, unsigned long>,
                            public IntegralParamStorage<T, unsigned long long>,
                            public IntegralParamStorage<T, signed char>,
                            public IntegralParamStorage<T, unsigned char> {
 public:
  explicit IntegralParam(T* variable) noexcept;

  // Reads a 64-bit integer; one that does not fit T raises the range error.
  void ReadFrom(IObjectReader& reader) override;
  // Writes the variable as a 64-bit integer of T's signedness.
  void WriteTo(IObjectWriter& writer) override;
  FieldType GetFieldType() const override { return FieldType::Int32; }
  bool IsTypeSupported(const std::type_info& type) const override;
  // The first storage whose type or its optional is asked for stages the variable's value; a
  // value that does not fit raises the range error.
  void* GetValuePointer(const std::type_info& type) override;
  // Every handed-out storage in order writes back: an emptied optional raises the null error,
  // a value that does not fit T the range error.
  void Commit() override;
};

extern template class IntegralParam<int>;
extern template class IntegralParam<unsigned int>;

// The run-time name of a type as errors show it: the mangled name without a leading '*'.
std::wstring RuntimeTypeName(const std::type_info& type);

// The range error: "...типа \"from\" выходит за пределы допустимых значений типа \"to\"!!!",
// logged and thrown as an internal error.
[[noreturn]] void ThrowParamRangeError(const std::type_info& from, const std::type_info& to);

// The internal error of a null value asked for as a type that cannot hold null.
[[noreturn]] void ThrowNullValueCast(const std::type_info& type);

}  // namespace detail
}  // namespace quor
