// The per-thread session: a stack of contexts with text and object values, a stack of method and
// module frames, the session's HTTP headers and the cookies parsed from them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime/session_http.h"
#include "core/text/string_view.h"

namespace quor {

// Values under numeric or text keys. Numeric key 5 and text key "5" are different keys.
class IContext {
 public:
  using Object = std::shared_ptr<void>;

  virtual void Reserved() {}
  virtual ~IContext() = default;
  virtual std::shared_ptr<IContext> Clone() const = 0;
  // The text under the key, or null when absent or holding an object.
  virtual const wchar_t* GetValue(std::int32_t key) const = 0;
  // A null text erases the key. Always true.
  virtual bool SetValue(std::int32_t key, const wchar_t* value) = 0;
  virtual const wchar_t* GetValue(StringView key) const = 0;
  virtual bool SetValue(StringView key, const wchar_t* value) = 0;
  // The object under the key, or empty when absent or holding a text.
  virtual Object GetObject(std::int32_t key) const = 0;
  virtual Object GetObject(StringView key) const = 0;
  // An empty pointer erases the key. Always true.
  virtual bool SetObject(std::int32_t key, Object value) = 0;
  virtual bool SetObject(StringView key, Object value) = 0;
};

class BaseContext : public IContext {
 public:
  std::shared_ptr<IContext> Clone() const override;
  const wchar_t* GetValue(std::int32_t key) const override;
  bool SetValue(std::int32_t key, const wchar_t* value) override;
  const wchar_t* GetValue(StringView key) const override;
  bool SetValue(StringView key, const wchar_t* value) override;
  Object GetObject(std::int32_t key) const override;
  Object GetObject(StringView key) const override;
  bool SetObject(std::int32_t key, Object value) override;
  bool SetObject(StringView key, Object value) override;

 private:
  // Numbers order before texts.
  using Key = std::variant<std::int32_t, std::wstring>;
  using Value = std::variant<std::wstring, Object>;
  const wchar_t* Text(const Key& key) const;
  Object ObjectAt(const Key& key) const;
  std::map<Key, Value> values_;
};

// One frame: a module frame has one module name, a method frame a name, id and protocol.
struct MethodContext {
  std::vector<std::wstring> modules;
  std::wstring method;
  std::uint64_t id = 0;
  int protocol = 0;
  std::uint64_t Id() const noexcept { return id; }
};

// The frame stack, innermost at the back. A deque, so that the frame CurrentMethod hands out stays
// where it is while calls nest; made on the first push, so that an empty stack and its copies
// allocate nothing.
class FrameStack {
 public:
  using const_iterator = std::deque<MethodContext>::const_iterator;

  FrameStack() = default;
  FrameStack(const FrameStack& other)
      : frames_(other.empty() ? nullptr
                              : std::make_unique<std::deque<MethodContext>>(*other.frames_)) {}
  FrameStack& operator=(const FrameStack& other) {
    if (this != &other) frames_ = FrameStack(other).frames_;
    return *this;
  }
  FrameStack(FrameStack&&) noexcept = default;
  FrameStack& operator=(FrameStack&&) noexcept = default;

  bool empty() const noexcept { return !frames_ || frames_->empty(); }
  std::size_t size() const noexcept { return frames_ ? frames_->size() : 0; }
  MethodContext& back() { return frames_->back(); }
  const MethodContext& back() const { return frames_->back(); }
  const_iterator begin() const noexcept { return frames_ ? frames_->cbegin() : const_iterator(); }
  const_iterator end() const noexcept { return frames_ ? frames_->cend() : const_iterator(); }
  void push_back(MethodContext frame) {
    if (!frames_) frames_ = std::make_unique<std::deque<MethodContext>>();
    frames_->push_back(std::move(frame));
  }
  void pop_back() { frames_->pop_back(); }

 private:
  std::unique_ptr<std::deque<MethodContext>> frames_;
};

// Copied whole into every task and queued event that carries a session, so an empty part costs
// no allocation: the context stacks are vectors, the frame stack and the header pack are made on
// first use.
struct SessionData {
  std::vector<IContext*> contexts;  // not owned; innermost at the back
  std::shared_ptr<IContext> default_context;
  std::vector<std::shared_ptr<IContext>> shared_contexts;
  FrameStack frames;
  std::wstring address = L"0.0.0.0";
  std::wstring second_address = L"0.0.0.0";
  std::wstring third_text;
  std::optional<std::map<std::wstring, Cookie>> cookies;
  std::unique_ptr<HttpHeadersPack> headers;  // null until Session::Headers() needs one
};

namespace ContextEnvironment {
// The calling thread's session data, made on first use in local slot 0.
SessionData& GetSessionData();
}  // namespace ContextEnvironment

// The innermost context of the session, or its default context.
IContext& CurrentContext();
const wchar_t* GetContextValue(std::int32_t key);
const wchar_t* GetContextValue(StringView key);
bool SetContextValue(StringView key, const wchar_t* value);

namespace Session {

// Remembers the context its opening pushed; closed by PopMethod on every way out.
struct MethodScope {
  IContext* context = nullptr;
};

//   auto scope = Session::PushMethod(&context, L"Module.Method", id, 2);
//   ...  Session::PopMethod(scope);
MethodScope PushMethod(IContext* context, const std::wstring& method, std::uint64_t id,
                       int protocol);
MethodScope PushModule(IContext* context, const std::wstring& module);
// Scopes must close in reverse order on their own thread; a broken nesting ends the process.
void PopMethod(MethodScope& scope) noexcept;

// The innermost frame; an internal error when there is none.
const MethodContext& CurrentMethod();
// The method name of the outermost frame that has one, or empty.
StringView OutermostMethodName();
int CallDepth();
// The innermost shared context, or empty.
std::shared_ptr<IContext> CurrentContextPtr();

HttpHeadersPack& Headers();
StringView GetHeader(StringView name);
// Parses the "Cookie" headers once per outermost scope.
void CreateCookiesImpl();
std::optional<std::wstring> GetCookie(const std::wstring& name);
std::optional<std::wstring> GetCookie(StringView name);
std::optional<std::wstring> GetCookie(const wchar_t* name);

// Hexadecimal numbers from the session identifier under key 0 of the current context: characters
// 1 to 8 and 10 to 17 of an identifier longer than 38 characters; 0 otherwise. Never throw.
std::uint64_t SessionIdFirstNumber() noexcept;
std::uint64_t SessionIdSecondNumber() noexcept;

}  // namespace Session
}  // namespace quor
