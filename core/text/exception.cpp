// The exception base, its small family and the functions that turn errors into text.
#include "core/text/exception.h"

#include <cerrno>
#include <cstring>

#include "core/text/encoding.h"
#include "core/text/failure_text.h"

namespace quor {

// Holds the state of the exception family and turns errors into wide or UTF-8 text. Constructors
// move their text in, and the warning classes then set the warning type on the finished base. Type
// lists grow from the base outwards, while attached items sit in a container made on first use.
// System error numbers are worded by strerror_r, decoded, and optionally fitted into a sentence.
ErrorInfoBase::~ErrorInfoBase() = default;

void ErrorInfoContainer::Insert(std::type_index type, std::shared_ptr<ErrorInfoBase> item) {
  items_.emplace(type, std::move(item));  // an existing item of the type stays
}

std::shared_ptr<ErrorInfoBase> ErrorInfoContainer::Find(std::type_index type) const {
  auto it = items_.find(type);
  return it == items_.end() ? nullptr : it->second;
}

Exception::Exception(int code, std::wstring&& details)
    : error_code_(code), details_(std::move(details)) {}
Exception::Exception(int code, std::wstring&& details, std::wstring&& message)
    : error_code_(code), details_(std::move(details)), message_(std::move(message)) {}
// With no code given, the error code keeps its default of -1, so the log line starts " : error -1"
// instead of leaving the number out.
Exception::Exception(std::wstring&& details) : details_(std::move(details)) {}
Exception::Exception(std::wstring&& details, std::wstring&& message)
    : details_(std::move(details)), message_(std::move(message)) {}
Exception::~Exception() = default;

const char* Exception::what() const noexcept {
  // '?' stands for what UTF-8 cannot carry. An allocation failure here ends the process
  // (noexcept) rather than throw from an error path.
  // Remade only when the details changed since: a caller may hold the text of an earlier call
  // (std::strlen(e.what()) beside e.what()), which must stay valid until the object changes.
  std::string text = ToUtf8(details_);
  if (text != what_) what_ = std::move(text);
  return what_.c_str();
}

std::vector<const std::type_info*> Exception::TypeHierarchy() const { return {&typeid(Exception)}; }

ErrorInfoContainer& Exception::ErrorInfos() {
  // A copy made before the first attachment holds a null pointer and later gets a container of its
  // own; only copies made after it share this one.
  if (!error_info_) error_info_ = std::make_shared<ErrorInfoContainer>();
  return *error_info_;
}

WarningException::WarningException(int code, std::wstring&& details)
    : Exception(code, std::move(details)) {
  SetErrorType(kErrorTypeWarning);
}
WarningException::WarningException(int code, StringView details, StringView message)
    : Exception(code, details.str(), message.str()) {
  SetErrorType(kErrorTypeWarning);
}
WarningException::WarningException(std::wstring&& details) : Exception(std::move(details)) {
  SetErrorType(kErrorTypeWarning);
}
std::vector<const std::type_info*> WarningException::TypeHierarchy() const {
  // The qualified call bypasses virtual dispatch; a plain TypeHierarchy() would call this override
  // again without end.
  return AppendType<WarningException>(Exception::TypeHierarchy());
}

SizeLimitExceededException::SizeLimitExceededException(std::wstring&& details)
    : WarningException(std::move(details)) {}
std::vector<const std::type_info*> SizeLimitExceededException::TypeHierarchy() const {
  // Gives Exception, WarningException, SizeLimitExceededException, in that order.
  return AppendType<SizeLimitExceededException>(WarningException::TypeHierarchy());
}

BadVariantAccess::BadVariantAccess(std::wstring&& details) : Exception(std::move(details)) {}
std::vector<const std::type_info*> BadVariantAccess::TypeHierarchy() const {
  return AppendType<BadVariantAccess>(Exception::TypeHierarchy());
}

const wchar_t* ErrorTypeName(int type) noexcept {
  switch (type) {
    case kErrorTypeError:
      return L"error";
    case kErrorTypeWarning:
      return L"warning";
    default:
      return L"";
  }
}

int IsWarningTypeName(const wchar_t* name) noexcept {
  // The match is exact and case-sensitive, so "Warning" counts as an error, as does null.
  return name != nullptr && std::wcscmp(name, L"warning") == 0 ? kErrorTypeWarning
                                                               : kErrorTypeError;
}

std::optional<std::wstring> DescribeCurrentException() {
  try {
    // Rethrows to sort the exception by type; with none in flight this ends the process through
    // std::terminate. The Exception handler must precede the std::exception one, its base, or
    // details would take the detour through what() and lose characters replaced by '?'.
    throw;
  } catch (const Exception& e) {
    return e.Details();
  } catch (const std::exception& e) {
    return FromUtf8(BinaryStringView(e.what()));
  } catch (...) {
    return std::nullopt;
  }
}

std::wstring FormatExceptionForLog(const Exception& e) noexcept {
  std::wstring out;
  out.reserve(256);
  out += L" : error";
  if (e.ErrorCode() != 0) {
    out += L' ';
    out += std::to_wstring(e.ErrorCode());
  }
  // Independent of the code: code 5 with empty details gives " : error 5 no error info specified".
  if (!e.Details().empty()) {
    out += L' ';
    out += e.Details();
  } else {
    out += L" no error info specified";
  }
  return out;
}

std::wstring LastErrorText() {
  return LastErrorText(errno);  // read before anything else can change it
}

std::wstring LastErrorText(int error) {
  if (error == 0) return {};
  char buffer[256];
  // This form of strerror_r may return a pointer to a fixed string and leave the buffer untouched,
  // so the returned pointer is read, not the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return FromUtf8(BinaryStringView(text));
}

// For 0 the empty text passes through InSentence unchanged, as it alters only texts longer than
// one character.
std::wstring ErrorReasonText(int error) { return InSentence(LastErrorText(error)); }

}  // namespace quor
