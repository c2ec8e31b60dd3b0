// The RPC error classes: constants of each class and their type lists.
#include "core/runtime/rpc_exception.h"

#include "core/runtime/object_reader.h"
#include "core/text/format.h"
#include "core/text/translate.h"
#include "core/text/uuid.h"

namespace quor::rpc {

namespace {

constexpr wchar_t kInvalidRequestText[] = L"Некорректный запрос";
constexpr wchar_t kNotModifiedText[] = L"Not Modified";
constexpr wchar_t kNotInDomainText[] =
    L"Сервис не входит в домен. Возможно конфигурация не актуальна.";
constexpr wchar_t kProxyAuthorizationText[] = L"Ошибка авторизации прокси сервера: %1%";
constexpr int kProxyAuthorizationCode = 407;

// Class identifiers, parsed once on first use.
#define QUOR_RPC_CLASS_ID(Class, text)                        \
  const boost::uuids::uuid* Class::ClassId() const {          \
    static const boost::uuids::uuid id = ParseUuid(L"" text); \
    return &id;                                               \
  }

}  // namespace

QUOR_RPC_CLASS_ID(InvalidParams, "7b466566-1365-42c2-8b23-afb84d8d241e")
QUOR_RPC_CLASS_ID(ParseError, "f4101a18-9ea7-447d-9f98-9a951643f9f0")
QUOR_RPC_CLASS_ID(InvalidRequest, "c403e3a2-9842-40a4-b56f-9131a369ca5d")
QUOR_RPC_CLASS_ID(UserUnauthorized, "b2a3b470-b653-11e2-b7c8-5404a6d27a6d")
QUOR_RPC_CLASS_ID(NotModified, "6a619755-90b4-4403-83ff-8fbea08f5ada")
QUOR_RPC_CLASS_ID(ProxyAuthorizationException, "b78bf448-616d-452d-aa66-487ded0ceed8")
QUOR_RPC_CLASS_ID(NotInDomain, "4297b5e0-e86a-410e-a90a-7f42690dccc9")

#undef QUOR_RPC_CLASS_ID

RpcException::RpcException(std::wstring&& details) : Exception(std::move(details)) {}
RpcException::RpcException(std::wstring&& details, std::wstring&& message)
    : Exception(std::move(details), std::move(message)) {}
RpcException::RpcException(int code, std::wstring&& details, std::wstring&& message)
    : Exception(code, std::move(details), std::move(message)) {}

std::vector<const std::type_info*> RpcException::TypeHierarchy() const {
  return AppendType<RpcException>(Exception::TypeHierarchy());
}

std::vector<const std::type_info*> BaseSerializableException::TypeHierarchy() const {
  return AppendType<BaseSerializableException>(RpcException::TypeHierarchy());
}

std::vector<boost::uuids::uuid> ReadSignature(IObjectReader& reader) {
  return ReadUuidList(reader);
}

InvalidParams::InvalidParams(std::wstring&& details)
    : BaseSerializableException(std::move(details)) {}
InvalidParams::InvalidParams(std::wstring&& details, std::wstring&& message)
    : BaseSerializableException(std::move(details), std::move(message)) {}
InvalidParams::InvalidParams(int code, std::wstring&& details, std::wstring&& message)
    : BaseSerializableException(code, std::move(details), std::move(message)) {}

ParseError::ParseError(std::wstring&& text, std::size_t offset, bool offset_known)
    : BaseSerializableException(std::move(text)), offset_(offset), offset_known_(offset_known) {}

InvalidRequest::InvalidRequest() : BaseSerializableException(kInvalidRequestText) {}
HttpStatusLine InvalidRequest::HttpStatus() const { return {400, L"400 Bad Request"}; }

UserUnauthorized::UserUnauthorized(std::wstring&& details)
    : BaseSerializableException(std::move(details)) {
  SetErrorType(kErrorTypeWarning);
}
std::vector<const std::type_info*> UserUnauthorized::TypeHierarchy() const {
  return AppendType<UserUnauthorized>(BaseSerializableException::TypeHierarchy());
}
HttpStatusLine UserUnauthorized::HttpStatus() const { return {401, L"401 Unauthorized"}; }

NotModified::NotModified() : BaseSerializableException(kNotModifiedText) {
  SetErrorType(kErrorTypeWarning);
}
HttpStatusLine NotModified::HttpStatus() const { return {304, L"304 Not Modified"}; }

ProxyAuthorizationException::ProxyAuthorizationException(std::wstring&& details)
    : BaseSerializableException(kProxyAuthorizationCode, std::wstring(details),
                                Format(lang::Translate(kProxyAuthorizationText), details)) {}

NotInDomain::NotInDomain() : BaseSerializableException(kNotInDomainText) {}
std::vector<const std::type_info*> NotInDomain::TypeHierarchy() const {
  return AppendType<NotInDomain>(BaseSerializableException::TypeHierarchy());
}

AbstractError::AbstractError(int code, std::wstring&& details, std::wstring&& message,
                             std::wstring&& hint)
    : BaseSerializableException(code, std::move(details), std::move(message)), class_id_() {
  SetUserHint(std::move(hint));
}

int AbstractError::JsonRpcCode() const {
  const int code = ErrorCode();
  return code > 0 && code < 100 ? -32000 - code : -32000;
}

}  // namespace quor::rpc
