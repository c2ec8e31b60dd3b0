// Cluster endpoint descriptions: node fields and trimming, every reader message, the internal
// errors, the written text and the round trip through it.
#include "core/config/cluster_endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"

namespace quor {
namespace {

// Checks how endpoint descriptions are read, validated, compared and written back. Most tests feed
// JSON text to the ClusterEndpoint constructor or to TryParse and compare fields, error lists or
// the text that Format gives. Text, Errors and Node shorten those comparisons: the first writes an
// endpoint, the second collects the messages of a rejected input, and the third builds the
// expected message for one array element. The tests share no state, so they can run in any order.
std::wstring Text(const ClusterEndpoint& endpoint) { return Format(L"%1%", endpoint); }

// Passes no result object, so only validation is exercised, and fails the calling test if the text
// is accepted.
std::vector<std::wstring> Errors(const std::wstring& text) {
  std::vector<std::wstring> errors;
  EXPECT_FALSE(ClusterEndpoint::TryParse(text, &errors, nullptr));
  return errors;
}

// Here value is the element as the reader writes it back, not as it was typed: keys come in
// alphabetical order and passwords appear as "***". Expected texts in the cases must follow that
// form.
std::wstring Node(int index, const std::wstring& value, const std::wstring& problem) {
  return L"Node with index \"" + std::to_wstring(index) + L"\" and value \"" + value +
         L"\" has unexpected value: " + problem;
}

// Uses one node with every field set, so that the trimming rule of each field shows: some lose
// their outer spaces and others keep them.
TEST(ClusterEndpointFullTest, EveryFieldIsReadAndTrimmed) {
  const ClusterEndpoint endpoint(
      L"[{\"id\":\" n1 \",\"master\":\" amqp://m \",\"group\":-1,\"slave_dns\":\" dns \","
      L"\"slaves\":[\" amqp://s2 \",{\"slave\":\"amqp://s1\",\"id\":7},\"  \",\"amqp://s2\"],"
      L"\"login\":\" u \",\"password\":\"p\",\"protocol\":\"amqps\",\"timeout\":-5,"
      L"\"params\":{\"x\":[1,2]},\"credentials\":{\"b\":{\"login\":\" bl \",\"password\":\" bp "
      L"\"},\"a\":{\"login\":\"al\",\"password\":\"ap\"}},\"replication_scheme\":\"multimaster\","
      L"\"ignored\":true}]");
  // The unknown key "ignored" does not make the reader refuse the node.
  ASSERT_EQ(endpoint.Size(), 1u);
  const ClusterNode& node = *endpoint.begin();
  EXPECT_EQ(node.id, L"n1");
  EXPECT_EQ(node.master, L"amqp://m");
  EXPECT_EQ(node.group, 18446744073709551615ull);  // the integer's bit pattern
  EXPECT_EQ(node.slave_dns, L" dns ");             // stored unchanged
  // Sorted by untrimmed URI: " amqp://s2 " comes first and keeps its (empty) id.
  EXPECT_EQ(node.slaves,
            (std::map<std::wstring, std::wstring>{{L"amqp://s1", L"7"}, {L"amqp://s2", L""}}));
  // The node's own login keeps its spaces, while the logins inside credentials are trimmed, as the
  // checks on "b" below show.
  EXPECT_EQ(node.login, L" u ");
  EXPECT_EQ(node.password, L"p");
  EXPECT_EQ(node.protocol, L"amqps");
  EXPECT_EQ(node.timeout, -5);
  EXPECT_EQ(node.params, AnyValue::FromString(L"{\"x\":[1,2]}"));
  EXPECT_EQ(node.replication_scheme, ReplicationScheme::Multimaster);
  ASSERT_EQ(node.credentials.size(), 2u);
  // The input names "b" before "a", so this shows that credentials are kept in key order.
  EXPECT_EQ(node.credentials.begin()->first, L"a");
  EXPECT_EQ(node.credentials.at(L"b").login, L"bl");
  EXPECT_EQ(node.credentials.at(L"b").password, L"bp");
  // Writing sorts the keys and leaves out the unknown one. The group appears as the unsigned
  // number, and since one slave has an id, both slaves are written as objects.
  EXPECT_EQ(Text(endpoint),
            L"[{\"credentials\":{\"a\":{\"login\":\"al\",\"password\":\"ap\"},\"b\":{\"login\":"
            L"\"bl\",\"password\":\"bp\"}},\"group\":18446744073709551615,\"id\":\"n1\","
            L"\"login\":\" u \",\"master\":\"amqp://m\",\"params\":{\"x\":[1,2]},\"password\":"
            L"\"p\",\"protocol\":\"amqps\",\"replication_scheme\":\"multimaster\",\"slave_dns\":"
            L"\" dns \",\"slaves\":[{\"id\":\"7\",\"slave\":\"amqp://s1\"},{\"slave\":"
            L"\"amqp://s2\"}],\"timeout\":-5}]");
}

// Four input nodes leave three. The ids "2" and " 2 " under master "a" are equal after trimming,
// so those two nodes count as one although only the second has a timeout.
TEST(ClusterEndpointFullTest, NodesAreOrderedByMasterThenIdAndDuplicatesCollapse) {
  const ClusterEndpoint endpoint(
      L"[{\"master\":\"b\"},{\"master\":\"a\",\"id\":\"2\"},{\"master\":\" a \",\"id\":\"1\"},"
      L"{\"master\":\"a\",\"id\":\" 2 \",\"timeout\":9}]");
  std::vector<std::wstring> order;
  // Joins master and id so that one comparison covers both sort keys; a node without an id ends in
  // "/".
  for (const ClusterNode& node : endpoint) order.push_back(node.master + L"/" + node.id);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"a/1", L"a/2", L"b/"}));
  // The first of two equal nodes stays.
  EXPECT_EQ(
      Text(endpoint),
      L"[{\"id\":\"1\",\"master\":\"a\"},{\"id\":\"2\",\"master\":\"a\"},{\"master\":\"b\"}]");
}

