// Log call front-ends: make a record at a level, stamp it, build its text from the arguments and
// write it (or hand it back for further fields). Nothing is read or formatted for a level that
// is not logged, and nothing ever throws to the caller.
//   log::Log(2, L"Started");                                   // one value: written as is
//   log::Log(3, L"Loaded %1% of %2%", done, total);           // a format and its arguments
//   LogRecordPtr r;  log::Log(r, 1, L"%1%", text);  SetRecordType(r, kWarning);
//   WriteRecord(std::move(r)); log::LogError(L"Не удалось загрузить конфиги локализации: %1%",
//   reason);
#pragma once

#include <cwchar>
#include <string>
#include <type_traits>

#include "core/log/log_pipeline.h"
#include "core/log/log_record.h"
#include "core/text/format.h"

namespace quor::log {

namespace detail {

template <class T>
std::size_t TextHint(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_array_v<T>) {
    return std::wcslen(value);
  } else if constexpr (std::is_same_v<D, const wchar_t*> || std::is_same_v<D, wchar_t*>) {
    return value ? std::wcslen(value) : 0;
  } else if constexpr (std::is_same_v<D, std::wstring> || std::is_same_v<D, StringView>) {
    return value.size();
  } else {
    return quor::detail::SizeHint(value);
  }
}

template <class T>
StringView AsFormat(const T& format) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, const wchar_t*> || std::is_same_v<D, wchar_t*>) {
    return StringView(format, std::wcslen(format));
  } else {
    return StringView(format);
  }
}

// One value: written as it is. A format and arguments: formatted.
template <class First, class... Rest>
void BuildText(LogRecordPtr& record, const First& first, const Rest&... rest) {
  if constexpr (sizeof...(Rest) == 0) {
    const quor::detail::LazyToStringableImpl<wchar_t, First> value(first);
    const quor::detail::LazyToStringable<wchar_t>* const values[] = {&value};
    ConcatRecordText(record, TextHint(first), values, 1);
  } else {
    const StringView format = AsFormat(first);
    const std::size_t expected = format.size() + (std::size_t{0} + ... + TextHint(rest));
    const std::tuple<quor::detail::LazyToStringableImpl<wchar_t, Rest>...> impls(rest...);
    std::apply(
        [&](const auto&... impl) {
          const quor::detail::LazyToStringable<wchar_t>* const arguments[] = {&impl...};
          quor::detail::ArgCache cache[sizeof...(Rest)] = {};
          FormatRecordText(record, expected, format, arguments, sizeof...(Rest), cache);
        },
        impls);
  }
}

}  // namespace detail

// Replaces the pointer's record by a new one for the level with the text; leaves it empty when
// the level is not logged or the text cannot be built.
template <class... Args>
LogRecordPtr& Log(LogRecordPtr& record, std::int32_t level, const Args&... args) {
  LogRecordPtr fresh;
  MakeStampedRecord(fresh, level);
  record = std::move(fresh);
  if (!record) return record;
  detail::BuildText(record, args...);
  return record;
}

// Makes, fills and writes one INFO record.
template <class... Args>
void Log(std::int32_t level, const Args&... args) {
  LogRecordPtr record;
  Log(record, level, args...);
  WriteRecord(std::move(record));
}

// Makes, fills and writes one record of the type (kWarning, kError, ...).
template <class... Args>
void LogTyped(std::int32_t level, RecordType type, const Args&... args) {
  LogRecordPtr record;
  Log(record, level, args...);
  if (type != kInfo) SetRecordType(record, type);
  WriteRecord(std::move(record));
}

// Writes one ERROR record at level 1.
template <class... Args>
void LogError(StringView format, const Args&... args) {
  LogTyped(logging::kLevelMinimal, kError, format, args...);
}

}  // namespace quor::log
