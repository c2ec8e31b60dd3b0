/*
 * Fills, reads and explains remote service descriptions. Builder changes go through Edit, which
 * makes the held data private before a write, so a pointer handed out by Share keeps the values it
 * had. The lookups work on such shared data and return a view or a reference into it, so the
 * caller must keep the description alive while using the result. A failed address lookup turns the
 * call kind and, for a nameless service, its type into words for the error.
 */
#include "blcore/services/remote_service_info.h"

#include <utility>

#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"

namespace quor::blcore {
namespace {

// The "c" after "сервиса" is Latin, as the platform has always written it.
constexpr wchar_t kNamedServiceNoAddress[] =
    L"Для сервиса c именем \"%1%\" не задан адрес для выполнения %2% с помощью протокола %3%\n"
    L"Возможные причины:\n"
    L"1. Сервиса \"%1%\" не существует в облаке.\n"
    L"2. Сервису \"%1%\" не назначен ни один из доменов.\n"
    L"3. Не применена конфигурация параметров текущему сервису, и он не получил информацию об "
    L"адресе сервиса \"%1%\"";
// Here %1% takes the service type text, so this message serves only when both names are empty; %2%
// and %3% mean the same as in the named one.
constexpr wchar_t kUnnamedServiceNoAddress[] =
    L"Для сервиса с типом \"%1%\" (у сервиса отсутствует системное имя) не задан адрес для "
    L"выполнения %2% с помощью протокола %3%\n"
    L"Возможные причины:\n"
    L"1. Сервиса не существует в облаке.\n"
    L"2. Сервису не назначен ни один из доменов.\n"
    L"3. Не применена конфигурация параметров текущему сервису, и он не получил информацию об "
    L"адресе сервиса";

// A description is shared when a reader may hold it too.
void MakePrivate(std::shared_ptr<RemoteServiceInfoData>& data) {
  // After Share the count is 2 while the reader keeps its pointer, so the next change copies; once
  // the reader lets go it is 1 again and the data is changed in place.
  if (data && data.use_count() == 1) return;
  // The copy is made member by member, so both descriptions still point to the same authPolicy
  // object. Null data, which the second builder constructor accepts, becomes a default
  // description.
  data = data ? std::make_shared<RemoteServiceInfoData>(*data)
              : std::make_shared<RemoteServiceInfoData>();
}

}  // namespace

RemoteServiceAuthPolicy::~RemoteServiceAuthPolicy() = default;

RemoteServiceInfoBuilder::RemoteServiceInfoBuilder()
    : data_(std::make_shared<RemoteServiceInfoData>()) {}

RemoteServiceInfoBuilder::RemoteServiceInfoBuilder(std::shared_ptr<RemoteServiceInfoData> data)
    : data_(std::move(data)) {}

// Take the reference anew after each Share: a write through one kept from before skips the copy
// and reaches the readers.
RemoteServiceInfoData& RemoteServiceInfoBuilder::Edit() {
  MakePrivate(data_);
  return *data_;
}

void RemoteServiceInfoBuilder::SetAddress(CallKind kind, StringView protocol,
                                          std::wstring address) {
  // A second address for the same kind and protocol replaces the first.
  Edit().addresses[{kind, protocol.str()}] = std::move(address);
}

void RemoteServiceInfoBuilder::SetDefaultProtocol(CallKind kind, StringView protocol) {
  Edit().defaultProtocols[kind] = protocol.str();
}

void RemoteServiceInfoBuilder::SetAuthPolicy(std::shared_ptr<RemoteServiceAuthPolicy> policy) {
  Edit().authPolicy = std::move(policy);
}

std::optional<StringView> GetDefaultProtocol(const RemoteServiceInfoPtr& info, CallKind kind) {
  const auto found = info->defaultProtocols.find(kind);
  if (found == info->defaultProtocols.end()) return std::nullopt;
  // The view points into the map's own text; nothing is copied.
  return StringView(found->second);
}

const std::wstring& GetServiceAddress(const RemoteServiceInfoPtr& info, CallKind kind,
                                      StringView protocol) {
  // An address stored under "HTTP" is not found as "http".
  const auto found = info->addresses.find(std::pair<CallKind, std::wstring_view>(kind, protocol));
  if (found != info->addresses.end()) return found->second;
  std::wstring details;
  // serviceName wins when both names are set; systemName is the fallback and uses the same text.
  if (!info->serviceName.empty()) {
    details = Format(StringView(kNamedServiceNoAddress), info->serviceName, CallKindText(kind),
                     protocol);
  } else if (!info->systemName.empty()) {
    details = Format(StringView(kNamedServiceNoAddress), info->systemName, CallKindText(kind),
                     protocol);
  } else {
    details = Format(StringView(kUnnamedServiceNoAddress), ServiceTypeText(info->type),
                     CallKindText(kind), protocol);
  }
  ThrowInternalError(-1, details);
}

std::wstring CallKindText(CallKind kind) {
  switch (kind) {
    case kSyncCall:
      return L"синхронного вызова";
    case kAsyncCall:
      return L"асинхронного вызова без гарантии";
    case kGuaranteedAsyncCall:
      return L"асинхронного вызова с гарантией";
    default:
      return L" вызова неизвестного типа " + std::to_wstring(kind);
  }
}

StringView ServiceTypeText(ServiceType type) {
  switch (type) {
    case 1:
      return L"standart";
    case 2:
      return L"multitenancy";
    case 3:
      return L"multiversion";
    default:
      return L"unknown";
  }
}

UnknownEndpointException::UnknownEndpointException(int code, std::wstring&& details,
                                                   std::wstring&& message)
    : Exception(code, std::move(details), std::move(message)) {}

std::vector<const std::type_info*> UnknownEndpointException::TypeHierarchy() const {
  return AppendType<UnknownEndpointException>(Exception::TypeHierarchy());
}

void ThrowUnknownEndpoint(int code, StringView text) {
  // Logged before the throw, so the text is recorded even if a caller swallows the exception.
  LogError(text);
  throw UnknownEndpointException(code, text.str(), lang::Translate(StringView(kInternalErrorMessage)));
}

}  // namespace quor::blcore
