// The protocol table: the 30 entries by name, version, marks, writer and reader; the reader choice
// of the file protocols by the reply's headers and the configuration; the JSON-RPC lookup.
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/config/config.h"
#include "rpc/client/request_writer.h"
#include "rpc/client/response_reader.h"
#include "rpc/client/rpc_protocol.h"
#include "rpc/tests/rpc_test_support.h"
#include "gtest/gtest.h"

namespace {

using quor::HttpHeadersPack;
using quor::rpc::IRpcProtocol;

enum class RpWriter { kJson, kRawResult, kMultipart, kSoap, kFile };
enum class RpReader { kJson, kSoap, kFile };

// Returns the kind of writer the protocol creates and stores in version the number found in what
// it wrote. Each kind shows its version in another place, so the way to find it differs too.
RpWriter RpWriterKind(const IRpcProtocol& protocol, int& version) {
  std::ostringstream body;
  // The writer is given this stream to write to, so the stream is declared first and destroyed
  // last.
  auto writer = protocol.CreateRequestWriter(L"M", body, quor::Encoding::Utf8);
  // The version reaches the wire: the JSON bodies carry it as "protocol", the query too.
  writer->WriteBegin();
  writer->WriteEnd();
  const std::string text = body.str();
  const std::size_t at = text.find("\"protocol\":");
  // The searched text is 11 characters long, so the number starts 11 past the match, and stoi
  // stops at the comma or brace after it. Version 1 is not written to JSON bodies, so a missing
  // member counts as 1.
  version = at == std::string::npos ? 1 : std::stoi(text.substr(at + 11));
  // A dynamic_cast also matches derived classes and the first match wins, so a more derived writer
  // has to be asked before its base.
  if (dynamic_cast<quor::rpc::FileRawResultRequestWriter*>(writer.get())) return RpWriter::kRawResult;
  if (dynamic_cast<quor::rpc::JsonRequestWriter*>(writer.get())) return RpWriter::kJson;
  if (dynamic_cast<quor::rpc::JsonMultipartRequestWriter*>(writer.get())) return RpWriter::kMultipart;
  if (dynamic_cast<quor::rpc::SoapRequestWriter*>(writer.get())) {
    // The envelope does not show it; its object writer carries it.
    version = writer->ParamsWriter().ProtocolVersion();
    return RpWriter::kSoap;
  }
  if (auto* file = dynamic_cast<quor::rpc::FileRequestWriter*>(writer.get())) {
    const std::wstring query = *file->UrlSuffix();
    // "&protocol=" has 10 characters, so a query holding "&protocol=1" gives 1.
    version = std::stoi(query.substr(query.find(L"&protocol=") + 10));
    return RpWriter::kFile;
  }
  ADD_FAILURE() << "unknown writer";
  return RpWriter::kJson;
}

RpReader RpReaderKind(const IRpcProtocol& protocol, const HttpHeadersPack& headers) {
  const auto reader = protocol.CreateResponseReader(headers);
  if (dynamic_cast<quor::rpc::JsonResponseReader*>(reader.get())) return RpReader::kJson;
  if (dynamic_cast<quor::rpc::SoapResponseReader*>(reader.get())) return RpReader::kSoap;
  // An EXPECT and not an ASSERT, because ASSERT macros return without a value and cannot stand in
  // a function that returns one.
  EXPECT_NE(dynamic_cast<quor::rpc::FileResponseReader*>(reader.get()), nullptr);
  return RpReader::kFile;
}

TEST(RpcProtocolTest, TheTableHoldsThirtyProtocolsInOrder) {
  struct Family {
    const wchar_t* name;
    int versions;
    RpWriter writer;
    RpReader reader;  // for a reply without headers
    bool flag_a, flag_b;
  };
  // The version counts add up to the table's size: 7 + 7 + 1 + 1 + 7 + 7 = 30. The order of the
  // rows matters, since the loop below walks the table alongside them.
  const Family families[] = {
      {L"JSON_RPC", 7, RpWriter::kJson, RpReader::kJson, true, false},
      {L"JSON_RPC_MULTIPART", 7, RpWriter::kMultipart, RpReader::kJson, true, true},
      {L"FILE", 1, RpWriter::kFile, RpReader::kFile, false, true},
      {L"SOAP", 1, RpWriter::kSoap, RpReader::kSoap, true, true},
      {L"RAW_FILE_RESPONSE", 7, RpWriter::kRawResult, RpReader::kFile, true, true},
      {L"RAW_FILE_SYNC", 7, RpWriter::kRawResult, RpReader::kFile, true, false},
  };
  const auto& table = quor::rpc::ProtocolTable();
  ASSERT_EQ(table.size(), 30u);
  std::size_t index = 0;
  const HttpHeadersPack no_headers;
  for (const Family& family : families) {
    // The index runs on across families while the version starts again at 1: FILE is at 14, SOAP
    // at 15, and RAW_FILE_RESPONSE begins at 16.
    for (int version = 1; version <= family.versions; ++version, ++index) {
      const IRpcProtocol& protocol = *table[index];
      SCOPED_TRACE(quor::ToUtf8(family.name) + " " + std::to_string(version));
      EXPECT_EQ(protocol.Name(), family.name);
      EXPECT_EQ(protocol.Version(), version);
      EXPECT_EQ(protocol.ProtocolFlagA(), family.flag_a);
      EXPECT_EQ(protocol.ProtocolFlagB(), family.flag_b);
      int written_version = 0;
      EXPECT_EQ(RpWriterKind(protocol, written_version), family.writer);
      EXPECT_EQ(written_version, version);
      EXPECT_EQ(RpReaderKind(protocol, no_headers), family.reader);
      // The name lives as long as the process: one object for every call.
      EXPECT_EQ(&protocol.Name(), &table[index - (version - 1)]->Name());
    }
  }
}

TEST(RpcProtocolTest, FileRepliesAreReadAsJsonOrAsAFile) {
  struct Row {
    const wchar_t* content_type;  // null: no Content-Type
    bool disposition;
    bool check_disposition;
    RpReader expected;
  };
  // The reply is read as JSON when its type is application/json, in any case, and either no
  // Content-Disposition came or the configuration says to ignore it. The bare word "json" or a
  // missing type leads to the file reader.
  const Row rows[] = {
      {L"Application/JSON; charset=UTF-8", false, true, RpReader::kJson},
      {L"Application/JSON; charset=UTF-8", true, true, RpReader::kFile},
      {L"Application/JSON; charset=UTF-8", true, false, RpReader::kJson},
      {L"text/plain", false, true, RpReader::kFile},
      {L"text/plain", false, false, RpReader::kFile},
      {L"json", false, true, RpReader::kFile},
      {nullptr, false, true, RpReader::kFile},
  };
  const auto& table = quor::rpc::ProtocolTable();
  for (const Row& row : rows) {
    // The setting is made before the readers are created, because the choice between them is made
    // in CreateResponseReader.
    quor::Config::Instance().Set(L"Ядро.Сервер приложений.Временные.CheckContentDisposition",
                                 row.check_disposition ? L"true" : L"false",
                                 quor::ConfigLayer::Runtime);
    HttpHeadersPack headers;
    // The header name is given in lower case here, so the lookup must not depend on its case.
    if (row.content_type) headers.Add(L"content-type", row.content_type);
    if (row.disposition) headers.Add(L"Content-Disposition", L"attachment; filename=\"a.json\"");
    for (const auto& protocol : table) {
      if (protocol->Name() != L"FILE" && protocol->Name() != L"RAW_FILE_RESPONSE" &&
          protocol->Name() != L"RAW_FILE_SYNC") {
        continue;
      }
      EXPECT_EQ(RpReaderKind(*protocol, headers), row.expected)
          << quor::ToUtf8(protocol->Name()) << " "
          << (row.content_type ? quor::ToUtf8(row.content_type) : "-") << " " << row.disposition
          << row.check_disposition;
    }
  }
  // The configuration is shared by the whole process, and the last row could leave any value
  // behind; this puts true back for the tests that run later.
  quor::Config::Instance().Set(L"Ядро.Сервер приложений.Временные.CheckContentDisposition",
                               L"true", quor::ConfigLayer::Runtime);
}

TEST(RpcProtocolTest, JsonRpcLookupByVersion) {
  // Capturing starts before the first lookup, so that the check after the loop covers all seven
  // valid versions.
  quor::rpc_testing::RpcLogCapture capture;
  for (int version = 1; version <= 7; ++version) {
    const auto& protocol = quor::rpc::GetJsonRpcProtocol(version);
    EXPECT_EQ(protocol->Name(), L"JSON_RPC");
    EXPECT_EQ(protocol->Version(), version);
    // The pointers are compared: a repeated lookup gives the same protocol object, not an equal
    // new one.
    EXPECT_EQ(protocol.get(), quor::rpc::GetJsonRpcProtocol(version).get());
  }
  EXPECT_TRUE(capture.Log().Lines().empty());
  // The values lie just below the range 1 to 7, just above it, and below zero. Each falls back to
  // version 1 with a warning instead of failing.
  for (int version : {0, 8, -3}) {
    const auto& protocol = quor::rpc::GetJsonRpcProtocol(version);
    EXPECT_EQ(protocol.get(), quor::rpc::GetJsonRpcProtocol(1).get());
    const std::wstring warning =
        L"Запрошена неподдерживаемая версия " + std::to_wstring(version) + L" протокола JSON-RPC.";
    const auto lines = capture.Log().MatchingLines(warning);
    // The lookup of version 1 above logs nothing, and the warning text contains the refused
    // number, so lines from earlier rounds do not match and exactly one is left.
    ASSERT_EQ(lines.size(), 1u) << version;
    EXPECT_EQ(lines[0].text, warning);
    EXPECT_EQ(lines[0].type, quor::log::kWarning);
  }
}

}  // namespace
