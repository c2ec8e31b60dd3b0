// The protocol families, their concrete classes and the process-wide table.
#include "rpc/client/rpc_protocol.h"

#include <string>

#include "core/config/config.h"
#include "core/text/error_log.h"
#include "rpc/client/request_writer.h"
#include "rpc/client/response_reader.h"

namespace quor::rpc {

namespace {

// Turns a choice of protocol into the objects that carry a remote call: a request writer for the
// outgoing side and a response reader for the reply. A caller gets a protocol from
// GetJsonRpcProtocol or ProtocolTable and asks it for a writer, which is stamped with the number
// from the virtual Version(); the reader is asked for once the reply headers are known. The
// protocol objects hold no data, so the one shared state is the table, built on first use and
// constant afterwards.
template <class Writer, class... Args>
std::shared_ptr<IRequestWriter> MadeWithVersion(int version, Args&&... args) {
  auto writer = std::make_shared<Writer>(std::forward<Args>(args)...);
  writer->SetProtocolVersion(version);
  return writer;
}

// The lower-cased value holds "application/json".
bool IsJsonContent(const HttpHeadersPack& headers) {
  // A reply without the header counts as not JSON, so the caller falls through to the file reader.
  const std::optional<StringView> type = headers.Find(L"Content-Type");
  if (!type) return false;
  std::wstring lower(type->data(), type->size());
  for (wchar_t& c : lower) {
    // Folds ASCII letters alone, so the result does not depend on the process locale.
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  // A substring search lets parameters follow the type: "Application/JSON; charset=utf-8" matches,
  // while "application/problem+json" does not.
  return lower.find(L"application/json") != std::wstring::npos;
}

}  // namespace

std::unique_ptr<AbstractResponseReader> CreateFileOrJsonResponseReader(
    const HttpHeadersPack& headers) {
  if (IsJsonContent(headers)) {
    // The parameter is read only for JSON replies and anew for each one, so a change of its value
    // affects later replies without rebuilding any protocol.
    const bool check_disposition = Config::Instance().GetBoolOr(
        L"Ядро.Сервер приложений.Временные.CheckContentDisposition", true);
    // With the check on, a JSON reply that carries Content-Disposition is treated as a file whose
    // content happens to be JSON, and goes to the file reader below.
    if (!check_disposition || !headers.Contains(L"Content-Disposition")) {
      return std::make_unique<JsonResponseReader>();
    }
  }
  return std::make_unique<FileResponseReader>();
}

std::shared_ptr<IRequestWriter> JsonRpcProtocol::CreateRequestWriter(
    const std::wstring& method, std::ostream& body, Encoding::Type encoding) const {
  return MadeWithVersion<JsonRequestWriter>(Version(), method, body, encoding);
}

// The headers play no part here. JsonMultipartRpcProtocol inherits this method, so a call sent as
// multipart still has its reply read as plain JSON.
std::unique_ptr<AbstractResponseReader> JsonRpcProtocol::CreateResponseReader(
    const HttpHeadersPack&) const {
  return std::make_unique<JsonResponseReader>();
}

// The name is a function-local static returned by reference, so all versions of the family share
// one string and the number must be taken from Version().
const std::wstring& JsonRpcProtocol::Name() const {
  static const std::wstring name = L"JSON_RPC";
  return name;
}

std::shared_ptr<IRequestWriter> JsonMultipartRpcProtocol::CreateRequestWriter(
    const std::wstring& method, std::ostream& body, Encoding::Type encoding) const {
  return MadeWithVersion<JsonMultipartRequestWriter>(Version(), method, body, encoding);
}

const std::wstring& JsonMultipartRpcProtocol::Name() const {
  static const std::wstring name = L"JSON_RPC_MULTIPART";
  return name;
}

// The encoding is left unnamed because SoapRequestWriter is not given one; a caller's choice has
// no effect for this protocol.
std::shared_ptr<IRequestWriter> SoapProtocol::CreateRequestWriter(const std::wstring& method,
                                                                  std::ostream& body,
                                                                  Encoding::Type) const {
  return MadeWithVersion<SoapRequestWriter>(Version(), method, body);
}

std::unique_ptr<AbstractResponseReader> SoapProtocol::CreateResponseReader(
    const HttpHeadersPack&) const {
  return std::make_unique<SoapResponseReader>();
}

const std::wstring& SoapProtocol::Name() const {
  static const std::wstring name = L"SOAP";
  return name;
}

// The body stream is ignored: the writer gets only the method and the encoding, so it cannot write
// to the caller's stream.
std::shared_ptr<IRequestWriter> FileProtocol::CreateRequestWriter(const std::wstring& method,
                                                                  std::ostream&,
                                                                  Encoding::Type encoding) const {
  return MadeWithVersion<FileRequestWriter>(Version(), method, encoding);
}

std::unique_ptr<AbstractResponseReader> FileProtocol::CreateResponseReader(
    const HttpHeadersPack& headers) const {
  return CreateFileOrJsonResponseReader(headers);
}

const std::wstring& FileProtocol::Name() const {
  static const std::wstring name = L"FILE";
  return name;
}

// Unlike FileProtocol, this family hands the body stream to its writer; the two share only the way
// the reader is chosen.
std::shared_ptr<IRequestWriter> FileRawResultProtocol::CreateRequestWriter(
    const std::wstring& method, std::ostream& body, Encoding::Type encoding) const {
  return MadeWithVersion<FileRawResultRequestWriter>(Version(), method, body, encoding);
}

std::unique_ptr<AbstractResponseReader> FileRawResultProtocol::CreateResponseReader(
    const HttpHeadersPack& headers) const {
  return CreateFileOrJsonResponseReader(headers);
}

const std::wstring& FileRawResultProtocol::Name() const {
  static const std::wstring name = L"RAW_FILE_RESPONSE";
  return name;
}

// Writer and reader are inherited from FileRawResultProtocol; the name and ProtocolFlagB are what
// set this family apart.
const std::wstring& FileRawSyncProtocol::Name() const {
  static const std::wstring name = L"RAW_FILE_SYNC";
  return name;
}

namespace impl {

// One concrete class per family and version.
template <class Family, int kVersion>
class Versioned final : public Family {
 public:
  int Version() const override { return kVersion; }
};

using JsonRpc = Versioned<JsonRpcProtocol, 1>;
using JsonRpcMultipart = Versioned<JsonMultipartRpcProtocol, 1>;
using FileRpc = Versioned<FileProtocol, 1>;
using SOAP = Versioned<SoapProtocol, 1>;
using FileRawResult = Versioned<FileRawResultProtocol, 1>;
using FileRawSync = Versioned<FileRawSyncProtocol, 1>;

// The sequence counts from 0, hence the + 1: 0 to 6 become versions 1 to 7. The comma fold runs
// left to right, so versions enter the table in ascending order.
template <class Family, int... kVersions>
void AddFamily(std::vector<std::shared_ptr<IRpcProtocol>>& table,
               std::integer_sequence<int, kVersions...>) {
  (table.push_back(std::make_shared<Versioned<Family, kVersions + 1>>()), ...);
}

}  // namespace impl

const std::vector<std::shared_ptr<IRpcProtocol>>& ProtocolTable() {
  // Made once; a failure leaves the guard open for the next lookup.
  static const std::vector<std::shared_ptr<IRpcProtocol>> table = [] {
    std::vector<std::shared_ptr<IRpcProtocol>> made;
    // Four families of seven versions plus the single FILE and SOAP entries: 4 * 7 + 2 = 30.
    made.reserve(30);
    const auto seven = std::make_integer_sequence<int, 7>();
    // This family must stay first, because GetJsonRpcProtocol uses version - 1 as the index. The
    // layout is 0-6 JSON, 7-13 multipart, 14 FILE, 15 SOAP, 16-22 raw result and 23-29 raw sync.
    impl::AddFamily<JsonRpcProtocol>(made, seven);
    impl::AddFamily<JsonMultipartRpcProtocol>(made, seven);
    made.push_back(std::make_shared<impl::FileRpc>());
    made.push_back(std::make_shared<impl::SOAP>());
    impl::AddFamily<FileRawResultProtocol>(made, seven);
    impl::AddFamily<FileRawSyncProtocol>(made, seven);
    return made;
  }();
  return table;
}

const std::shared_ptr<IRpcProtocol>& GetJsonRpcProtocol(int version) {
  const std::vector<std::shared_ptr<IRpcProtocol>>& table = ProtocolTable();
  // Version 5 gives index 4. The returned reference points into the static table, so it stays
  // valid without copying the shared pointer.
  if (version >= 1 && version <= 7) return table[static_cast<std::size_t>(version - 1)];
  LogWarning(L"Запрошена неподдерживаемая версия " + std::to_wstring(version) +
             L" протокола JSON-RPC.");
  // The first entry is JSON-RPC version 1, so a request for 0 or 8 still gets a usable protocol; a
  // caller who cares must compare Version() with what it asked for.
  return table.front();
}

}  // namespace quor::rpc
