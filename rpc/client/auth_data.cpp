// Session authentication data.
#include "rpc/client/auth_data.h"

#include "core/values/any_value.h"
#include "core/values/hash_table.h"

namespace quor::rpc {

namespace {
// Carries one session id out as an HTTP header, as text for a receiver, or as a hash table entry
// that Load reads back.
constexpr wchar_t kSessionHeader[] = L"X-QUORSessionID";
constexpr wchar_t kSessionKey[] = L"Sid";
}  // namespace

void SidAuthData::FillHeaders(HttpHeadersPack& headers) const {
  headers.AddIfAbsent(kSessionHeader, session_id_);
}

void SidAuthData::ApplyTo(IAuthDataReceiver& receiver) const {
  // The pointer refers to this object's own string, so it is valid only until the id changes or
  // the object ends.
  receiver.Receive(0, session_id_.c_str());
}

HttpHeadersPack SidAuthData::MakeHeaders() const {
  HttpHeadersPack headers;
  headers.Add(kSessionHeader, session_id_);
  return headers;
}

void SidAuthData::Save(HashTable& table) const {
  table.Set(std::wstring(kSessionKey), AnyValue(StringView(session_id_)));
}

void SidAuthData::Load(const HashTable& table) {
  // Both calls can throw, so the result goes to a local before the member is touched.
  std::wstring id = table.At(StringView(kSessionKey)).GetText();
  session_id_ = std::move(id);
}

const std::wstring& SidAuthData::TypeName() const {
  static const std::wstring name = L"SidAuthData";
  return name;
}

bool SidAuthData::Equals(const AbstractAuthData& other) const {
  // Gives null for another credential kind, which then compares unequal.
  const auto* sid = dynamic_cast<const SidAuthData*>(&other);
  return sid != nullptr && sid->session_id_ == session_id_;
}

}  // namespace quor::rpc
