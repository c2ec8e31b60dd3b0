// Credentials a remote call can carry. The one kind is a session id, sent in the header
// "X-QUORSessionID" and saved in a hash table under "Sid".
//   auto auth = std::make_shared<const SidAuthData>(L"5f0c...");
//   auth->FillHeaders(params.Headers());   // adds X-QUORSessionID unless present
#pragma once

#include <string>

#include "core/runtime/http_headers_pack.h"

namespace quor {
class HashTable;
}

namespace quor::rpc {

// What ApplyTo hands the credentials to: a kind number and the credential text.
class IAuthDataReceiver {
 public:
  virtual ~IAuthDataReceiver() = default;
  virtual void Receive(int kind, const wchar_t* text) = 0;
};

class AbstractAuthData {
 public:
  virtual ~AbstractAuthData() = default;
  // Adds the credential headers that the pack does not hold yet.
  virtual void FillHeaders(HttpHeadersPack& headers) const = 0;
  virtual void ApplyTo(IAuthDataReceiver& receiver) const = 0;
  // A new pack with the credential headers only.
  virtual HttpHeadersPack MakeHeaders() const = 0;
  virtual void Save(HashTable& table) const = 0;
  virtual void Load(const HashTable& table) = 0;
  // Lives for the whole process.
  virtual const std::wstring& TypeName() const = 0;
  virtual bool Equals(const AbstractAuthData& other) const = 0;
};

class SidAuthData : public AbstractAuthData {
 public:
  explicit SidAuthData(std::wstring session_id) : session_id_(std::move(session_id)) {}

  void FillHeaders(HttpHeadersPack& headers) const override;
  // Hands over kind 0 and the session id.
  void ApplyTo(IAuthDataReceiver& receiver) const override;
  HttpHeadersPack MakeHeaders() const override;
  // Sets "Sid" to the session id as text.
  void Save(HashTable& table) const override;
  // The text under "Sid": HashKeyNotFoundException when absent, AnyValueWrongTypeException when
  // not a text; the old id stays on failure.
  void Load(const HashTable& table) override;
  const std::wstring& TypeName() const override;
  // Another session id of exactly the same characters.
  bool Equals(const AbstractAuthData& other) const override;

  const std::wstring& SessionId() const noexcept { return session_id_; }

 private:
  std::wstring session_id_;
};

}  // namespace quor::rpc