// Pairs each rejected text with its full list of messages. The number in brackets is the type of
// the value found; in these cases 0 is null, 1 a boolean, 2 an integer, 3 a fraction, 4 a text, 5
// an array and 6 an object. The scheme name is matched by exact letter case, so "MultiMaster" is
// refused. A password is masked even when it has the wrong type, as the case with false shows.
TEST(ClusterEndpointFullTest, ReaderMessages) {
  const struct {
    std::wstring text;
    // Compared as a whole, so a missing, extra or reordered message fails the case.
    std::vector<std::wstring> errors;
  } cases[] = {
      {L"{\"master\":\"a\"}", {L"JSON-array expected"}},
      {L"[\"a\"]", {Node(0, L"\"a\"", L"JSON-object expected, got [4]")}},
      {L"[{\"id\":1}]", {Node(0, L"{\"id\":1}", L"\"master\" key is not found")}},
      {L"[{\"master\":\"\"}]",
       {Node(0, L"{\"master\":\"\"}", L"cluster node has no master and no slaves")}},
      {L"[{\"slaves\":[]}]",
       {Node(0, L"{\"slaves\":[]}", L"cluster node has no master and no slaves")}},
      {L"[{\"master\":\"m\",\"group\":\"1\"}]",
       {Node(0, L"{\"group\":\"1\",\"master\":\"m\"}",
             L"\"group\" key type [4] differs from \"Int\"")}},
      {L"[{\"master\":\"m\",\"id\":1.5}]",
       {Node(0, L"{\"id\":1.5,\"master\":\"m\"}",
             L"\"id\" key type [3] differs from \"Text\" or \"Int\"")}},
      {L"[{\"master\":\"m\",\"slave_dns\":null}]",
       {Node(0, L"{\"master\":\"m\",\"slave_dns\":null}",
             L"\"slave_dns\" key type [0] differs from \"Text\"")}},
      {L"[{\"slaves\":{}}]",
       {Node(0, L"{\"slaves\":{}}", L"\"slaves\" key type [6] differs from \"JSON-array\"")}},
      {L"[{\"master\":\"m\",\"login\":1}]",
       {Node(0, L"{\"login\":1,\"master\":\"m\"}",
             L"\"login\" key type [2] differs from \"Text\"")}},
      {L"[{\"master\":\"m\",\"password\":false}]",
       {Node(0, L"{\"master\":\"m\",\"password\":\"***\"}",
             L"\"password\" key type [1] differs from \"Text\"")}},
      {L"[{\"master\":\"m\",\"protocol\":[]}]",
       {Node(0, L"{\"master\":\"m\",\"protocol\":[]}",
             L"\"protocol\" key type [5] differs from \"Text\"")}},
      {L"[{\"master\":\"m\",\"timeout\":\"5\"}]",
       {Node(0, L"{\"master\":\"m\",\"timeout\":\"5\"}",
             L"\"timeout\" key type [4] differs from \"Int\"")}},
      {L"[{\"master\":\"m\",\"replication_scheme\":\"MultiMaster\"}]",
       {Node(0, L"{\"master\":\"m\",\"replication_scheme\":\"MultiMaster\"}",
             L"\"replication_scheme\" key value [MultiMaster] is not known")}},
      {L"[{\"master\":\"m\",\"replication_scheme\":1}]",
       {Node(0, L"{\"master\":\"m\",\"replication_scheme\":1}",
             L"\"replication_scheme\" key type [2] differs from \"Text\"")}},
      // Every slave entry is examined; each problem has its own message.
      {L"[{\"slaves\":[{\"id\":\"x\"},{\"slave\":\"\"},5,{\"slave\":1},{\"slave\":\"s\",\"id\":[]}]"
       L"}]",
       {Node(0,
             L"{\"slaves\":[{\"id\":\"x\"},{\"slave\":\"\"},5,{\"slave\":1},{\"id\":[],\"slave\":"
             L"\"s\"}]}",
             L"\"slave\" key is not found in slaves at index 0"),
        Node(0,
             L"{\"slaves\":[{\"id\":\"x\"},{\"slave\":\"\"},5,{\"slave\":1},{\"id\":[],\"slave\":"
             L"\"s\"}]}",
             L"cluster node slave URI is empty at index 1"),
        Node(0,
             L"{\"slaves\":[{\"id\":\"x\"},{\"slave\":\"\"},5,{\"slave\":1},{\"id\":[],\"slave\":"
             L"\"s\"}]}",
             L"\"slaves\" entry type [2] at index 2 differs from \"Text\" or \"JSON-object\""),
        Node(0,
             L"{\"slaves\":[{\"id\":\"x\"},{\"slave\":\"\"},5,{\"slave\":1},{\"id\":[],\"slave\":"
             L"\"s\"}]}",
             L"\"slave\" key type [2] differs from \"Text\" in slaves at index 3"),
        Node(0,
             L"{\"slaves\":[{\"id\":\"x\"},{\"slave\":\"\"},5,{\"slave\":1},{\"id\":[],\"slave\":"
             L"\"s\"}]}",
             L"\"id\" key type [5] differs from \"Text\" or \"Int\" in slaves at index 4")}},
      // Problems of several elements in order; within one element the first problem ends it.
      {L"[{\"master\":1,\"timeout\":\"x\"},{\"master\":\"ok\"},7]",
       {Node(0, L"{\"master\":1,\"timeout\":\"x\"}",
             L"\"master\" key type [2] differs from \"Text\""),
        Node(2, L"7", L"JSON-object expected, got [2]")}},
      // Passwords are hidden also inside credentials.
      {L"[{\"master\":\"m\",\"password\":\"secret\",\"credentials\":{\"c\":{\"login\":\"l\","
       L"\"password\":\"s2\"}},\"timeout\":true}]",
       {Node(0,
             L"{\"credentials\":{\"c\":{\"login\":\"l\",\"password\":\"***\"}},\"master\":\"m\","
             L"\"password\":\"***\",\"timeout\":true}",
             L"\"timeout\" key type [1] differs from \"Int\"")}},
  };
  for (const auto& c : cases) {
    // All cases share one assertion, so the trace names the input that failed. Copying character
    // by character is enough because these texts are plain ASCII.
    SCOPED_TRACE(testing::Message() << std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(Errors(c.text), c.errors);
  }
}

// Separates three outcomes: problems collected as messages, problems found only when a node is
// made, and exceptions that come straight from reading credentials.
TEST(ClusterEndpointFullTest, ConstructorErrors) {
  try {
    ClusterEndpoint endpoint(L"  {\"master\":\"a\"}");
    // Reached only when no exception came; without it a constructor that accepts the text would
    // pass the test unnoticed.
    ADD_FAILURE();
  } catch (const Exception& e) {
    // The constructor puts its own heading line before the reader's message, whereas TryParse
    // hands over the bare message.
    EXPECT_EQ(e.Details(),
              L"Cluster endpoint description has invalid format:\nJSON-array expected");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
  // A white-space master passes validation but cannot make a node.
  std::vector<std::wstring> errors;
  // With a null result no node is made, so the blank master goes unnoticed and the call returns
  // true.
  EXPECT_TRUE(ClusterEndpoint::TryParse(L"[{\"master\":\"  \"}]", &errors, nullptr));
  EXPECT_TRUE(errors.empty());
  ClusterEndpoint result(L"[{\"master\":\"kept\"}]");
  // The copy is taken before the failing call, to show below that an exception leaves the caller's
  // endpoint as it was.
  const ClusterEndpoint before = result;
  try {
    // The same text as above now throws, because a result is asked for and the node has to be
    // made.
    ClusterEndpoint::TryParse(L"[{\"master\":\"  \"}]", &errors, &result);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"Cluster node master URI is empty and there are no slaves");
  }
  EXPECT_EQ(result, before);
  // Malformed credentials leave the reader with the value's own exceptions.
  EXPECT_THROW(ClusterEndpoint(L"[{\"master\":\"m\",\"credentials\":{\"c\":{\"login\":\"l\"}}}]"),
               HashKeyNotFoundException);
  // The three credentials cases differ in cause: a missing password key, an array in place of an
  // object, and a login that is not text.
  EXPECT_THROW(ClusterEndpoint(L"[{\"master\":\"m\",\"credentials\":[]}]"),
               AnyValueWrongTypeException);
  EXPECT_THROW(
      ClusterEndpoint(
          L"[{\"master\":\"m\",\"credentials\":{\"c\":{\"login\":1,\"password\":\"p\"}}}]"),
      AnyValueWrongTypeException);
  // An empty text slave is accepted, then dropped when the node is made.
  const ClusterEndpoint dropped(L"[{\"master\":\"m\",\"slaves\":[\"\",\"s\"]}]");
  // Of the entries "" and "s" only "s" remains.
  EXPECT_EQ(dropped.begin()->slaves.size(), 1u);
  // Only slaves that trim to nothing: a reading without result passes, one with a result throws.
  EXPECT_TRUE(ClusterEndpoint::TryParse(L"[{\"slaves\":[\" \"]}]", nullptr, nullptr));
  EXPECT_THROW(ClusterEndpoint(L"[{\"slaves\":[\" \"]}]"), Exception);
  // A syntax error is reported by the array reader alone.
  const std::vector<std::wstring> syntax = Errors(L"[{\"master\":}]");
  // Only the number of messages is fixed here, so the wording of the syntax error may change
  // without breaking the test.
  EXPECT_EQ(syntax.size(), 1u);
  // Text after the closing bracket makes the whole input invalid, even though "[]" alone would be
  // a complete array.
  EXPECT_EQ(Errors(L"[] x"), std::vector<std::wstring>{L"JSON-array expected"});
}

// Shows which values survive writing. An empty login stays, while an empty id, an empty slave_dns
// and null params are left out; params of 0 stay. Slaves are written as plain texts when none has
// an id, and all as objects as soon as one has. An empty input is an endpoint without nodes and is
// written as "[]".
TEST(ClusterEndpointFullTest, WrittenForms) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"[{\"master\":\"m\",\"id\":5}]", L"[{\"id\":\"5\",\"master\":\"m\"}]"},
      {L"[{\"master\":\"m\",\"replication_scheme\":\"unknown\"}]", L"[{\"master\":\"m\"}]"},
      {L"[{\"master\":\"m\",\"replication_scheme\":\"master-replica\"}]",
       L"[{\"master\":\"m\",\"replication_scheme\":\"master-replica\"}]"},
      {L"[{\"slaves\":[\"b\",\"a\"]}]", L"[{\"slaves\":[\"a\",\"b\"]}]"},
      {L"[{\"slaves\":[\"b\",{\"slave\":\"a\",\"id\":\"1\"}]}]",
       L"[{\"slaves\":[{\"id\":\"1\",\"slave\":\"a\"},{\"slave\":\"b\"}]}]"},
      {L"[{\"master\":\"m\",\"login\":\"\",\"id\":\"\",\"slave_dns\":\"\",\"params\":null}]",
       L"[{\"login\":\"\",\"master\":\"m\"}]"},
      {L"[{\"master\":\"m\",\"params\":0}]", L"[{\"master\":\"m\",\"params\":0}]"},
      {L"[{\"master\":\"q\\\"\\\\\\tz\"}]", L"[{\"master\":\"q\\\"\\\\\\tz\"}]"},
      {L"", L"[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.in));
    const ClusterEndpoint endpoint(c.in);
    EXPECT_EQ(Text(endpoint), c.out);
    // The written text reads back as the same endpoint and writes the same text again.
    const ClusterEndpoint again(Text(endpoint));
    // Equality is checked apart from the text, since a field lost in writing would give the same
    // text twice and yet a different endpoint.
    EXPECT_EQ(again, endpoint);
    EXPECT_EQ(Text(again), c.out);
  }
  ClusterNode node(L"", L"m", {});
  // The cast makes a value that names no scheme, to reach the writer's error branch.
  node.replication_scheme = static_cast<ReplicationScheme>(7);
  try {
    // The exception is expected from the formatting itself, so the resulting text is not used.
    Format(L"%1%", node);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"Некорректное значение ReplicationScheme 7");
  }
  // The login is trimmed when the credentials are made, and the quote inside the password is
  // escaped in the output.
  EXPECT_EQ(Format(L"%1%", ClusterNode::Credentials(L" l ", L"p\"")),
            L"{\"login\":\"l\",\"password\":\"p\\\"\"}");
}

