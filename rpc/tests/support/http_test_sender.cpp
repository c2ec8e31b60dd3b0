// The HTTP test sender and the recording python3 server.
#include "rpc/tests/support/http_test_sender.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/text/encoding.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/values/base64.h"
#include "rpc/client/response_reader.h"

namespace quor::rpc_testing {

namespace web = quor::shared::setup::web::testing;

namespace {

// Sends remote calls over real HTTP for tests and runs a python3 server that records requests and
// plays back set replies. Send turns the call's parameters into one web::HttpExchange and turns
// its result into response headers, a status and a body stream. The server object and the python
// process share only files in a temporary folder: the script appends to requests.jsonl and loads
// replies.json again for every request, so SetReply also works while the server runs. The
// constructor writes those files before it starts the process.
bool StartsWithHttps(const std::wstring& url) {
  if (url.size() < 8) return false;
  std::wstring scheme = url.substr(0, 8);
  for (wchar_t& c : scheme) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return scheme == L"https://";
}

// Send calls this only for outcomes without an answer, so the default stands for failures that are
// neither time-out, TLS nor cancellation.
HttpStatus OutcomeStatus(web::HttpExchangeResult::Outcome outcome) {
  switch (outcome) {
    case web::HttpExchangeResult::kTimedOut:
      return rpc::kHttpStatusTimedOut;
    case web::HttpExchangeResult::kTls:
      return rpc::kHttpStatusTlsFailed;
    case web::HttpExchangeResult::kCancelled:
      return rpc::kHttpStatusInterrupted;
    default:
      return static_cast<HttpStatus>(3);
  }
}

// A JSON string of ASCII text (the server's file names and Base64).
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Only quotes and backslashes are escaped, so a"b becomes "a\"b"; control characters pass
    // unchanged and must not be in the text.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Base64Of(const std::string& bytes) {
  // Base64 lets a reply body of arbitrary bytes travel inside JSON. Its alphabet is ASCII, so
  // narrowing each wide character loses nothing.
  const std::wstring text = Base64::Encode(BinaryStringView(bytes.data(), bytes.size()), false);
  return std::string(text.begin(), text.end());
}

// Arguments are the port, the folder and, for TLS, the certificate and key files. Each request is
// recorded under the lock before the delay and the answer, so a client that has its answer finds
// its request in the file. The reply is looked up by the path without its query; an unknown path
// gets an empty 404.
constexpr char kServerScript[] = R"PY(
import base64, json, os, ssl, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, folder = int(sys.argv[1]), sys.argv[2]
lock = threading.Lock()

class Recorder(BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length else b''
        record = {'method': self.command, 'path': self.path,
                  'headers': [[k, v] for k, v in self.headers.items()],
                  'body': base64.b64encode(body).decode()}
        with lock:
            with open(os.path.join(folder, 'requests.jsonl'), 'a') as f:
                f.write(json.dumps(record) + '\n')
        try:
            with open(os.path.join(folder, 'replies.json')) as f:
                replies = json.load(f)
        except OSError:
            replies = {}
        reply = replies.get(self.path.split('?')[0], {'status': 404, 'headers': [], 'body': ''})
        time.sleep(reply.get('delay', 0))
        data = base64.b64decode(reply['body'])
        self.send_response(reply['status'])
        for name, value in reply['headers']:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = answer

    def log_message(self, *args):
        pass

server = ThreadingHTTPServer(('127.0.0.1', port), Recorder)
server.daemon_threads = True
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)PY";

}  // namespace

bool HttpTestSender::IsSecure() const { return StartsWithHttps(Params().Url()); }

