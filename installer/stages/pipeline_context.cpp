// The run's context: parameters, their transport form, errors and update locks.
#include "installer/stages/pipeline_context.h"

#include <utility>

#include "appcore/deploy/elevation.h"
#include "appcore/framework/generic_log.h"
#include "core/runtime/named_mutex.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/values/any_value.h"
#include "core/values/base64.h"
#include "core/values/hash_table.h"
#include "installer/stages/entry.h"
#include "installer/stages/log_text.h"

namespace quor::shared::setup::web {

namespace {

namespace logging = appcore::generic::logging;
using logging::GenericLogLevel;

}  // namespace

// Replaces the context's whole error rather than updating it, so the latest call wins and the two
// fields after the text go back to empty.
void ErrorInfo::Set(PipelineContext& context, ErrorTypes type, const std::string& text) {
  context.Error = ErrorInfo{type, text, {}, {}};
}

PipelineContext::PipelineContext() = default;
// Defined here because the header only forward-declares IEntry and NamedMutex, and destroying the
// unique_ptr members needs the complete types.
PipelineContext::~PipelineContext() = default;

std::optional<std::wstring> PipelineContext::GetParam(const std::wstring& name) const {
  constexpr char kScope[] = "PipelineContext::GetParam";
  for (const auto& [key, value] : Params) {
    if (DecodeLossy(key) != name) continue;
    std::wstring found = DecodeLossy(value);
    logging::LogFormatted(GenericLogLevel::kDebug, kScope, L"%1% from params: %2%", name, found);
    return found;
  }
  logging::LogFormatted(GenericLogLevel::kDebug, kScope, L"No %1% in params", name);
  return std::nullopt;
}

void PipelineContext::MergeParams(const RunParams& params) {
  for (const auto& pair : params) {
    // Keys are compared as raw bytes, without the decoding GetParam does. Pairs appended earlier
    // in this loop are searched too: merging A=1, A=2 into an empty list appends the first, then
    // overwrites it, leaving only A=2.
    auto found = std::find_if(Params.begin(), Params.end(),
                              [&](const auto& present) { return present.first == pair.first; });
    if (found != Params.end()) {
      found->second = pair.second;
    } else {
      Params.push_back(pair);
    }
  }
}

std::wstring PipelineContext::ParamsToRawArguments() const {
  HashTable table;
  for (const auto& [key, value] : Params) table.Set(DecodeLossy(key), AnyValue(DecodeLossy(value)));
  const std::string json = ToUtf8(table.ToString());
  return Base64::Encode(BinaryStringView(json.data(), json.size()), false);
}

void PipelineContext::ParamsFromRawArguments(const std::wstring& text) {
  HashTable table;
  table.FromString(Base64::DecodeText(text, Encoding::Utf8));
  // Built aside, so that a member that is no text leaves the parameters as they were.
  RunParams params;
  params.reserve(table.Size());
  for (const auto& [key, value] : table) params.emplace_back(ToUtf8(key), ToUtf8(value.GetText()));
  // Comes after the parsing and conversions that can throw. Pairs absent from the text are
  // dropped, not merged.
  Params = std::move(params);
}

void PipelineContext::ResetErrorInfo() { Error = ErrorInfo{}; }

// With entries for products A, A and B, A is locked once, the second A is skipped, and if B is
// busy A is released again and the result is false. With no entries it returns true.
bool PipelineContext::LockUpdate() {
  UnlockUpdate();
  for (const std::unique_ptr<IEntry>& entry : Entries) {
    const std::wstring product = entry->ProductName();
    // Creates an empty slot on first use; a failed attempt leaves it empty, which UnlockUpdate
    // skips.
    std::unique_ptr<NamedMutex>& held = UpdateLocks[product];
    if (held) continue;  // an earlier entry of the same product took it
    held = TryLockProductMutex(product);
    if (!held) {
      UnlockUpdate();
      return false;
    }
  }
  return true;
}

// Looks locks up through Entries, so call it while the locked entries are still listed. Slots are
// emptied, not erased, which makes repeated calls and repeated products harmless.
void PipelineContext::UnlockUpdate() {
  for (const std::unique_ptr<IEntry>& entry : Entries) {
    const std::wstring product = entry->ProductName();
    const auto found = UpdateLocks.find(product);
    if (found == UpdateLocks.end() || !found->second) continue;
    logging::LogFormatted(GenericLogLevel::kDebug, "PipelineContext::UnlockUpdate",
                          L"UnlockUpdate: reset - %1%", product);
    found->second.reset();
  }
}

std::unique_ptr<NamedMutex> TryLockProductMutex(const std::wstring& productName) {
  return appcore::elevation::MakeUpdateLock(productName);
}

std::wstring PacketManagerText(const std::optional<PacketManagerType>& type) {
  if (!type) return L"null";
  const wchar_t* name = remotehelper::deployers::PacketManagerName(*type);
  // The null check matters because a wstring must not be built from a null pointer.
  return name ? name : L"UNKNOWN";
}

}  // namespace quor::shared::setup::web
