// The placeholder decision, the placeholder table and the replacement walk.
#include "core/locale/loc_aspects.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/locale/detail/placeholder_state.h"
#include "core/locale/localization_configs.h"
#include "core/locale/translator.h"
#include "core/runtime/locale_providers.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/text/stack_string.h"
#include "core/values/any_value.h"

namespace quor::lang::loc_aspects {
namespace {

// Decides whether translations carry placeholders, builds a table of their values per language and
// region, and rewrites texts from it. ReplacePlaceholders asks Decide first, and only a yes
// together with a "%...%" pair in the text leads to Table, which builds on first use. One State
// holds both cached results behind one mutex, while g_decision mirrors the answer so that later
// calls skip the lock. Building runs with that mutex held and calls the installed translator, so
// this path must not come back into Table.
constexpr wchar_t kFallbackKey[] = L"ru-RU";
constexpr wchar_t kLoadFailed[] =
    L"[NeedReplacePlaceholders] Не удалось загрузить конфиги локализации: %1%";
constexpr wchar_t kLoadFailedUnknown[] =
    L"[NeedReplacePlaceholders] Неизвестная ошибка при загрузке конфигов локализации";

// Languages whose values each region entry gets, in this order.
constexpr const wchar_t* kPlaceholderLanguages[] = {L"ru", L"en", L"fr", L"kk", L"uz", L"ar",
                                                    L"he", L"tk", L"zh", L"el", L"es"};

using Placeholders = std::map<std::wstring, std::wstring>;
using PlaceholderTable = std::unordered_map<std::wstring, Placeholders>;

// The mutex guards both cached fields. They are filled separately, so a "no" answer never causes a
// table to be built.
struct State {
  std::mutex mutex;
  std::optional<bool> replace;  // the aspects' answer, once given
  std::optional<PlaceholderTable> table;
};

State& GetState() {
  static State state;
  return state;
}

ValueText TextOf(const HashTable& section, const wchar_t* key) {
  return section.GetItem(StringView(key)).GetText();
}

// Makes one entry per language and region: two regions give 22 entries with keys like "kk-KZ". An
// exception from loading or translating leaves nothing stored, because Table assigns only a
// finished result.
PlaceholderTable BuildPlaceholderTable() {
  const LocalizationConfigs configs = Factory::Find<ILocalizationConfigsLoader>()->Load();
  PlaceholderTable table;
  for (const auto& [code, tree] : configs) {
    const StringView code_view(code);
    const wchar_t first = code_view.front();
    // Keeps codes that start with "A" (0x41) to "Z" (0x5A): "RU" passes, while "en" starts with
    // 0x65 and is skipped.
    if (first <= 0x40 || first > 0x5A) continue;  // language entries carry no country values
    for (const wchar_t* language : kPlaceholderLanguages) {
      std::wstring key = MakeLocaleKey(language, code);
      ITranslator& installed = Translator::Instance();
      // Values are translated without placeholder replacement, so building never waits on itself.
      auto* translator = dynamic_cast<Translator*>(&installed);
      // When the installed translator is of another type the cast gives null, and the configured
      // text enters the table untranslated.
      auto raw = [&](const std::wstring& text, const wchar_t* context) {
        return translator ? translator->TranslateRaw(text, context, language) : text;
      };
      // Passes the number 1 as well, for the names of a single currency unit.
      auto raw_one = [&](const std::wstring& text, const wchar_t* context) {
        return translator ? translator->TranslateRaw(text, context, 1, language) : text;
      };
      const HashTable& ecosystem = tree.GetItem(L"Ecosystem").GetObject();
      const HashTable& money = tree.GetItem(L"Money").GetObject();
      const std::wstring& name = TextOf(ecosystem, L"name");
      const std::wstring& symbol = TextOf(money, L"symbol");
      const std::wstring& tin = TextOf(ecosystem, L"TINName");
      const std::wstring& domain = TextOf(ecosystem, L"mainDomain");
      const std::wstring& plural = TextOf(money, L"plural");
      const std::wstring& many = TextOf(money, L"currencyMany");
      const std::wstring& many_cap = TextOf(money, L"currencyManyCap");
      Placeholders values;
      values.emplace(L"%notranslates_ecos_name%", name);
      values.emplace(L"%notranslates_cur_sign%", symbol);
      values.emplace(L"%notranslates_inn_name%", raw(tin, L"TINName"));
      values.emplace(L"%notranslates_main_domain%", domain);
      values.emplace(L"%notranslates_cur_name_one%", raw_one(plural, L"CurrencyLocalization"));
      values.emplace(L"%notranslates_cur_name_one_cap%",
                     raw_one(plural, L"CurrencyLocalizationCap"));
      values.emplace(L"%notranslates_cur_name_plural%",
                     raw(many, L"CurrencyLocalizationLowerMany"));
      values.emplace(L"%notranslates_cur_name_plural_cap%",
                     raw(many_cap, L"CurrencyLocalizationMany"));
      table.emplace(std::move(key), std::move(values));
    }
  }
  return table;
}

// The answer once given: -1 not yet, 0 no, 1 yes. Read without the lock on every translation.
std::atomic<int> g_decision{-1};

bool Decide() {
  const int known = g_decision.load(std::memory_order_acquire);
  if (known >= 0) return known == 1;
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Checked again under the lock, since another thread may have stored the answer after the atomic
  // was read.
  if (!state.replace) {
    // If this throws, both the field and the atomic stay unset, so a failure is not cached as an
    // answer.
    state.replace = Factory::Find<ILocalizationAspects>()->NeedReplacePlaceholders();
    // The release store pairs with the acquire load at the top of Decide.
    g_decision.store(*state.replace ? 1 : 0, std::memory_order_release);
  }
  return *state.replace;
}

// Concurrent first callers wait here while one of them builds. The reference is used after the
// lock is gone, which relies on a built table staying unchanged; only the reset for tests drops
// it, so that must not run during a replacement.
const PlaceholderTable& Table() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.table) state.table = BuildPlaceholderTable();
  return *state.table;
}

}  // namespace