rpc::ISyncRequestSender::Reply HttpTestSender::Send(const std::optional<std::wstring>& url_suffix,
                                                    std::istream& body) {
  web::HttpExchangeRequest request;
  // Set before the exchange, so the address is known after a failure too; the suffix is not part
  // of it.
  ServiceAddress() = Params().Url();
  request.url = ToUtf8(Params().Url() + url_suffix.value_or(L""));
  std::ostringstream bytes;
  // The stream may already have been read to its end. The error state is cleared before seeking,
  // since a seek on a failed stream does nothing.
  body.clear();
  body.seekg(0);
  bytes << body.rdbuf();
  request.body = bytes.str();
  detail::HttpHeadersTemplateIterator each([&](StringView name, StringView value) {
    request.headers.emplace_back(ToUtf8(name), ToUtf8(value));
  });
  Params().Headers().ForEach(each);
  // The Content-Type header decides the method, not the body: a call that went into the URL
  // carries none and becomes a GET.
  request.method = Params().Headers().Contains(L"Content-Type") ? "POST" : "GET";
  if (Params().TimeoutMs() > 0) request.timeout = std::chrono::milliseconds(Params().TimeoutMs());

  const web::HttpExchangeResult result = web::HttpExchange(request);
  Reply reply;
  if (result.outcome != web::HttpExchangeResult::kAnswered) {
    reply.status = OutcomeStatus(result.outcome);
    TransportErrorText() = FromUtf8(BinaryStringView(result.error.data(), result.error.size()));
    // A failed exchange still gets a stream, an empty one, so the caller sees no bytes rather than
    // no stream.
    reply.body = std::make_unique<std::istringstream>(std::string());
    return reply;
  }
  for (const auto& [name, value] : result.headers) {
    ResponseHeaders().Add(FromUtf8(BinaryStringView(name.data(), name.size())),
                          FromUtf8(BinaryStringView(value.data(), value.size())));
  }
  reply.status = HttpStatusFromCode(result.status);
  reply.body = std::make_unique<std::istringstream>(result.body);
  return reply;
}

rpc::SenderRegistration RegisterHttpTestSender(int kind, std::wstring transport) {
  return rpc::RegisterSyncRequestSender(kind, std::move(transport),
                                        [] { return std::make_unique<HttpTestSender>(); });
}

RecordingHttpServer::RecordingHttpServer(bool tls, const std::string& cert, const std::string& key)
    : dir_("quor-rpc-server"), tls_(tls) {
  const std::string script = dir_.Write("server.py", kServerScript);
  dir_.Write("requests.jsonl", "");
  // Writes the first replies.json, so that the file exists before the script starts; "/" answers
  // 200 with an empty body.
  SetReply("/", Reply{});
  std::vector<std::string> argv = {quor::testing_support::Python(), script};
  port_ = web::FreePort();
  argv.push_back(std::to_string(port_));
  argv.push_back(dir_.Path());
  if (tls) {
    const web::Certificates* certificates = web::TestCertificates();
    // The server then stays unstarted; TestCertificates has already reported the failure.
    if (certificates == nullptr) return;
    argv.push_back(cert.empty() ? certificates->server_cert : cert);
    argv.push_back(key.empty() ? certificates->server_key : key);
  }
  process_ = web::ChildProcess(argv, dir_.File("server.log"));
  started_ = web::WaitForPort(port_, process_, quor::testing_support::kHangLimit);
  EXPECT_TRUE(started_) << dir_.Read("server.log");
}

// No orderly end is needed, because the script closes requests.jsonl after each record.
RecordingHttpServer::~RecordingHttpServer() { process_.Kill(); }

// The path must begin with a slash and be ASCII, as each byte is widened on its own. The numeric
// address is one the test server certificate names.
std::wstring RecordingHttpServer::Url(const std::string& path) const {
  const std::string url =
      std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  return std::wstring(url.begin(), url.end());
}

// The complete list is kept here and written out each time, so setting one path leaves the replies
// of the others in place. The path is given without a query.
void RecordingHttpServer::SetReply(const std::string& path, const Reply& reply) {
  bool replaced = false;
  for (auto& [known, value] : replies_) {
    if (known == path) {
      value = reply;
      replaced = true;
    }
  }
  if (!replaced) replies_.emplace_back(path, reply);
  std::string json = "{";
  for (std::size_t i = 0; i < replies_.size(); ++i) {
    const Reply& r = replies_[i].second;
    if (i) json += ",";
    // The delay is printed with six decimals, so half a second becomes 0.500000, which JSON reads
    // as a number.
    json += JsonString(replies_[i].first) + ":{\"status\":" + std::to_string(r.status) +
            ",\"delay\":" + std::to_string(r.delay_seconds) + ",\"headers\":[";
    for (std::size_t h = 0; h < r.headers.size(); ++h) {
      if (h) json += ",";
      json += "[" + JsonString(r.headers[h].first) + "," + JsonString(r.headers[h].second) + "]";
    }
    json += "],\"body\":" + JsonString(Base64Of(r.body)) + "}";
  }
  json += "}";
  // Replaced whole, so that the server never reads half a file.
  dir_.Write("replies.json.new", json);
  std::rename(dir_.File("replies.json.new").c_str(), dir_.File("replies.json").c_str());
}

std::vector<std::string> RecordingHttpServer::Requests() const {
  std::vector<std::string> lines;
  std::ifstream in(RequestsFile());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string RecordingHttpServer::RequestsFile() const { return dir_.File("requests.jsonl"); }

}  // namespace quor::rpc_testing
