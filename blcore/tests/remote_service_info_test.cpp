// Remote service descriptions: the address errors, exact protocol keys, default protocols per kind
// and the builder's copy-on-write.
#include "blcore/services/remote_service_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/error_log.h"
#include "core/text/tests/support/error_log_records.h"

namespace quor::blcore {
namespace {

struct AddressErrorCase {
  const char* name;
  std::wstring serviceName;
  std::wstring systemName;
  ServiceType type;
  CallKind kind;
  std::wstring protocol;
  std::wstring expected;
};

// Builds the expected text for a service that has a name. The quoted name appears four times: in
// the opening sentence and in each of the three possible causes. The text ends with the name,
// without a full stop.
std::wstring NamedServiceError(const std::wstring& name, const std::wstring& kindText,
                               const std::wstring& protocol) {
  const std::wstring quoted = L"\"" + name + L"\"";
  return L"Для сервиса c именем " + quoted + L" не задан адрес для выполнения " + kindText +
         L" с помощью протокола " + protocol +
         L"\nВозможные причины:\n1. Сервиса " + quoted + L" не существует в облаке.\n2. Сервису " +
         quoted +
         L" не назначен ни один из доменов.\n3. Не применена конфигурация параметров текущему "
         L"сервису, и он не получил информацию об адресе сервиса " +
         quoted;
}

// Used when both names are empty. The type takes the place of the name in the opening sentence,
// and the causes speak of the service without naming it.
std::wstring UnnamedServiceError(const std::wstring& typeText, const std::wstring& kindText,
                                 const std::wstring& protocol) {
  return L"Для сервиса с типом \"" + typeText +
         L"\" (у сервиса отсутствует системное имя) не задан адрес для выполнения " + kindText +
         L" с помощью протокола " + protocol +
         L"\nВозможные причины:\n1. Сервиса не существует в облаке.\n2. Сервису не назначен ни "
         L"один из доменов.\n3. Не применена конфигурация параметров текущему сервису, и он не "
         L"получил информацию об адресе сервиса";
}

TEST(RemoteServiceInfoTest, MissingAddressesRaiseTheLoggedErrorThatNamesTheService) {
  // The service name is preferred, the system name replaces it when empty, and the type is used
  // when both are empty. Types 0 and 9 both read "unknown". The last row asks for "http" where
  // "HTTP" is stored for the same kind, so letter case alone makes it fail.
  const std::vector<AddressErrorCase> cases = {
      {"service name first", L"Svc", L"Sys", 1, 0, L"HTTP",
       NamedServiceError(L"Svc", L"синхронного вызова", L"HTTP")},
      {"system name second", L"", L"Sys", 1, 1, L"AMQP",
       NamedServiceError(L"Sys", L"асинхронного вызова без гарантии", L"AMQP")},
      {"kind 2", L"Svc", L"", 0, 2, L"HTTP",
       NamedServiceError(L"Svc", L"асинхронного вызова с гарантией", L"HTTP")},
      {"no names, type 3", L"", L"", 3, 0, L"HTTP",
       UnnamedServiceError(L"multiversion", L"синхронного вызова", L"HTTP")},
      {"no names, type 0", L"", L"", 0, 0, L"HTTP",
       UnnamedServiceError(L"unknown", L"синхронного вызова", L"HTTP")},
      {"no names, type 9", L"", L"", 9, 0, L"HTTP",
       UnnamedServiceError(L"unknown", L"синхронного вызова", L"HTTP")},
      {"unknown kind", L"Svc", L"", 0, 5, L"HTTP",
       NamedServiceError(L"Svc", L" вызова неизвестного типа 5", L"HTTP")},
      {"case differs", L"Svc", L"", 0, 1, L"http",
       NamedServiceError(L"Svc", L"асинхронного вызова без гарантии", L"http")},
  };
  // The Latin "c" and the double space of an unknown kind, spelled out once by code point.
  EXPECT_EQ(cases[0].expected.substr(0, 21), L"Для сервиса \u0063 именем ");
  // One space comes from the sentence and the other from the text of the unknown kind, which
  // begins with a space of its own.
  EXPECT_NE(cases[6].expected.find(L"для выполнения  вызова неизвестного типа 5 с"),
            std::wstring::npos);

  // The previous writer is kept so that it can be put back after the loop and later tests log as
  // before.
  const ErrorLogWriter previous = SetErrorLogWriter(&quor::testing_support::CaptureErrorLog);
  for (const AddressErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteServiceInfoBuilder builder;
    builder.Edit().serviceName = c.serviceName;
    builder.Edit().systemName = c.systemName;
    builder.Edit().type = c.type;
    // Every case has this one address, so a lookup fails because its kind or protocol does not
    // match and not because the description is empty.
    builder.SetAddress(kAsyncCall, L"HTTP", L"https://h/async");
    const RemoteServiceInfoPtr info = builder.Share();
    // Emptied for each case, so the count of 1 below covers this call alone.
    quor::testing_support::ErrorLogRecords().clear();
    try {
      GetServiceAddress(info, c.kind, c.protocol);
      ADD_FAILURE() << "found an address";
    } catch (const Exception& e) {
      EXPECT_EQ(e.ErrorCode(), -1);
      // The details carry the specific text for the log, while the message shown to a caller stays
      // general and does not name the service.
      EXPECT_EQ(e.Details(), c.expected);
      EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
    }
    ASSERT_EQ(quor::testing_support::ErrorLogRecords().size(), 1u);
    EXPECT_EQ(quor::testing_support::ErrorLogRecords()[0].text, c.expected);
  }
  SetErrorLogWriter(previous);
}

TEST(RemoteServiceInfoTest, AddressesAndDefaultProtocolsAreKeyedExactly) {
  RemoteServiceInfoBuilder builder;
  builder.SetAddress(kAsyncCall, L"HTTP", L"https://h/1");
  builder.SetAddress(kAsyncCall, L"HTTPS", L"https://h/2");
  // The same kind and protocol as the first call, so the address is replaced. "HTTPS" is a
  // separate key even though "HTTP" is its prefix.
  builder.SetAddress(kAsyncCall, L"HTTP", L"https://h/replaced");
  builder.SetAddress(kSyncCall, L"Async Request Broker", L"queue");
  // A default protocol needs no address of its own: "AMQP" is accepted although none was set for
  // it. The next call replaces it, as the last one wins.
  builder.SetDefaultProtocol(kAsyncCall, L"AMQP");
  builder.SetDefaultProtocol(kAsyncCall, L"HTTP");
  const RemoteServiceInfoPtr info = builder.Share();

  EXPECT_EQ(GetServiceAddress(info, kAsyncCall, L"HTTP"), L"https://h/replaced");
  EXPECT_EQ(GetServiceAddress(info, kAsyncCall, L"HTTPS"), L"https://h/2");
  EXPECT_EQ(GetServiceAddress(info, kSyncCall, L"Async Request Broker"), L"queue");
  ASSERT_TRUE(GetDefaultProtocol(info, kAsyncCall));
  EXPECT_EQ(*GetDefaultProtocol(info, kAsyncCall), StringView(L"HTTP"));
  EXPECT_FALSE(GetDefaultProtocol(info, kGuaranteedAsyncCall));
  // The synchronous kind has an address but no default was set for it, and the address does not
  // supply one.
  EXPECT_FALSE(GetDefaultProtocol(info, kSyncCall));

  // Kind first, then the protocol's code points with a prefix before its extensions.
  std::vector<std::pair<CallKind, std::wstring>> keys;
  // The walk follows the order of the keys, not of insertion: the synchronous address was added
  // last and comes first, because kind 0 sorts before kind 1.
  for (const auto& [key, address] : info->addresses) keys.push_back(key);
  const std::vector<std::pair<CallKind, std::wstring>> expectedKeys = {
      {0, L"Async Request Broker"}, {1, L"HTTP"}, {1, L"HTTPS"}};
  EXPECT_EQ(keys, expectedKeys);
}

TEST(RemoteServiceInfoTest, ReadersKeepTheDescriptionTheyHoldWhileABuilderChangesIt) {
  RemoteServiceInfoBuilder builder;
  builder.Edit().serviceName = L"Svc";
  builder.SetAddress(kSyncCall, L"HTTP", L"https://old");
  // From here on the builder and the reader share one description, so the next change has to copy
  // it before writing.
  const RemoteServiceInfoPtr reader = builder.Share();
  struct Policy : RemoteServiceAuthPolicy {};
  builder.SetAddress(kSyncCall, L"HTTP", L"https://new");
  builder.SetAddress(kAsyncCall, L"HTTP", L"https://added");
  builder.SetDefaultProtocol(kSyncCall, L"HTTP");
  builder.SetAuthPolicy(std::make_shared<Policy>());

  // All four changes after sharing must be invisible here: the replaced address, the added one,
  // the default protocol and the policy.
  EXPECT_EQ(GetServiceAddress(reader, kSyncCall, L"HTTP"), L"https://old");
  EXPECT_EQ(reader->addresses.size(), 1u);
  EXPECT_FALSE(GetDefaultProtocol(reader, kSyncCall));
  EXPECT_EQ(reader->authPolicy, nullptr);
  const RemoteServiceInfoPtr now = builder.Share();
  EXPECT_NE(now, reader);
  // The name was set before sharing and not touched since, so it shows that the copy carries over
  // the fields that were not changed.
  EXPECT_EQ(now->serviceName, L"Svc");
  EXPECT_EQ(GetServiceAddress(now, kSyncCall, L"HTTP"), L"https://new");
  EXPECT_NE(now->authPolicy, nullptr);

  // A builder that alone holds its description changes it in place.
  RemoteServiceInfoBuilder alone;
  // The pointer returned by Share lives only until the end of this statement, which leaves the
  // builder as the sole holder. Keeping it in a variable would force a copy in SetAddress, and the
  // addresses compared below would differ.
  const RemoteServiceInfoData* before = alone.Share().get();
  alone.SetAddress(kSyncCall, L"HTTP", L"x");
  EXPECT_EQ(alone.Share().get(), before);
}

TEST(RemoteServiceInfoTest, TextsOfKindsAndTypes) {
  // The leading space belongs to the text, and negative numbers are printed with their sign.
  EXPECT_EQ(CallKindText(-3), L" вызова неизвестного типа -3");
  EXPECT_EQ(CallKindText(7), L" вызова неизвестного типа 7");
  EXPECT_EQ(ServiceTypeText(1), StringView(L"standart"));
  EXPECT_EQ(ServiceTypeText(2), StringView(L"multitenancy"));
  // A number without a text of its own gives "unknown" and does not throw.
  EXPECT_EQ(ServiceTypeText(255), StringView(L"unknown"));
}

TEST(RemoteServiceInfoTest, UnknownEndpointIsLoggedAndThrownAsItsOwnType) {
  const ErrorLogWriter previous = SetErrorLogWriter(&quor::testing_support::CaptureErrorLog);
  quor::testing_support::ErrorLogRecords().clear();
  try {
    ThrowUnknownEndpoint(-1, L"Не удалось найти информацию о текущем сервисе");
  } catch (const UnknownEndpointException& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Details(), L"Не удалось найти информацию о текущем сервисе");
    EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
    // The list runs from the base to the derived type, so handlers for Exception also receive this
    // error.
    const auto types = e.TypeHierarchy();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(*types[0], typeid(Exception));
    EXPECT_EQ(*types[1], typeid(UnknownEndpointException));
  }
  SetErrorLogWriter(previous);
  ASSERT_EQ(quor::testing_support::ErrorLogRecords().size(), 1u);
  EXPECT_EQ(quor::testing_support::ErrorLogRecords()[0].text,
            L"Не удалось найти информацию о текущем сервисе");
}

}  // namespace
}  // namespace quor::blcore
