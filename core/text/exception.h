// The platform's exception base and its small family: every error the platform raises is a
// quor::Exception carrying a type, a code, technical details, a user message and attached items.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/text/string_view.h"

namespace quor {

// Error types carried by every exception.
inline constexpr int kErrorTypeError = 0;
inline constexpr int kErrorTypeWarning = 1;

// A typed record attached to an exception after it was thrown.
class ErrorInfoBase {
 public:
  virtual ~ErrorInfoBase();
};

// ErrorInfo<Tag, Info> holds one Info; Tag only makes the item type unique.
template <class Tag, class Info>
class ErrorInfo : public ErrorInfoBase {
 public:
  using value_type = Info;
  explicit ErrorInfo(Info value) : value_(std::move(value)) {}
  const Info& Value() const noexcept { return value_; }

 private:
  Info value_;
};

// Items by their type, one per type: the first one attached stays.
class ErrorInfoContainer {
 public:
  void Insert(std::type_index type, std::shared_ptr<ErrorInfoBase> item);
  std::shared_ptr<ErrorInfoBase> Find(std::type_index type) const;
  bool Empty() const noexcept { return items_.empty(); }

 private:
  std::map<std::type_index, std::shared_ptr<ErrorInfoBase>> items_;
};

class Exception : public std::exception {
 public:
  Exception(int code, std::wstring&& details);
  Exception(int code, std::wstring&& details, std::wstring&& message);
  explicit Exception(std::wstring&& details);
  Exception(std::wstring&& details, std::wstring&& message);

  Exception(const Exception&) = default;
  Exception(Exception&&) noexcept = default;
  Exception& operator=(const Exception&) = default;
  Exception& operator=(Exception&&) noexcept = default;
  ~Exception() override;

  // The details as UTF-8, rebuilt on every call; valid until the next call or the object's end.
  const char* what() const noexcept override;
  virtual const std::wstring& Details() const noexcept { return details_; }
  // The types from quor::Exception (first) to the most derived class that overrides this.
  virtual std::vector<const std::type_info*> TypeHierarchy() const;

  int ErrorType() const noexcept { return error_type_; }
  void SetErrorType(int type) noexcept { error_type_ = type; }
  int ErrorCode() const noexcept { return error_code_; }
  const std::wstring& Message() const noexcept { return message_; }
  const std::wstring& UserHint() const noexcept { return user_hint_; }
  void SetDetails(std::wstring&& details) { details_ = std::move(details); }

  // Attaches an item; copies of this exception made afterwards share the container.
  //   e.AttachErrorInfo(ErrorInfo<MyTag, std::wstring>(L"x"));
  template <class Item>
  void AttachErrorInfo(Item item) {
    ErrorInfos().Insert(typeid(Item), std::make_shared<Item>(std::move(item)));
  }
  // The attached item of that type, or null.
  template <class Item>
  const Item* FindErrorInfo() const {
    if (!error_info_) return nullptr;
    return static_cast<const Item*>(error_info_->Find(typeid(Item)).get());
  }
  const std::shared_ptr<ErrorInfoContainer>& ErrorInfoItems() const noexcept { return error_info_; }

  // Logs the details as an ERROR record first, then throws Exception(code, details, message).
  [[noreturn]] static void Throw(StringView details, const std::wstring& message, int code);

 protected:
  void SetUserHint(std::wstring&& hint) { user_hint_ = std::move(hint); }
  ErrorInfoContainer& ErrorInfos();

 private:
  mutable std::string what_;
  int error_type_ = kErrorTypeError;
  int error_code_ = -1;
  std::wstring details_;
  std::wstring message_;
  std::wstring user_hint_;
  std::shared_ptr<ErrorInfoContainer> error_info_;
};

// The base of the family's warnings (error type 1).
class WarningException : public Exception {
 public:
  WarningException(int code, std::wstring&& details);
  WarningException(int code, StringView details, StringView message);
  explicit WarningException(std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Raised when a text outgrows a size limit.
class SizeLimitExceededException : public WarningException {
 public:
  explicit SizeLimitExceededException(std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Raised when a variant value holds another alternative than the one asked for.
class BadVariantAccess : public Exception {
 public:
  explicit BadVariantAccess(std::wstring&& details);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Appends T to its base's type list; the body of every TypeHierarchy override.
//   return AppendType<MyError>(Base::TypeHierarchy());
template <class T>
std::vector<const std::type_info*> AppendType(std::vector<const std::type_info*> base) {
  base.push_back(&typeid(T));
  return base;
}

// "error" for 0, "warning" for 1, empty for any other type.
const wchar_t* ErrorTypeName(int type) noexcept;
// 1 for exactly "warning", 0 for anything else.
int IsWarningTypeName(const wchar_t* name) noexcept;
// " : error -1 disk full", or " : error no error info specified" with code 0 and no details.
std::wstring FormatExceptionForLog(const Exception& e) noexcept;
// What the exception in flight says: a platform error's details, another standard exception's
// what() as UTF-8 (bad bytes replaced), nothing for anything else. Call only inside a catch.
//   catch (...) { log(DescribeCurrentException().value_or(L"unknown error")); }
std::optional<std::wstring> DescribeCurrentException();
// strerror(errno) as wide text, thread-safe; empty when errno is 0.
std::wstring LastErrorText();
// The same text for an error number kept earlier: LastErrorText(ENOENT) == L"No such file or
// directory"; empty for 0.
std::wstring LastErrorText(int error);
// The same text in the words of a sentence (failure_text.h's InSentence), for a line that gives
// it after a colon: "…: too many levels of symbolic links" ("I/O error" stays); empty for 0.
std::wstring ErrorReasonText(int error);

}  // namespace quor
