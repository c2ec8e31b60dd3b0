// The RPC error classes: type lists, JSON-RPC codes, HTTP statuses and class identifiers, causes.
#include "core/runtime/rpc_exception.h"

#include <typeinfo>

#include "core/text/uuid.h"
#include "gtest/gtest.h"

namespace {

using namespace quor::rpc;

// Pins down what the RPC error classes report to callers, mainly through a table that reads each
// object by its BaseSerializableException base. Further tests fix the default texts and codes, the
// mapping of AbstractError codes into the JSON-RPC range, and the replacement of a cause list.
// This helper turns a braced list of type_info pointers into a vector that can be extended and
// compared with a hierarchy.
std::vector<const std::type_info*> Types(std::initializer_list<const std::type_info*> list) {
  return list;
}

TEST(RpcException, ClassTable) {
  const auto base =
      Types({&typeid(quor::Exception), &typeid(RpcException), &typeid(BaseSerializableException)});
  // Copies the common list and adds one type at the end. Only UserUnauthorized and NotInDomain add
  // themselves here; the other classes in the table report just the common three, so code that
  // inspects the hierarchy cannot tell those apart and has to use the class id.
  auto with = [&](const std::type_info& own) {
    auto list = base;
    list.push_back(&own);
    return list;
  };
  // The table stores pointers to these objects, so they have to stay alive until the loop is done.
  const InvalidParams invalid_params(L"bad");
  const ParseError parse_error(L"text", 5, true);
  const InvalidRequest invalid_request;
  const UserUnauthorized unauthorized(L"who");
  const NotModified not_modified;
  const ProxyAuthorizationException proxy(L"denied");
  const NotInDomain not_in_domain;
  const struct {
    const BaseSerializableException* error;
    std::vector<const std::type_info*> types;
    int error_type;
    int json_rpc_code;
    int http_status;
    const wchar_t* status_text;
    const wchar_t* class_id;
  } cases[] = {
      {&invalid_params, base, 0, -32602, 0, L"", L"7b466566-1365-42c2-8b23-afb84d8d241e"},
      {&parse_error, base, 0, -32700, 0, L"", L"f4101a18-9ea7-447d-9f98-9a951643f9f0"},
      {&invalid_request, base, 0, -32600, 400, L"400 Bad Request",
       L"c403e3a2-9842-40a4-b56f-9131a369ca5d"},
      {&unauthorized, with(typeid(UserUnauthorized)), 1, -32000, 401, L"401 Unauthorized",
       L"b2a3b470-b653-11e2-b7c8-5404a6d27a6d"},
      {&not_modified, base, 1, -32000, 304, L"304 Not Modified",
       L"6a619755-90b4-4403-83ff-8fbea08f5ada"},
      {&proxy, base, 0, -32000, 0, L"", L"b78bf448-616d-452d-aa66-487ded0ceed8"},
      {&not_in_domain, with(typeid(NotInDomain)), 0, -32000, 0, L"",
       L"4297b5e0-e86a-410e-a90a-7f42690dccc9"},
  };
  for (const auto& c : cases) {
    const auto& e = *c.error;
    SCOPED_TRACE(typeid(e).name());
    const auto types = e.TypeHierarchy();
    ASSERT_EQ(types.size(), c.types.size());
    // The type_info objects are compared by value, as the same type need not have a single
    // address.
    for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(*types[i], *c.types[i]);
    EXPECT_EQ(e.ErrorType(), c.error_type);
    EXPECT_EQ(e.JsonRpcCode(), c.json_rpc_code);
    EXPECT_EQ(e.HttpStatus().first, c.http_status);
    EXPECT_EQ(e.HttpStatus().second, quor::StringView(c.status_text));
    EXPECT_EQ(quor::ToWString(*e.ClassId()), c.class_id);
    EXPECT_FALSE(e.IsAbstractError());
    EXPECT_FALSE(e.HasSignature());
    EXPECT_TRUE(e.Signature().empty());
    EXPECT_TRUE(e.SignatureToWrite().empty());
  }
}

TEST(RpcException, FixedTextsAndCodes) {
  EXPECT_EQ(InvalidRequest().Details(), L"Некорректный запрос");
  EXPECT_EQ(NotModified().Details(), L"Not Modified");
  EXPECT_EQ(NotInDomain().Details(),
            L"Сервис не входит в домен. Возможно конфигурация не актуальна.");
  const ProxyAuthorizationException proxy(L"407 from proxy");
  EXPECT_EQ(proxy.ErrorCode(), 407);
  EXPECT_EQ(proxy.Details(), L"407 from proxy");
  // The message is a fixed prefix followed by the details, while Details() keeps the bare text.
  EXPECT_EQ(proxy.Message(), L"Ошибка авторизации прокси сервера: 407 from proxy");
  EXPECT_EQ(InvalidParams(5, L"d", L"m").ErrorCode(), 5);
  EXPECT_EQ(InvalidParams(L"d").ErrorCode(), -1);
  // The second number mirrors the flag: true gives 1 and false gives 0, next to the unchanged
  // offset 12.
  EXPECT_EQ(ParseError(L"t", 12, true).Offset(), std::make_pair(std::size_t{12}, std::size_t{1}));
  EXPECT_EQ(ParseError(L"t", 12, false).Offset().second, 0u);
}

TEST(RpcException, AbstractErrorCodes) {
  const struct {
    int code;
    int json_rpc;
  } cases[] = {{0, -32000}, {1, -32001}, {5, -32005}, {99, -32099}, {100, -32000}, {-1, -32000}};
  for (const auto& c : cases) {
    AbstractError e(c.code, L"d", L"m", L"hint");
    EXPECT_EQ(e.JsonRpcCode(), c.json_rpc) << c.code;
    EXPECT_TRUE(e.IsAbstractError());
    EXPECT_EQ(e.UserHint(), L"hint");
  }
  AbstractError e(0, L"d", L"m", L"");
  const auto id = quor::ParseUuid(L"afd28339-dc44-4ad9-96dc-55a9789c743a");
  // An AbstractError takes its class id at run time, unlike the fixed ids in the table.
  e.SetClassId(id);
  EXPECT_EQ(*e.ClassId(), id);
  e.SetStoredSignature({id});
  EXPECT_EQ(e.SignatureToWrite(), std::vector<boost::uuids::uuid>{id});
}

TEST(RpcException, Causes) {
  RpcException e(L"details");
  EXPECT_EQ(e.ErrorCode(), -1);
  EXPECT_TRUE(e.Causes().empty());
  ASSERT_EQ(e.TypeHierarchy().size(), 2u);
  EXPECT_EQ(*e.TypeHierarchy()[1], typeid(RpcException));

  const RpcCause causes[] = {{L"a", L"1"}, {L"b", L"2"}, {L"c", L"3"}};
  // Takes a half-open pointer range and replaces the earlier list, so the empty range below clears
  // the causes.
  e.SetCauses(causes, causes + 3);
  EXPECT_EQ(e.Causes(), std::vector<RpcCause>(causes, causes + 3));
  e.SetCauses(causes, causes);
  EXPECT_TRUE(e.Causes().empty());
}

}  // namespace
