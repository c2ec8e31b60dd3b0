// Call parameters, the caller base and the protocol registry.
#include "rpc/client/call_params.h"

#include <map>
#include <mutex>
#include <utility>

#include "rpc/client/rpc_protocol.h"
#include "rpc/http/user_agent.h"

namespace quor::rpc {

// Prepares the sending side of a remote call and looks up protocols by name and version. A
// CallParams starts from the process defaults for SSL errors and user agent; a non-zero
// proxy_lookup makes SetUrl also look up a proxy. FindRegisteredProtocol takes the factory from a
// mutex-guarded process-wide map and returns what it makes.
CallParams::CallParams(int proxy_lookup)
    : ignore_ssl_errors_(communication::IgnoreSslErrorsByDefault()),
      user_agent_(communication::GetUserAgent()),
      proxy_lookup_(proxy_lookup) {}

CallParams::CallParams(CallParams&&) noexcept = default;
CallParams& CallParams::operator=(CallParams&&) noexcept = default;
CallParams::~CallParams() = default;

void CallParams::SetUrl(std::wstring url) {
  url_.swap(url);
  if (proxy_lookup_ == 0) return;
  // The record exists before the lookup runs, and the lookup already sees the new URL. When
  // nothing is found, the record keeps its present contents.
  if (!proxy_) proxy_ = std::make_unique<communication::InternetProxy>();
  if (std::optional<communication::InternetProxy> found =
          communication::GetRequestInternetProxy(*this)) {
    *proxy_ = std::move(*found);
  }
}

StringView CallParams::TransportProtocolName() const noexcept {
  if (const std::wstring* name = std::get_if<std::wstring>(&transport_)) return StringView(*name);
  if (const auto* object = std::get_if<std::shared_ptr<ITransportProtocol>>(&transport_)) {
    // A null object falls through to the empty name.
    if (*object) return (*object)->Name();
  }
  return StringView();
}

BaseRemoteFuncCaller::BaseRemoteFuncCaller(std::shared_ptr<IRpcProtocol> protocol,
                                           std::wstring method)
    : protocol_(std::move(protocol)), method_(std::move(method)) {}

BaseRemoteFuncCaller::~BaseRemoteFuncCaller() = default;

namespace {

struct ProtocolKey {
  std::wstring name;
  int version = 0;
  friend bool operator<(const ProtocolKey& a, const ProtocolKey& b) {
    // The name decides first, the version only between equal names: {"a", 2} sorts before {"b",
    // 1}.
    if (const int order = a.name.compare(b.name); order != 0) return order < 0;
    return a.version < b.version;
  }
};

struct ProtocolRegistry {
  std::mutex mutex;
  std::map<ProtocolKey, ProtocolFactory> factories;
};

ProtocolRegistry& Protocols() {
  static ProtocolRegistry registry;
  return registry;
}

}  // namespace

std::shared_ptr<IRpcProtocol> FindRegisteredProtocol(const std::wstring& name, int version) {
  ProtocolRegistry& registry = Protocols();
  std::lock_guard lock(registry.mutex);
  const auto found = registry.factories.find(ProtocolKey{name, version});
  if (found == registry.factories.end()) return nullptr;
  // The factory runs with the mutex held, so it must not call FindRegisteredProtocol itself.
  return found->second();
}

}  // namespace quor::rpc
