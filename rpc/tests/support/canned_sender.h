// An in-process request sender that answers every request with one canned reply and keeps what
// it was sent, and a remote function caller whose parameters come from a function and whose
// result is kept as JSON text: the call path without a network, for tests and benchmarks.
//   auto reply = std::make_shared<CannedReply>();
//   reply->body = R"({"jsonrpc":"2.0","result":5,"id":0})";
//   auto registration = RegisterCannedSender(0, L"TEST", reply, seen);
//   TestCaller caller(GetJsonRpcProtocol(1), L"M");  caller.Call(params);  // caller.result == "5"
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/object_reader.h"
#include "core/text/allocator.h"
#include "core/values/any_value.h"
#include "core/values/rpc_file.h"
#include "data/serialization/object_values.h"
#include "rpc/client/remote_call.h"

namespace quor::rpc_testing {

struct CannedReply {
  HttpStatus status = HttpStatus::kOk;
  std::vector<std::pair<std::wstring, std::wstring>> headers;
  std::optional<std::string> body = std::string();  // none: no response stream
  std::optional<std::wstring> error_text;           // the transport's own failure text
  bool secure = true;
};

struct SeenRequest {
  std::wstring url;
  std::optional<std::wstring> suffix;
  std::string body;
  HttpHeadersPack headers;
  int kind = 0;
  std::int64_t subtask = 0;
};

class CannedSender : public rpc::ISyncRequestSender {
 public:
  CannedSender(std::shared_ptr<const CannedReply> reply,
               std::shared_ptr<std::vector<SeenRequest>> seen)
      : reply_(std::move(reply)), seen_(std::move(seen)) {}

  void Attach(rpc::BaseRemoteFuncCaller&) override {}
  int ResponseIntValue() const override { return 2; }
  bool IsSecure() const override { return reply_->secure; }
  Reply Send(const std::optional<std::wstring>& suffix, std::istream& body) override {
    if (seen_) {
      SeenRequest request;
      request.url = Params().Url();
      request.suffix = suffix;
      std::ostringstream bytes;
      bytes << body.rdbuf();
      request.body = bytes.str();
      request.headers = Params().Headers();
      request.kind = Params().CallKind();
      request.subtask = Params().SubtaskId();
      seen_->push_back(std::move(request));
    }
    ServiceAddress() = Params().Url();
    for (const auto& [name, value] : reply_->headers) ResponseHeaders().Add(name, value);
    TransportErrorText() = reply_->error_text;
    Reply reply;
    reply.status = reply_->status;
    if (reply_->body) reply.body = std::make_unique<std::istringstream>(*reply_->body);
    return reply;
  }

 private:
  std::shared_ptr<const CannedReply> reply_;
  std::shared_ptr<std::vector<SeenRequest>> seen_;
};

[[nodiscard]] inline rpc::SenderRegistration RegisterCannedSender(
    int kind, std::wstring transport, std::shared_ptr<const CannedReply> reply,
    std::shared_ptr<std::vector<SeenRequest>> seen = nullptr) {
  return rpc::RegisterSyncRequestSender(kind, std::move(transport), [reply, seen] {
    return std::make_unique<CannedSender>(reply, seen);
  });
}

class TestCaller : public rpc::BaseRemoteFuncCaller {
 public:
  using Params = std::function<void(IObjectWriter&)>;

  TestCaller(std::shared_ptr<rpc::IRpcProtocol> protocol, std::wstring method,
             Params params = nullptr, std::uint64_t call_context = 0)
      : BaseRemoteFuncCaller(std::move(protocol), std::move(method)),
        params_(std::move(params)),
        call_context_(call_context) {}

  void WriteParams(IObjectWriter& writer) override {
    if (params_) params_(writer);
  }
  void ReadResult(IObjectReader& reader) override {
    read = true;
    if (reader.ValueKind() == 2 && reader.ScalarKind() == 4) {
      // A raw file: its bytes.
      RpcFile received;
      reader.Read(received);
      std::ostringstream bytes;
      if (received.Stream()) bytes << received.Stream()->rdbuf();
      file = bytes.str();
      return;
    }
    AnyValue value;
    ReadAnyValue(reader, value);
    result.clear();
    StlContainerAllocator<std::wstring> out(result, 0);
    value.WriteJson(out);
    out.Fit();
  }
  std::uint64_t CallContext() override { return call_context_; }

  std::wstring result;  // the result as compact JSON
  std::string file;     // a raw file result's bytes
  bool read = false;

 private:
  Params params_;
  std::uint64_t call_context_;
};

}  // namespace quor::rpc_testing
