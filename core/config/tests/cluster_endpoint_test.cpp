// Tests of the cluster endpoint value: reading, its messages, the constructor's error and the
// text form.
#include "core/config/cluster_endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/exception.h"
#include "core/text/format.h"

namespace quor {
namespace {

TEST(ClusterEndpointTest, EmptyTextsReadAsNoNodes) {
  for (const wchar_t* text : {L"", L"  \n", L"[]", L" [ ] "}) {
    ClusterEndpoint endpoint(L"[{\"master\":\"x\"}]");
    std::vector<std::wstring> errors;
    EXPECT_TRUE(ClusterEndpoint::TryParse(text, &errors, &endpoint));
    EXPECT_TRUE(endpoint.Empty());
    EXPECT_TRUE(errors.empty());
  }
}

TEST(ClusterEndpointTest, ProblemsAreReportedPerNode) {
  struct Case {
    std::wstring text;
    std::vector<std::wstring> errors;
  };
  const Case cases[] = {
      {L"{\"master\":\"a\"}", {L"JSON-array expected"}},
      {L"[\"a\"]",
       {L"Node with index \"0\" and value \"\"a\"\" has unexpected value: JSON-object expected, "
        L"got [4]"}},
      {L"[{\"id\":1}, {\"master\":\"\"}, {\"master\":\"m\"}, {\"slaves\":[]}]",
       {L"Node with index \"0\" and value \"{\"id\":1}\" has unexpected value: \"master\" key is "
        L"not found",
        L"Node with index \"1\" and value \"{\"master\":\"\"}\" has unexpected value: cluster "
        L"node has no master and no slaves",
        L"Node with index \"3\" and value \"{\"slaves\":[]}\" has unexpected value: cluster node "
        L"has no master and no slaves"}},
      {L"[{\"master\":5}]",
       {L"Node with index \"0\" and value \"{\"master\":5}\" has unexpected value: \"master\" "
        L"key type [2] differs from \"Text\""}},
      // The node message never shows a password.
      {L"[{\"password\":\"p4ss\",\"credentials\":{\"c\":{\"login\":\"l\",\"password\":\"q\"}}}]",
       {L"Node with index \"0\" and value \"{\"credentials\":{\"c\":{\"login\":\"l\","
        L"\"password\":\"***\"}},\"password\":\"***\"}\" has unexpected value: \"master\" key is "
        L"not found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text.begin(), c.text.end()));
    ClusterEndpoint endpoint(L"[{\"master\":\"kept\"}]");
    const ClusterEndpoint before = endpoint;
    std::vector<std::wstring> errors;
    EXPECT_FALSE(ClusterEndpoint::TryParse(c.text, &errors, &endpoint));
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(endpoint, before) << "a failed read leaves the result alone";
    EXPECT_FALSE(ClusterEndpoint::TryParse(c.text, nullptr, nullptr));
  }
}

TEST(ClusterEndpointTest, ConstructorThrowsTheJoinedMessages) {
  try {
    ClusterEndpoint endpoint(L"[1, 2]");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(),
              L"Cluster endpoint description has invalid format:\n"
              L"Node with index \"0\" and value \"1\" has unexpected value: JSON-object expected, "
              L"got [2];\n"
              L"Node with index \"1\" and value \"2\" has unexpected value: JSON-object expected, "
              L"got [2]");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
}

TEST(ClusterEndpointTest, TextFormAndEquality) {
  const ClusterEndpoint a(L" [ {\"master\" : \"amqp://a\", \"timeout\": 5} ] ");
  EXPECT_EQ(Format(L"%1%", a), L"[{\"master\":\"amqp://a\",\"timeout\":5}]");
  EXPECT_EQ(a, ClusterEndpoint(L"[{\"timeout\":5,\"master\":\"amqp://a\"}]"));
  EXPECT_NE(a, ClusterEndpoint(L"[{\"master\":\"amqp://b\"}]"));
  EXPECT_EQ(Format(L"%1%", ClusterEndpoint()), L"[]");
}

}  // namespace
}  // namespace quor
