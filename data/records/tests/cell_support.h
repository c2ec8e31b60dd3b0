// Helpers of the cell tests: a cell in its own storage, destroyed with the holder, and a capture
// of the error records the raisers write.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "data/records/field_data.h"
#include "data/records/field_format.h"

namespace quor::testing {

// One cell in storage of its own; the holder destroys it (leaving the destroyed cell behind).
class CellHolder {
 public:
  static constexpr std::size_t kCapacity = 256;

  CellHolder() = default;
  CellHolder(const CellHolder&) = delete;
  CellHolder& operator=(const CellHolder&) = delete;
  ~CellHolder() { Destroy(); }

  // Builds through one of the factories: make(storage) returns the cell.
  FieldData* Build(const std::function<FieldData*(void*)>& make) {
    Destroy();
    cell_ = make(storage_);
    return cell_;
  }
  FieldData* Make(FieldType type, bool not_null, bool read_only, const void* source = nullptr) {
    return Build([&](void* s) { return MakeFieldData(s, type, not_null, read_only, source); });
  }
  FieldData* MakeNull(FieldType type, bool read_only = false) {
    return Build([&](void* s) { return MakeNullFieldData(s, type, read_only); });
  }
  FieldData* MakeUndefined(FieldType type, bool not_null = false, bool read_only = false) {
    return Build([&](void* s) { return MakeUndefinedFieldData(s, type, not_null, read_only); });
  }
  // Destroys the cell; the storage keeps the destroyed cell, which get() still returns.
  void Destroy() {
    if (cell_ && cell_->IsLive()) DestroyFieldData(cell_);
  }
  FieldData* get() const { return cell_; }
  FieldData* operator->() const { return cell_; }
  FieldData& operator*() const { return *cell_; }

 private:
  alignas(kFieldDataAlignment) unsigned char storage_[kCapacity];
  FieldData* cell_ = nullptr;
};

// The ERROR and WARNING records written while the capture lives.
class LogCapture {
 public:
  LogCapture() {
    Records().clear();
    previous_ = SetErrorLogWriter(&Write);
  }
  ~LogCapture() { SetErrorLogWriter(previous_); }
  const std::vector<std::pair<int, std::wstring>>& records() const { return Records(); }

 private:
  static std::vector<std::pair<int, std::wstring>>& Records() {
    static std::vector<std::pair<int, std::wstring>> records;
    return records;
  }
  static void Write(int, int type, StringView text) { Records().emplace_back(type, text.str()); }
  ErrorLogWriter previous_ = nullptr;
};

// The class name of the exception a call raises ("none" when it returns), and its details.
struct Outcome {
  std::string type;
  std::wstring details;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

template <class Call>
Outcome OutcomeOf(Call&& call) {
  try {
    call();
  } catch (const Exception& e) {
    return {typeid(e).name(), e.Details()};
  } catch (const std::exception& e) {
    return {typeid(e).name(), L""};
  }
  return {"none", L""};
}

template <class E>
std::string NameOf() {
  return typeid(E).name();
}

inline std::string Utf8Of(const std::wstring& text) {
  return EncodeToString<Encoding::Utf8>(text, ExceptionThrowPolicy{});
}

// The wide text of UTF-8 bytes; a malformed sequence raises.
inline std::wstring WideOf(const std::string& bytes) {
  return DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                        ExceptionThrowPolicy{});
}

// A format of its own for a field of the type.
inline FldFormat FormatOf(FieldType type, std::uint32_t flags = 0, const wchar_t* name = L"f") {
  return FldFormat(nullptr, name, type, flags, nullptr, nullptr);
}

// The cell made a NULL of the type, then given the value the text holds.
inline void Holding(CellHolder& cell, int id, const wchar_t* text) {
  cell.MakeNull(id);
  cell->FromString(text);
}

// Runs the call, which must raise an internal error: quor::Exception with code -1, the details,
// the fixed user sentence (no translator is installed in the tests) and one ERROR record holding
// the details.
inline void ExpectInternalError(const std::function<void()>& call, const std::wstring& details) {
  LogCapture log;
  try {
    call();
    ADD_FAILURE() << "no internal error";
    return;
  } catch (const Exception& e) {
    EXPECT_EQ(typeid(e), typeid(Exception));
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Details(), details);
    EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
  }
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].first, kErrorRecordType);
  EXPECT_EQ(log.records()[0].second, details);
}

inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << o.type << " \"" << EncodeToString<Encoding::Utf8>(o.details, ExceptionThrowPolicy{}) << "\"";
}

}  // namespace quor::testing
