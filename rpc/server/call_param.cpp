// The integer parameter wrappers: staging in ten integer types with range checks both ways.
#include "rpc/server/call_param.h"

#include <tuple>
#include <utility>

#include "core/runtime/object_reader.h"
#include "core/runtime/object_writer.h"
#include "core/text/internal_error_format.h"

namespace quor::detail {

namespace {

// %1% is the type the value comes from and %2% the type it has to fit, the argument order of
// ThrowParamRangeError.
constexpr wchar_t kRangeErrorText[] =
    L"Ошибка инициализации значения параметра. Значение параметра типа \"%1%\" выходит за "
    L"пределы допустимых значений типа \"%2%\"!!!";
constexpr wchar_t kNullCommitText[] =
    L"Ошибка при восстановлении параметра целочисленного типа: null-значение";
constexpr wchar_t kNullCastText[] = L"Невозможно привести нулевое значение к типу \"%1%\"!";

// The storage types in the order they are searched and committed.
using StorageTypes = std::tuple<short, int, long, long long, unsigned short, unsigned int,
                                unsigned long, unsigned long long, signed char, unsigned char>;

// Calls visit(storage) for each storage in order until it answers true; answers whether one did.
template <class T, class Visit>
bool ForEachStorage(IntegralParam<T>& param, Visit&& visit) {
  // The fold over || stops at the first visitor that answers true; one that answers false
  // throughout reaches every slot. Each cast is unambiguous because the types differ pairwise:
  // long and long long stay separate slots even where their sizes match.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (visit(static_cast<IntegralParamStorage<T, std::tuple_element_t<I, StorageTypes>>&>(
                param)) ||
            ...);
  }(std::make_index_sequence<std::tuple_size_v<StorageTypes>>());
}

// Recovers U from the deduced slot type inside the generic visitors. The primary template stays
// undefined, so any other type fails to compile.
template <class S>
struct StorageTraits;
template <class T, class U>
struct StorageTraits<IntegralParamStorage<T, U>> {
  using Value = U;
};

}  // namespace

IParam::~IParam() = default;

std::wstring RuntimeTypeName(const std::type_info& type) {
  // With GCC or Clang on Linux, int shows as "i" and long as "l".
  const char* name = type.name();
  if (*name == '*') ++name;
  // Mangled names are ASCII.
  std::wstring text;
  for (; *name != '\0'; ++name) text.push_back(static_cast<wchar_t>(*name));
  return text;
}

void ThrowParamRangeError(const std::type_info& from, const std::type_info& to) {
  ThrowInternalErrorFormat(kRangeErrorText, RuntimeTypeName(from), RuntimeTypeName(to));
}

void ThrowNullValueCast(const std::type_info& type) {
  ThrowInternalErrorFormat(kNullCastText, RuntimeTypeName(type));
}

template <class T>
IntegralParam<T>::IntegralParam(T* variable) noexcept {
  // Answering false visits all slots, so each one points at the same variable. Only the pointer is
  // kept: the variable must outlive the wrapper.
  ForEachStorage(*this, [variable](auto& storage) {
    storage.target = variable;
    return false;
  });
}

template <class T>
void IntegralParam<T>::ReadFrom(IObjectReader& reader) {
  // The reader's widest integer of T's signedness: std::int64_t or std::uint64_t.
  using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
  Wide value = 0;
  reader.Read(value);
  // The check comes before the store, so 3000000000 read for an int raises the error and leaves
  // the variable as it was.
  if (!std::in_range<T>(value)) ThrowParamRangeError(typeid(Wide), typeid(T));
  *static_cast<IntegralParamStorage<T, T>&>(*this).target = static_cast<T>(value);
}

template <class T>
void IntegralParam<T>::WriteTo(IObjectWriter& writer) {
  // Reads the variable, not a staged copy: a change made through a handed-out pointer shows here
  // only after Commit.
  const T value = *static_cast<IntegralParamStorage<T, T>&>(*this).target;
  if constexpr (std::is_signed_v<T>) {
    writer.WriteInt64(value);
  } else {
    writer.WriteUInt64(value);
  }
}

template <class T>
bool IntegralParam<T>::IsTypeSupported(const std::type_info& type) const {
  // The const_cast only satisfies ForEachStorage's signature; the visitor compares types and
  // modifies nothing.
  return ForEachStorage(const_cast<IntegralParam&>(*this), [&type](auto& storage) {
    using U = typename StorageTraits<std::remove_reference_t<decltype(storage)>>::Value;
    return type == typeid(U) || type == typeid(boost::optional<U>);
  });
}

template <class T>
void* IntegralParam<T>::GetValuePointer(const std::type_info& type) {
  void* pointer = nullptr;
  ForEachStorage(*this, [&](auto& storage) {
    using U = typename StorageTraits<std::remove_reference_t<decltype(storage)>>::Value;
    const bool plain = type == typeid(U);
    if (!plain && type != typeid(boost::optional<U>)) return false;
    const T value = *storage.target;
    // in_range compares by mathematical value, so -1 asked for as unsigned int is refused instead
    // of wrapping, as is 70000 asked for as short.
    if (!std::in_range<U>(value)) ThrowParamRangeError(typeid(T), type);
    // Asking again for the same type, plain or optional, stages the variable afresh and overwrites
    // an uncommitted change in that slot.
    storage.staged = static_cast<U>(value);
    // Set only after the range check, so a refused request leaves nothing new for Commit to write.
    storage.flags |= storage.kHandedOut;
    // Either pointer leads into this wrapper and is valid only while it lives. Only the optional
    // form lets the method empty the value.
    pointer = plain ? static_cast<void*>(&*storage.staged) : static_cast<void*>(&storage.staged);
    return true;
  });
  return pointer;
}

template <class T>
void IntegralParam<T>::Commit() {
  ForEachStorage(*this, [](auto& storage) {
    using U = typename StorageTraits<std::remove_reference_t<decltype(storage)>>::Value;
    // Slots never asked for are skipped. If several were handed out, the last in StorageTypes
    // order decides: with a short and a long, the long's value stays.
    if ((storage.flags & storage.kHandedOut) == 0) return false;
    // Must precede the range check, which dereferences the optional.
    if (!storage.staged) ThrowInternalError(kNullCommitText);
    if (!std::in_range<T>(*storage.staged)) ThrowParamRangeError(typeid(U), typeid(T));
    *storage.target = static_cast<T>(*storage.staged);
    return false;
  });
}

// The member definitions are visible only here, so another T needs a line here and a matching
// extern declaration in the header.
template class IntegralParam<int>;
template class IntegralParam<unsigned int>;

}  // namespace quor::detail
