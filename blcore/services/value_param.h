// The call parameter wrapper of one value of a concrete type (a hash table, a flag, a text, no
// result, or an array of optional numbers or texts), bound to the caller's variable or to a copy
// it owns. It hands the called method the value as T, or converts it once into an optional, a
// unique pointer or a shared pointer; Commit moves a converted value back.
//   std::wstring text = L"abc";
//   quor::detail::ValueParam<std::wstring> param(text);
//   auto* shared = static_cast<std::shared_ptr<std::wstring>*>(
//       param.GetValuePointer(typeid(std::shared_ptr<std::wstring>)));   // text is empty now
//   param.Commit();                                                       // text == L"abc"
#pragma once

#include <boost/optional/optional.hpp>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "core/text/opt_array.h"
#include "core/values/hash_table.h"
#include "rpc/server/call_param.h"


namespace quor::detail {

// Stands for "no result".
struct EmptyStruct {};

template <class T>
struct BasicValueStorage {
  std::optional<T> own;  // engaged only when the wrapper was built from a value
  T* target = nullptr;
};

// Marks the constructor that copies the value into the wrapper.
struct OwnValue {};

// Reading, writing and the field type of each wrapped type (value_param.cpp).
template <class T>
struct ValueParamIo;

template <>
struct ValueParamIo<HashTable> {
  static void Read(IObjectReader& reader, HashTable& value);
  static void Write(IObjectWriter& writer, const HashTable& value);
  static FieldType Type() { return FieldType::JsonObject; }
};
template <>
struct ValueParamIo<bool> {
  static void Read(IObjectReader& reader, bool& value);
  static void Write(IObjectWriter& writer, const bool& value);
  static FieldType Type() { return FieldType::Boolean; }
};
template <>
struct ValueParamIo<std::wstring> {
  static void Read(IObjectReader& reader, std::wstring& value);
  static void Write(IObjectWriter& writer, const std::wstring& value);
  static FieldType Type() { return FieldType::String; }
};
template <>
struct ValueParamIo<EmptyStruct> {
  static void Read(IObjectReader& reader, EmptyStruct& value);
  static void Write(IObjectWriter& writer, const EmptyStruct& value);
  static FieldType Type() { return FieldType::Void; }
};
template <>
struct ValueParamIo<OptArray<long>> {
  static void Read(IObjectReader& reader, OptArray<long>& value);
  static void Write(IObjectWriter& writer, const OptArray<long>& value);
  static FieldType Type() { return FieldType::Int64Array; }
};
template <>
struct ValueParamIo<OptArray<std::wstring>> {
  static void Read(IObjectReader& reader, OptArray<std::wstring>& value);
  static void Write(IObjectWriter& writer, const OptArray<std::wstring>& value);
  static FieldType Type() { return FieldType::StringArray; }
};

[[noreturn]] void ThrowFetchAfterConversion();
[[noreturn]] void ThrowSecondConversion();

template <class T, class Storage = BasicValueStorage<T>>
class ValueParam final : public IParam {
 public:
  explicit ValueParam(T& variable) noexcept { storage_.target = &variable; }
  ValueParam(OwnValue, T value) {
    storage_.own.emplace(std::move(value));
    storage_.target = &*storage_.own;
  }
  // An active conversion is dropped: the variable keeps its moved-from (default) value.
  ~ValueParam() override = default;

  void ReadFrom(IObjectReader& reader) override { ValueParamIo<T>::Read(reader, *storage_.target); }
  void WriteTo(IObjectWriter& writer) override { ValueParamIo<T>::Write(writer, *storage_.target); }
  FieldType GetFieldType() const override { return ValueParamIo<T>::Type(); }

  bool IsTypeSupported(const std::type_info& type) const override {
    return type == typeid(T) || type == typeid(boost::optional<T>) ||
           type == typeid(std::unique_ptr<T>) || type == typeid(std::shared_ptr<T>);
  }

  void* GetValuePointer(const std::type_info& type) override {
    if (type == typeid(T)) {
      if (form_ != Form::None) ThrowFetchAfterConversion();
      return storage_.target;
    }
    if (type == typeid(boost::optional<T>)) {
      if (Convert(Form::Optional)) {
        optional_.emplace();
        Exchange(*optional_);
      }
      return &optional_;
    }
    if (type == typeid(std::unique_ptr<T>)) {
      if (Convert(Form::Unique)) {
        unique_ = std::make_unique<T>();
        Exchange(*unique_);
      }
      return &unique_;
    }
    if (type == typeid(std::shared_ptr<T>)) {
      if (Convert(Form::Shared)) {
        shared_ = std::make_shared<T>();
        Exchange(*shared_);
      }
      return &shared_;
    }
    return nullptr;
  }

  void Commit() override {
    T* value = nullptr;
    switch (form_) {
      case Form::None:
        return;
      case Form::Optional:
        if (optional_) value = &*optional_;
        break;
      case Form::Unique:
        value = unique_.get();
        break;
      case Form::Shared:
        value = shared_.get();
        break;
    }
    if (!value) ThrowNullValueCast(typeid(T));
    Exchange(*value);
    optional_.reset();
    unique_.reset();
    shared_.reset();
    form_ = Form::None;
  }

 private:
  enum class Form { None, Optional, Unique, Shared };

  // True when the form is to be built now; the same form again hands out what it built.
  bool Convert(Form form) {
    if (form_ == form) return false;
    if (form_ != Form::None) ThrowSecondConversion();
    form_ = form;
    return true;
  }
  // Values move by swaps: the variable takes the holder's default value, then the result back.
  void Exchange(T& held) {
    using std::swap;
    if constexpr (!std::is_same_v<T, EmptyStruct>) swap(held, *storage_.target);
  }

  Storage storage_;
  Form form_ = Form::None;
  boost::optional<T> optional_;
  std::unique_ptr<T> unique_;
  std::shared_ptr<T> shared_;
};

extern template class ValueParam<HashTable>;
extern template class ValueParam<bool>;
extern template class ValueParam<std::wstring>;
extern template class ValueParam<EmptyStruct>;
extern template class ValueParam<OptArray<long>>;
extern template class ValueParam<OptArray<std::wstring>>;

}  // namespace quor::detail
