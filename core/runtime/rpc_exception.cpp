// The RPC error classes: constants of each class and their type lists.
#include "core/runtime/rpc_exception.h"

#include <algorithm>

#include "core/runtime/object_reader.h"
#include "core/runtime/object_writer.h"
#include "core/text/format.h"
#include "core/text/translate.h"
#include "core/text/uuid.h"

namespace quor::rpc {

namespace {

// Supplies the RPC error classes with their texts, identifiers, additional info and HTTP status
// lines, and carries errors to and from their wire form. For output, WriteSignature writes the
// class identifiers and WriteCause one cause. For input, both ThrowReceivedError overloads build
// an AbstractError through MakeReceivedError, and the longer one also puts the received class id
// and signature on it before throwing. Macros generate the repetitive overrides; AbstractError is
// absent from the identifier list because each of its objects carries its own id.
constexpr wchar_t kInvalidRequestText[] = L"Некорректный запрос";
constexpr wchar_t kNotModifiedText[] = L"Not Modified";
constexpr wchar_t kNotInDomainText[] =
    L"Сервис не входит в домен. Возможно конфигурация не актуальна.";
constexpr wchar_t kProxyAuthorizationText[] = L"Ошибка авторизации прокси сервера: %1%";
constexpr int kProxyAuthorizationCode = 407;
// The id an AbstractError starts with; SetClassId replaces it when the received error named its
// class.
constexpr wchar_t kAbstractErrorClassId[] = L"afd28339-dc44-4ad9-96dc-55a9789c743a";
// The blanks at both ends matter: the url is appended directly after this text.
constexpr wchar_t kAuxillaryUrlText[] = L" при запросе url ";

// The text up to its first NUL: what the wire forms of causes carry.
StringView UpToNul(const std::wstring& text) {
  // Without a NUL, find gives npos and min brings it down to the size: "abc" keeps 3 characters,
  // while "ab", NUL, "cd" keeps 2. The view borrows from the string, which must outlive its use.
  return StringView(text.data(), std::min(text.find(L'\0'), text.size()));
}

// Class identifiers, parsed once on first use.
#define QUOR_RPC_CLASS_ID(Class, text)                        \
  const boost::uuids::uuid* Class::ClassId() const {          \
    static const boost::uuids::uuid id = ParseUuid(L"" text); \
    return &id;                                               \
  }

}  // namespace

// Each line defines one ClassId override. The pointer it returns refers to a function-local static
// shared by all objects of the class, so callers must not free it. Inside the macro, the L""
// prefix joins with the narrow literal to make it wide.
QUOR_RPC_CLASS_ID(InvalidParams, "7b466566-1365-42c2-8b23-afb84d8d241e")
QUOR_RPC_CLASS_ID(ParseError, "f4101a18-9ea7-447d-9f98-9a951643f9f0")
QUOR_RPC_CLASS_ID(InvalidRequest, "c403e3a2-9842-40a4-b56f-9131a369ca5d")
QUOR_RPC_CLASS_ID(UserUnauthorized, "b2a3b470-b653-11e2-b7c8-5404a6d27a6d")
QUOR_RPC_CLASS_ID(NotModified, "6a619755-90b4-4403-83ff-8fbea08f5ada")
QUOR_RPC_CLASS_ID(ProxyAuthorizationException, "b78bf448-616d-452d-aa66-487ded0ceed8")
QUOR_RPC_CLASS_ID(NotInDomain, "4297b5e0-e86a-410e-a90a-7f42690dccc9")

#define QUOR_RPC_NULL_ADD_INFO(Class) \
  void Class::WriteAddInfo(IObjectWriter& writer) const { writer.WriteNull(); }
QUOR_RPC_NULL_ADD_INFO(InvalidParams)
QUOR_RPC_NULL_ADD_INFO(ParseError)
QUOR_RPC_NULL_ADD_INFO(InvalidRequest)
QUOR_RPC_NULL_ADD_INFO(UserUnauthorized)
QUOR_RPC_NULL_ADD_INFO(NotModified)
QUOR_RPC_NULL_ADD_INFO(ProxyAuthorizationException)
QUOR_RPC_NULL_ADD_INFO(NotInDomain)
QUOR_RPC_NULL_ADD_INFO(AbstractError)
#undef QUOR_RPC_NULL_ADD_INFO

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

// Each BeginMember is closed by an EndMember of the same name around exactly one value. Text after
// a NUL is left out of the output only; the cause itself is unchanged.
void WriteCause(const RpcCause& cause, IObjectWriter& writer) {
  writer.BeginObject();
  writer.BeginMember(L"method");
  writer.WriteString(UpToNul(cause.method));
  writer.EndMember(L"method");
  writer.BeginMember(L"message");
  writer.WriteString(UpToNul(cause.message));
  writer.EndMember(L"message");
  writer.EndObject();
}

void BaseSerializableException::WriteSignature(IObjectWriter& writer) const {
  const std::vector<boost::uuids::uuid> signature = SignatureToWrite();
  writer.BeginArray();
  for (const boost::uuids::uuid& id : signature) {
    // The custom writer is asked first; true means the id is already written, and writing the text
    // as well would put it into the array twice.
    if (WriteThroughCustomWriter(writer, id)) continue;
    // Exactly the 32 hexadecimal digits and 4 hyphens of a UUID, with no room for a terminating
    // NUL, so the buffer cannot be used as a C string.
    wchar_t text[36];
    writer.WriteString(ToString(id, text));
  }
  writer.EndArray();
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

// The flag is kept beside the offset so that a known position 0 differs from an unknown one.
ParseError::ParseError(std::wstring&& text, std::size_t offset, bool offset_known)
    : BaseSerializableException(std::move(text)), offset_(offset), offset_known_(offset_known) {}

// The text becomes the details as it stands, without the translation that
// ProxyAuthorizationException applies to its message.
InvalidRequest::InvalidRequest() : BaseSerializableException(kInvalidRequestText) {}
HttpStatusLine InvalidRequest::HttpStatus() const { return {400, L"400 Bad Request"}; }

UserUnauthorized::UserUnauthorized(std::wstring&& details)
    : BaseSerializableException(std::move(details)) {
  // Set after the base constructor has run, so it replaces whatever type the base gave the error.
  // NotModified does the same.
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

// The template is translated before the details replace %1%, so the lookup uses the constant text.
// The details are copied because they serve twice: details "x" give code 407, details "x" and a
// message ending in "x".
ProxyAuthorizationException::ProxyAuthorizationException(std::wstring&& details)
    : BaseSerializableException(kProxyAuthorizationCode, std::wstring(details),
                                Format(lang::Translate(kProxyAuthorizationText), details)) {}

NotInDomain::NotInDomain() : BaseSerializableException(kNotInDomainText) {}
std::vector<const std::type_info*> NotInDomain::TypeHierarchy() const {
  return AppendType<NotInDomain>(BaseSerializableException::TypeHierarchy());
}

AbstractError::AbstractError(int code, std::wstring&& details, std::wstring&& message,
                             std::wstring&& hint)
    : BaseSerializableException(code, std::move(details), std::move(message)),
      class_id_(ParseUuid(kAbstractErrorClassId)) {
  SetUserHint(std::move(hint));
}

int AbstractError::JsonRpcCode() const {
  const int code = ErrorCode();
  // Codes 1 to 99 map into the range JSON-RPC reserves for server errors: 5 gives -32005 and 99
  // gives -32099. Anything else, such as 0, -1 or 100, gives plain -32000, so the original code
  // cannot be recovered from it.
  return code > 0 && code < 100 ? -32000 - code : -32000;
}

namespace {

AbstractError MakeReceivedError(std::wstring&& details, std::wstring&& message,
                                std::wstring&& hint, int code, int type,
                                const std::vector<RpcCause>& causes, StringView url) {
  AbstractError error(code, std::move(details), std::move(message), std::move(hint));
  // An empty vector gives two equal pointers, which is an empty range even when they are null.
  error.SetCauses(causes.data(), causes.data() + causes.size());
  std::wstring text = kAuxillaryUrlText;
  // Appended by length, so the url view needs no terminating NUL.
  text.append(url.data(), url.size());
  error.AttachErrorInfo(AuxillaryLogData(std::move(text)));
  // The received type is applied last, over the one the error got when it was constructed.
  error.SetErrorType(type);
  return error;
}

}  // namespace

void ThrowReceivedError(std::wstring details, std::wstring message, std::wstring hint, int code,
                        int type, const std::vector<RpcCause>& causes, StringView url) {
  throw MakeReceivedError(std::move(details), std::move(message), std::move(hint), code, type,
                          causes, url);
}

void ThrowReceivedError(const boost::uuids::uuid& class_id, std::wstring details,
                        std::wstring message, std::wstring hint, int code, int type,
                        const std::vector<RpcCause>& causes, StringView url,
                        std::optional<std::vector<boost::uuids::uuid>> signature) {
  // Built as a named object, unlike in the shorter overload, because the class id and signature
  // must be set before the throw.
  AbstractError error = MakeReceivedError(std::move(details), std::move(message),
                                          std::move(hint), code, type, causes, url);
  error.SetClassId(class_id);
  // A signature that is present but empty is still stored; only an absent one leaves the error
  // without a stored signature.
  if (signature) error.SetStoredSignature(std::move(*signature));
  throw error;
}

}  // namespace quor::rpc