bool DefaultLocalizationAspects::NeedReplacePlaceholders() {
  try {
    // Loads the whole map just to see whether it has entries. The default loader returns an empty
    // one, so the answer is no unless another loader is registered.
    return !Factory::Find<ILocalizationConfigsLoader>()->Load().empty();
  } catch (const Exception& e) {
    LogError(Format(kLoadFailed, e.Details()));
    throw;
  } catch (const std::exception& e) {
    LogError(Format(kLoadFailed, FromUtf8(BinaryStringView(e.what()))));
    throw;
  } catch (...) {
    LogError(kLoadFailedUnknown);
    throw;
  }
}

std::wstring MakeLocaleKey(StringView language, StringView region) {
  std::wstring key = language.str();
  key += L'-';
  key.append(region.data(), region.size());
  return key;
}

std::optional<std::wstring> ReplacePlaceholders(StringView text, StringView language) {
  if (!Decide()) return std::nullopt;
  const std::wstring_view in = text.sv();
  std::wstring out;
  out.reserve(in.size());
  std::size_t pos = 0;
  const PlaceholderTable* table = nullptr;
  while (true) {
    const std::size_t open = in.find(L'%', pos);
    if (open == std::wstring_view::npos) {
      // When the last placeholder ends the text, pos equals the size and this appends nothing.
      out.append(in.substr(pos));
      break;
    }
    out.append(in.substr(pos, open - pos));
    const std::size_t close = in.find(L'%', open + 1);
    if (close == std::wstring_view::npos) {
      // A "%" without a partner, as in "100%", is copied with the rest of the text.
      out.append(in.substr(open));
      break;
    }
    const std::wstring_view candidate = in.substr(open, close - open + 1);
    const std::wstring key = MakeLocaleKey(language.substr(0, 2), GetAppCountryCode());
    // Fetched at the first "%...%" pair, so a text without one never triggers the build.
    if (!table) table = &Table();
    auto entry = table->find(key);
    if (entry == table->end()) entry = table->find(kFallbackKey);
    const Placeholders* values = entry == table->end() ? nullptr : &entry->second;
    const auto value =
        values ? values->find(std::wstring(candidate)) : Placeholders::const_iterator();
    // The null test must come first: without values the iterator is default-constructed and may
    // not be compared.
    if (values && value != values->end()) {
      out.append(value->second);
      // In "100 %notranslates_cur_sign%" open is 4 and close is 26, so the walk resumes at 27. The
      // inserted value goes only to the output and is not searched for placeholders.
      pos = close + 1;
    } else {
      // The closing "%" may open the next placeholder ("%a%notranslates_cur_sign%").
      out.append(candidate.substr(0, candidate.size() - 1));
      // Since close is greater than open, the position still advances and the loop ends.
      pos = close;
    }
  }
  return out;
}

namespace internal {

void ResetPlaceholderStateForTesting() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.replace.reset();
  state.table.reset();
  g_decision.store(-1, std::memory_order_release);
}

}  // namespace internal
}  // namespace quor::lang::loc_aspects