// Changes the base text in one respect at a time, so a field left out of the comparison makes its
// own case fail. Some variants add only a zero or empty value, such as group 0, an empty login or
// empty params: a field that is set but empty must differ from one that is absent.
TEST(ClusterEndpointFullTest, EqualityLooksAtEveryField) {
  const wchar_t* base = L"[{\"master\":\"m\",\"timeout\":1}]";
  const wchar_t* different[] = {
      L"[{\"master\":\"m\",\"timeout\":2}]",
      L"[{\"master\":\"m\"}]",
      L"[{\"master\":\"m\",\"timeout\":1,\"group\":0}]",
      L"[{\"master\":\"m\",\"timeout\":1,\"login\":\"\"}]",
      L"[{\"master\":\"m\",\"timeout\":1,\"params\":{}}]",
      L"[{\"master\":\"m\",\"timeout\":1,\"slaves\":[\"s\"]}]",
      L"[{\"master\":\"m\",\"timeout\":1,\"replication_scheme\":\"multimaster\"}]",
      L"[{\"master\":\"m\",\"timeout\":1,\"credentials\":{\"c\":{\"login\":\"l\",\"password\":"
      L"\"p\"}}}]",
      L"[{\"master\":\"m\",\"timeout\":1},{\"master\":\"n\"}]",
  };
  const ClusterEndpoint a(base);
  // Spacing, key order and blanks around the master do not count, because the comparison works on
  // the nodes that were read and not on the text.
  EXPECT_EQ(a, ClusterEndpoint(L" [ {\"timeout\":1, \"master\":\" m \"} ] "));
  for (const wchar_t* text : different) {
    // Both operators are tested, so that "!=" and "==" cannot disagree about the same pair; the
    // streamed text names the variant that failed.
    EXPECT_NE(a, ClusterEndpoint(text)) << text;
    EXPECT_FALSE(a == ClusterEndpoint(text)) << text;
  }
}

}  // namespace
}  // namespace quor
