// The per-thread session data in local slot 0 and the operations on its stacks.
#include "core/runtime/session.h"

#include <exception>
#include <typeinfo>

#include "core/runtime/execution_context.h"
#include "core/runtime/local_slots.h"
#include "core/text/error_log.h"
#include "core/text/format.h"
#include "core/text/internal_error.h"

namespace quor {
namespace {

// Keeps one SessionData in slot 0 of the current slot table and serves contexts, frames, headers
// and cookies from it. Opening a scope pushes a context and a frame together, and PopMethod
// removes both, so scopes must close in reverse order. Value lookups go to the innermost context,
// or to a default one made on demand. Cookies are parsed from the headers at the first lookup and
// dropped when the last context is popped.
constexpr wchar_t kNoFrame[] =
    L"Сессия не содержит информации о контексте текущего выполняемого метода/модуля";
constexpr wchar_t kCookieHeader[] = L"Cookie";
// Must stay above 17, the highest index the session number functions read, because HexPiece
// indexes the text with no other bounds check.
constexpr std::size_t kSessionIdMinimum = 39;

constexpr ExecutionContextKey kLocalSlotsKey = {{0x3a, 0x91, 0x0c, 0x6e, 0x52, 0xd8, 0x47, 0x2b,
                                                 0xa4, 0x13, 0x7f, 0xe0, 0x95, 0x2c, 0x61, 0xb7}};

// The thread's table, or the one kept in the current execution context when there is one.
detail::LocalSlots& SessionSlots() {
  if (ExecutionContext::CurrentStorage()) {
    return PerExecutionContext<detail::LocalSlots, kLocalSlotsKey>();
  }
  return detail::GetDefaultLocalSlots();
}

std::wstring TypeName(const std::type_info& type) {
  // The name is the implementation's own type name, widened byte by byte; a leading '*' is a GCC
  // marker and not part of it.
  const char* name = type.name();
  if (*name == '*') ++name;
  return std::wstring(name, name + std::char_traits<char>::length(name));
}

[[noreturn]] void BrokenNesting(const wchar_t* what) noexcept {
  LogError(what);
  std::terminate();
}

// Hexadecimal digits of text[from, from + 8), or 0 when they are not all digits.
std::uint64_t HexPiece(StringView text, std::size_t from) {
  if (text.size() < kSessionIdMinimum) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = from; i < from + 8; ++i) {
    const wchar_t c = text[i];
    int digit;
    if (c >= L'0' && c <= L'9')
      digit = c - L'0';
    else if (c >= L'a' && c <= L'f')
      digit = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F')
      digit = c - L'A' + 10;
    else
      return 0;
    // Eight digits give at most 0xFFFFFFFF, so the value cannot overflow. "0000001F" ends as 1 *
    // 16 + 15 = 31, while "00000000" gives the same 0 as a malformed piece.
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

// ---- BaseContext
// ----------------------------------------------------------------------------------

std::shared_ptr<IContext> BaseContext::Clone() const {
  auto copy = std::make_shared<BaseContext>();
  // Texts are copied, but objects are shared pointers: both contexts then refer to the same
  // objects, while setting or erasing a key in one leaves the other alone.
  copy->values_ = values_;
  return copy;
}

// The pointer leads into the stored string, so it holds only until this key is set again or
// erased, or the context is destroyed. Changes to other keys do not move it, since map nodes stay
// in place.
const wchar_t* BaseContext::Text(const Key& key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return nullptr;
  const auto* text = std::get_if<std::wstring>(&it->second);
  return text ? text->c_str() : nullptr;
}

// Returns a shared owner, so the object outlives a later erase of its key for as long as the
// caller holds the result.
IContext::Object BaseContext::ObjectAt(const Key& key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return nullptr;
  const auto* object = std::get_if<Object>(&it->second);
  return object ? *object : nullptr;
}

const wchar_t* BaseContext::GetValue(std::int32_t key) const { return Text(Key(key)); }
const wchar_t* BaseContext::GetValue(StringView key) const { return Text(Key(key.str())); }
IContext::Object BaseContext::GetObject(std::int32_t key) const { return ObjectAt(Key(key)); }
IContext::Object BaseContext::GetObject(StringView key) const { return ObjectAt(Key(key.str())); }

bool BaseContext::SetValue(std::int32_t key, const wchar_t* value) {
  // The text is copied into a temporary before the entry is assigned, so value may point into the
  // very entry it replaces. Texts and objects share one map, so a text also displaces an object
  // under the same key.
  if (value)
    values_[Key(key)] = std::wstring(value);
  else
    values_.erase(Key(key));
  return true;
}

bool BaseContext::SetValue(StringView key, const wchar_t* value) {
  if (value)
    values_[Key(key.str())] = std::wstring(value);
  else
    values_.erase(Key(key.str()));
  return true;
}

bool BaseContext::SetObject(std::int32_t key, Object value) {
  // Displaces a text under the same key; erasing an absent key changes nothing.
  if (value)
    values_[Key(key)] = std::move(value);
  else
    values_.erase(Key(key));
  return true;
}

bool BaseContext::SetObject(StringView key, Object value) {
  if (value)
    values_[Key(key.str())] = std::move(value);
  else
    values_.erase(Key(key.str()));
  return true;
}

// ---- Session data -------------------------------------------------------------------------------

namespace ContextEnvironment {
SessionData& GetSessionData() {
  auto& slot = SessionSlots()[0];
  if (!slot) {
    auto made = std::make_unique<DefaultTypedContextVariable<SessionData>>();
    // The reference is taken before ownership moves into the slot; the move hands over the pointer
    // and leaves the data where it is.
    SessionData& data = made->Data();
    slot = std::move(made);
    return data;
  }
  auto* variable = dynamic_cast<IContextVariable*>(slot.get());
  // When the slot holds something that is not a context variable, the dynamic type of that object
  // is reported instead.
  const std::type_info& stored = variable ? variable->Type() : typeid(*slot);
  if (!variable || stored != typeid(SessionData)) {
    ThrowInternalError(Format(L"Context type mismatch: expected = %1% requested = %2%",
                              TypeName(stored), TypeName(typeid(SessionData))));
  }
  // The static_cast relies on the type comparison above, which must stay ahead of it.
  return static_cast<TypedContextVariable<SessionData>*>(variable)->Data();
}
}  // namespace ContextEnvironment

// Picks exactly one context and does not search outer ones. Values set on the default context are
// therefore out of reach while a scope is open, and are found again once the context stack is
// empty.
IContext& CurrentContext() {
  SessionData& session = ContextEnvironment::GetSessionData();
  if (!session.contexts.empty()) return *session.contexts.back();
  if (!session.default_context) session.default_context = std::make_shared<BaseContext>();
  return *session.default_context;
}

const wchar_t* GetContextValue(std::int32_t key) { return CurrentContext().GetValue(key); }
const wchar_t* GetContextValue(StringView key) { return CurrentContext().GetValue(key); }
bool SetContextValue(StringView key, const wchar_t* value) {
  return CurrentContext().SetValue(key, value);
}

// ---- Scopes
// ---------------------------------------------------------------------------------------

namespace Session {
namespace {
// Adds to both stacks and returns the scope that PopMethod later checks against the top context.
// An empty name is logged but still pushed.
MethodScope Push(IContext* context, MethodContext frame, const wchar_t* empty_name_text,
                 bool name_empty) {
  SessionData& session = ContextEnvironment::GetSessionData();
  MethodScope scope{context};
  session.contexts.push_back(context);
  if (name_empty) LogError(empty_name_text);
  try {
    session.frames.push_back(std::move(frame));
  } catch (...) {
    // Without this, a failed frame push would leave a context that no scope closes, and the two
    // stacks would no longer match.
    session.contexts.pop_back();
    throw;
  }
  return scope;
}
}  // namespace

MethodScope PushMethod(IContext* context, const std::wstring& method, std::uint64_t id,
                       int protocol) {
  return Push(context, MethodContext{{}, method, id, protocol},
              L"Установка в сессию пустого названия метода.", method.empty());
}

MethodScope PushModule(IContext* context, const std::wstring& module) {
  // The method name stays empty, which is how OutermostMethodName tells module frames apart and
  // skips them.
  return Push(context, MethodContext{{module}, std::wstring(), 0, 0},
              L"Установка в сессию пустого названия модуля.", module.empty());
}

void PopMethod(MethodScope& scope) noexcept {
  SessionData& session = ContextEnvironment::GetSessionData();
  if (session.frames.empty()) {
    // A broken nesting contract: logged and thrown from a function that cannot throw.
    ThrowInternalError(kNoFrame);
  }
  session.frames.pop_back();
  if (!scope.context) return;
  // Only the context pointer is compared, so two nested scopes opened on the same context cannot
  // be told apart here.
  if (session.contexts.empty() || session.contexts.back() != scope.context)
    BrokenNesting(L"Session scopes closed out of order");
  session.contexts.pop_back();
  // Cookies last as long as the outermost scope; the next lookup after this parses the headers
  // again. The headers themselves are kept.
  if (session.contexts.empty()) session.cookies.reset();
}

const MethodContext& CurrentMethod() {
  SessionData& session = ContextEnvironment::GetSessionData();
  if (session.frames.empty()) ThrowInternalError(kNoFrame);
  return session.frames.back();
}

StringView OutermostMethodName() {
  // Walks from the oldest frame inwards. With module "A", method "B.C" and method "D" on the
  // stack, the result is "B.C".
  for (const MethodContext& frame : ContextEnvironment::GetSessionData().frames)
    if (!frame.method.empty()) return StringView(frame.method);
  return StringView();
}

int CallDepth() { return detail::CurrentCallDepth(); }

std::shared_ptr<IContext> CurrentContextPtr() {
  SessionData& session = ContextEnvironment::GetSessionData();
  // Reads the separate list of shared contexts, not the stack that PushMethod and PushModule fill.
  return session.shared_contexts.empty() ? nullptr : session.shared_contexts.back();
}

HttpHeadersPack& Headers() {
  SessionData& session = ContextEnvironment::GetSessionData();
  if (!session.headers) session.headers = std::make_unique<HttpHeadersPack>();
  return *session.headers;
}

StringView GetHeader(StringView name) {
  const SessionData& session = ContextEnvironment::GetSessionData();
  // Unlike Headers(), a lookup does not create the pack, so a session without headers stays free
  // of that allocation.
  if (!session.headers) return StringView();
  return session.headers->Find(name).value_or(StringView());
}

void CreateCookiesImpl() {
  SessionData& session = ContextEnvironment::GetSessionData();
  // An empty map counts as parsed too, so Cookie headers added after the first lookup are not seen
  // until the cookies are reset.
  if (session.cookies) return;
  // The map must exist before the lambda below binds a reference to it.
  session.cookies.emplace();
  detail::HttpHeadersValuesTemplateIterator collect(
      [&cookies = *session.cookies](StringView value) {
        for (auto& [name, cookie] : FromString<CookieMap>(value)) {
          cookie.flags = 0;
          // A name met again replaces the earlier cookie: "a=1" followed by a header value "a=3"
          // leaves 3.
          cookies[name] = std::move(cookie);
        }
      });
  if (session.headers) session.headers->ForEachValue(kCookieHeader, collect);
}

std::optional<std::wstring> GetCookie(StringView name) {
  CreateCookiesImpl();
  // The dereference depends on the call above, which leaves the cookies set even when there are no
  // headers.
  const auto& cookies = *ContextEnvironment::GetSessionData().cookies;
  const auto it = cookies.find(name.str());
  // Keeps a missing cookie distinct from one whose value is empty.
  if (it == cookies.end()) return std::nullopt;
  return it->second.value;
}

std::optional<std::wstring> GetCookie(const wchar_t* name) { return GetCookie(StringView(name)); }

std::optional<std::wstring> GetCookie(const std::wstring& name) {
  return GetCookie(StringView(name));
}

std::uint64_t SessionIdFirstNumber() noexcept {
  // Reaching the session data can throw, on a type mismatch or a failed allocation, and that would
  // end the process in a noexcept function. The caller sees 0, as for a malformed identifier.
  try {
    return HexPiece(StringView(GetContextValue(0)), 1);
  } catch (...) {
    return 0;
  }
}

std::uint64_t SessionIdSecondNumber() noexcept {
  try {
    return HexPiece(StringView(GetContextValue(0)), 10);
  } catch (...) {
    return 0;
  }
}

}  // namespace Session
}  // namespace quor
