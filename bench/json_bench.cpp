// JSON text of dynamic values against RapidJSON on the same documents: configurations laid out as
// the installer's own (mostly ASCII, indented, keys in the author's order) at 100 KB and 5 MB;
// compact documents of packages with short keys and Russian titles at 100 KB and 5 MB; and a 5 MB
// compact document 40 % of which is Base64 images in 26 strings of 80,000 characters.
// Every document has three parse rows per source (UTF-8 bytes, or wide text): ours alone
// (BM_Quor_Parse_*), RapidJSON's alone (BM_RapidJson_Parse_*IntoWide_*), and both in turns
// (*_OverRapidJson, whose counter "ratio" is ours over RapidJSON's). Both sides read the same text
// into a tree holding every key and string as wide text, ours into quor::AnyValue, RapidJSON's
// into its DOM of UTF-32 strings (GenericDocument<UTF32<wchar_t>>, default flags, UTF-8
// transcoded as it is read, by Parse with the text's length), each tree then released; every
// in-turn run first checks that both trees hold the same values. The heap is glibc's as the installer runs it: no malloc settings.
// The *IntoWideTree rows show, for context, RapidJSON's SAX reader building a tree of
// std::wstring keys and strings, one heap block each, as the platform's values hold their texts.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bench/yardstick_ratio.h"
#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/base64.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace {

using quor::AnyValue;
using quor::HashTable;
using quor::MixedArray;

// Indented JSON text written member by member in the order given, as a person writes a
// configuration: keys are not sorted.
class ConfigText {
 public:
  void Open(wchar_t bracket) {
    Separate();
    text_ += bracket;
    ++depth_;
    first_ = true;
  }
  void Close(wchar_t bracket) {
    --depth_;
    text_ += L'\n';
    text_.append(2 * depth_, L' ');
    text_ += bracket;
    first_ = false;
  }
  ConfigText& Key(const std::wstring& key) {
    Separate();
    Quote(key);
    text_ += L": ";
    keyed_ = true;
    return *this;
  }
  void String(const std::wstring& value) {
    Separate();
    Quote(value);
  }
  void Number(long value) {
    Separate();
    text_ += std::to_wstring(value);
  }
  void Bool(bool value) {
    Separate();
    text_ += value ? L"true" : L"false";
  }
  std::size_t Size() const noexcept { return text_.size(); }
  std::wstring Take() { return std::move(text_); }

 private:
  // Before a key or an element: the comma and the line; a value after its key follows it.
  void Separate() {
    if (keyed_) {
      keyed_ = false;
      return;
    }
    if (!first_) text_ += L',';
    if (depth_ > 0) {
      text_ += L'\n';
      text_.append(2 * depth_, L' ');
    }
    first_ = false;
  }
  void Quote(const std::wstring& text) {
    text_ += L'"';
    for (const wchar_t c : text) {
      if (c == L'"' || c == L'\\') text_ += L'\\';
      text_ += c;
    }
    text_ += L'"';
  }

  std::wstring text_;
  unsigned depth_ = 0;
  bool first_ = true;
  bool keyed_ = false;
};

// An installer configuration as resources/installer/config.json lays it out, mostly ASCII: the
// setup's settings (supported systems, languages, links, error texts), then one application
// section after another with its download settings and install types, each a small object of
// short keys and strings; a few Russian texts, as the pages show them.
std::wstring MakeAsciiConfiguration(std::size_t target_chars) {
  std::mt19937 random(105);
  ConfigText out;
  out.Open(L'{');
  out.Key(L"Version").String(L"1.0");
  out.Key(L"WebSetupSettings").Open(L'{');
  out.Key(L"ExeName").String(L"ProductSetup");
  out.Key(L"LogName").String(L"product_setup");
  out.Key(L"Theme").String(L"LIGHT");
  out.Key(L"Description").String(L"Установщик программы");
  out.Key(L"FirmwareType").Number(0);
  out.Key(L"SupportedOS").Open(L'[');
  for (const wchar_t* system : {L".*CentOS.* (7\\.([6-9])|8).*", L".*Debian.*(11|12).*",
                                L".*Fedora.*(35|36|39).*", L".*Astra.*(1\\.7|1\\.8).*",
                                L".*Ubuntu.*(20\\.04|22\\.04|24\\.04).*", L".*Mint.*(21|22).*"}) {
    out.String(system);
  }
  out.Close(L']');
  out.Key(L"Languages").Open(L'[');
  for (const wchar_t* language : {L"ru", L"en", L"kk"}) out.String(language);
  out.Close(L']');
  out.Key(L"UrlsInfo").Open(L'{');
  for (const wchar_t* page : {L"LicenseAgreement", L"PersonalData", L"Download", L"Requirements"}) {
    out.Key(page).String(L"https://update.example.org/docs/" + std::wstring(page));
  }
  out.Close(L'}');
  out.Key(L"ErrorsInfo").Open(L'[');
  for (long code : {21L, 1001L, 1002L}) {
    out.Open(L'{');
    out.Key(L"ErrorCode").Number(code);
    out.Key(L"Url").String(L"https://update.example.org/help/" + std::to_wstring(code));
    out.Key(L"Info").String(L"Не удалось загрузить пакет. Проверьте подключение к интернету.");
    out.Close(L'}');
  }
  out.Close(L']');
  out.Close(L'}');
  out.Key(L"AppSettings").Open(L'[');
  static constexpr const wchar_t* kPackageTypes[] = {L"sh", L"deb", L"rpm", L"msi", L"pkg"};
  static constexpr const wchar_t* kSystems[] = {L"linux", L"linux", L"linux", L"win64", L"macos"};
  for (int app = 0; out.Size() < target_chars; ++app) {
    const std::wstring name = L"product-" + std::to_wstring(app);
    out.Open(L'{');
    out.Key(L"IsInstall").Bool(app % 3 != 0);
    out.Key(L"Manufacturer").String(L"Maker");
    out.Key(L"InternalName").String(L"Product" + std::to_wstring(app));
    out.Key(L"ExeName").String(name);
    out.Key(L"ProductName").String(L"Product " + std::to_wstring(app));
    out.Key(L"ServiceName").String(name + L"-service");
    out.Key(L"ChangelogDir").String(L"/changelog/");
    out.Key(L"IsHideName").Bool(false);
    out.Key(L"AppVersions").Open(L'[');
    out.String(L"/rules/" + name + L".json");
    out.Close(L']');
    out.Key(L"DownloadSettings").Open(L'{');
    out.Key(L"Scheme").String(L"https");
    out.Key(L"Domain").String(L"update.example.org");
    out.Key(L"Port").Number(443);
    out.Close(L'}');
    out.Key(L"SetupSettings").Open(L'{');
    out.Key(L"SkipOnError").Open(L'{');
    out.Key(L"CheckEnvironment").Bool(false);
    out.Key(L"Download").Bool(false);
    out.Key(L"Analyze").Bool(true);
    out.Close(L'}');
    out.Key(L"InstallTypes").Open(L'{');
    out.Key(L"DefaultType").String(L"simple");
    out.Key(L"Types").Open(L'[');
    for (int type = 0; type < 5; ++type) {
      const std::wstring package = kPackageTypes[type];
      out.Open(L'{');
      out.Key(L"Id").String(name + L"-" + package);
      out.Key(L"Type").String(L"simple");
      out.Key(L"OS").String(kSystems[type]);
      out.Key(L"Url").String(L"/" + std::wstring(kSystems[type]) + L"/" + name + L"." + package);
      out.Key(L"PackageType").String(package);
      out.Key(L"InstallPath").String(L"/opt/Maker/" + name);
      out.Key(L"CanSelectInstallPath").Bool(type == 3);
      out.Key(L"RequireElevation").Bool(true);
      out.Key(L"Optional").Bool(type != 0);
      out.Key(L"Size").Number(static_cast<long>(90'000'000 + random() % 10'000'000));
      out.Key(L"LogSize").Number(1'048'576);
      if (type == 0) {
        out.Key(L"Params").Open(L'{');
        out.Key(L"--quiet").String(L"1");
        out.Close(L'}');
      }
      out.Close(L'}');
    }
    out.Close(L']');
    out.Close(L'}');
    out.Close(L'}');
    out.Close(L'}');
  }
  out.Close(L']');
  out.Close(L'}');
  return out.Take();
}

// A configuration in the installer's shape: named sections of settings, lists of packages with
// versions and sizes, localised Russian and English texts, and embedded PNG-sized Base64 images.
AnyValue MakeConfiguration(std::size_t target_bytes, std::size_t image_bytes) {
  std::mt19937 random(2026);
  HashTable root;
  MixedArray packages;
  MixedArray images;
  std::size_t approx = 0;
  int n = 0;
  while (approx < target_bytes) {
    HashTable package;
    package.Set(L"name", 4, AnyValue(L"component-" + std::to_wstring(n)));
    package.Set(L"version", 7,
                AnyValue(std::to_wstring(random() % 10) + L"." + std::to_wstring(random() % 100) +
                         L"." + std::to_wstring(random() % 1000)));
    package.Set(L"size", 4, AnyValue(static_cast<long>(random())));
    package.Set(L"ratio", 5, AnyValue(static_cast<double>(random() % 100000) / 1000.0));
    package.Set(L"required", 8, AnyValue(random() % 2 == 0));
    package.Set(L"title", 5, AnyValue(L"Компонент платформы номер " + std::to_wstring(n)));
    package.Set(L"description", 11,
                AnyValue(L"Installs the \"component\" with its files\\settings\nand shortcuts"));
    MixedArray depends;
    for (int d = 0; d < 3; ++d) depends.AddText(L"component-" + std::to_wstring(random() % 500));
    package.Set(std::wstring(L"depends"), AnyValue(std::move(depends)));
    packages.Add(AnyValue(std::move(package)));
    approx += 400;
    ++n;
    if (image_bytes != 0 && n % 400 == 0) {
      std::string png(image_bytes, '\0');
      for (char& b : png) b = static_cast<char>(random());
      HashTable image;
      image.Set(L"id", 2, AnyValue(L"image-" + std::to_wstring(n)));
      image.Set(L"data", 4, AnyValue(quor::Base64::Encode(png, false)));
      images.Add(AnyValue(std::move(image)));
      approx += image_bytes * 4 / 3;
    }
  }
  root.Set(std::wstring(L"packages"), AnyValue(std::move(packages)));
  root.Set(std::wstring(L"images"), AnyValue(std::move(images)));
  root.Set(std::wstring(L"product"), AnyValue(L"Веб-установщик"));
  return AnyValue(std::move(root));
}

struct Document {
  std::wstring wide;
  std::string utf8;
};

Document MakeDocument(const std::wstring& wide) {
  return Document{wide,
                  quor::EncodeToString<quor::Encoding::Utf8>(wide, quor::ExceptionThrowPolicy{})};
}

// About 5 MB of compact text, 40 % of it Base64 images (26 strings of 80,000 characters).
const Document& Base64Images5MB() {
  static const Document document = MakeDocument(MakeConfiguration(6'200'000, 60'000).ToString());
  return document;
}

// Compact packages with short keys and Russian titles, about 100 KB and 5 MB of UTF-8.
const Document& Compact100KB() {
  static const Document document = MakeDocument(MakeConfiguration(140'000, 0).ToString());
  return document;
}
const Document& Compact5MB() {
  static const Document document = MakeDocument(MakeConfiguration(7'000'000, 0).ToString());
  return document;
}

// Mostly ASCII configuration text, indented and with keys in the author's order, about 100 KB and
// 5 MB.
const Document& Config100KB() {
  static const Document document = MakeDocument(MakeAsciiConfiguration(100'000));
  return document;
}
const Document& Config5MB() {
  static const Document document = MakeDocument(MakeAsciiConfiguration(5'000'000));
  return document;
}

void ParseWide(benchmark::State& state, const Document& document) {
  for (auto _ : state) {
    AnyValue value = AnyValue::FromString(document.wide);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.utf8.size()));
  state.counters["KiB"] = static_cast<double>(document.utf8.size()) / 1024;
}

void ParseUtf8(benchmark::State& state, const Document& document) {
  for (auto _ : state) {
    AnyValue value;
    value.Parse(document.utf8, quor::Encoding::Utf8);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.utf8.size()));
  state.counters["KiB"] = static_cast<double>(document.utf8.size()) / 1024;
}


void BM_Quor_Write_Base64Images5MB(benchmark::State& state) {
  const AnyValue value = AnyValue::FromString(Base64Images5MB().wide);
  for (auto _ : state) {
    std::wstring text = value.ToString();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Base64Images5MB().utf8.size()));
}

void BM_RapidJson_Parse_Utf8IntoNarrow_Base64Images5MB(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(Base64Images5MB().utf8.data(), Base64Images5MB().utf8.size());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Base64Images5MB().utf8.size()));
}

using WideDocument = rapidjson::GenericDocument<rapidjson::UTF32<wchar_t>>;
using WideValue = WideDocument::ValueType;

// RapidJSON's DOM of the text, called the fastest ordinary way: UTF-8 by Parse with its length
// (its byte stream skips the generic string stream), transcoded as it is read; wide text by Parse
// up to its terminating zero, as Parse with a length takes byte streams only. False when RapidJSON
// refuses the text.
bool RapidJsonWideDocument(const std::wstring& wide, WideDocument& document) {
  return !document.Parse(wide.c_str()).HasParseError();
}
bool RapidJsonWideDocument(const std::string& utf8, WideDocument& document) {
  return !document.Parse<rapidjson::kParseDefaultFlags, rapidjson::UTF8<>>(utf8.data(), utf8.size())
              .HasParseError();
}

// RapidJSON's wide DOM alone, each text with its own pool.
template <class Text>
void RapidJsonIntoWideDocument(benchmark::State& state, const Text& text, std::size_t bytes) {
  for (auto _ : state) {
    WideDocument document;
    if (!RapidJsonWideDocument(text, document)) {
      state.SkipWithError("the yardstick failed");
      break;
    }
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The yardstick's tree: what the platform's values hold, with every key and string a wide string.
struct WideNode;
struct WideObject {
  std::vector<std::wstring> keys;
  std::vector<WideNode> values;
};
struct WideNode {
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::wstring,
               std::vector<WideNode>, WideObject>
      value;
};

// RapidJSON's SAX events into a WideNode tree: values wait on a stack until their array or
// object ends, as RapidJSON's own DOM builder does; strings arrive already wide.
class WideTreeBuilder
    : public rapidjson::BaseReaderHandler<rapidjson::UTF32<wchar_t>, WideTreeBuilder> {
 public:
  bool Null() { return Push(std::monostate{}); }
  bool Bool(bool b) { return Push(b); }
  bool Int(int i) { return Push(std::int64_t{i}); }
  bool Uint(unsigned u) { return Push(std::int64_t{u}); }
  bool Int64(std::int64_t i) { return Push(i); }
  bool Uint64(std::uint64_t u) { return Push(u); }
  bool Double(double d) { return Push(d); }
  bool String(const wchar_t* text, rapidjson::SizeType length, bool) {
    return Push(std::wstring(text, length));
  }
  bool Key(const wchar_t* text, rapidjson::SizeType length, bool) {
    keys_.emplace_back(text, length);
    return true;
  }
  bool StartObject() { return true; }
  bool EndObject(rapidjson::SizeType count) {
    WideObject object;
    object.keys.assign(std::make_move_iterator(keys_.end() - count),
                       std::make_move_iterator(keys_.end()));
    keys_.resize(keys_.size() - count);
    object.values = TakeLast(count);
    return Push(std::move(object));
  }
  bool StartArray() { return true; }
  bool EndArray(rapidjson::SizeType count) { return Push(TakeLast(count)); }

  WideNode Result() { return std::move(values_.back()); }

 private:
  template <class T>
  bool Push(T&& value) {
    values_.push_back(WideNode{std::forward<T>(value)});
    return true;
  }
  std::vector<WideNode> TakeLast(std::size_t count) {
    std::vector<WideNode> items(std::make_move_iterator(values_.end() - count),
                                std::make_move_iterator(values_.end()));
    values_.resize(values_.size() - count);
    return items;
  }

  std::vector<WideNode> values_;
  std::vector<std::wstring> keys_;
};

// RapidJSON's reader over text of the encoding, building the wide tree as it goes.
template <class SourceEncoding, class Text>
WideNode RapidJsonWideTree(const Text& text) {
  rapidjson::GenericReader<SourceEncoding, rapidjson::UTF32<wchar_t>> reader;
  rapidjson::GenericStringStream<SourceEncoding> stream(text.c_str());
  WideTreeBuilder builder;
  if (reader.Parse(stream, builder).IsError()) return {};
  return builder.Result();
}

WideNode RapidJsonWideTree(const std::string& utf8) {
  return RapidJsonWideTree<rapidjson::UTF8<>>(utf8);
}
WideNode RapidJsonWideTree(const std::wstring& wide) {
  return RapidJsonWideTree<rapidjson::UTF32<wchar_t>>(wide);
}

template <class Text>
void RapidJsonIntoWideTree(benchmark::State& state, const Text& text, std::size_t bytes) {
  for (auto _ : state) {
    WideNode tree = RapidJsonWideTree(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}


// True when our value and RapidJSON's hold the same: kinds, numbers, texts, elements in order
// and members by key.
bool SameTree(const AnyValue& ours, const WideValue& theirs) {
  switch (ours.Type()) {
    case AnyValue::ValueType::Null:
      return theirs.IsNull();
    case AnyValue::ValueType::Bool:
      return theirs.IsBool() && theirs.GetBool() == ours.GetBool();
    case AnyValue::ValueType::Int:
      return theirs.IsInt64() && theirs.GetInt64() == ours.GetInt();
    case AnyValue::ValueType::Float:
      return theirs.IsDouble() && theirs.GetDouble() == ours.GetFloat();
    case AnyValue::ValueType::Text:
      return theirs.IsString() &&
             std::wstring_view(theirs.GetString(), theirs.GetStringLength()) == ours.GetText();
    case AnyValue::ValueType::Array: {
      const MixedArray& items = ours.GetArray();
      if (!theirs.IsArray() || theirs.Size() != items.Size()) return false;
      rapidjson::SizeType i = 0;
      for (const AnyValue& item : items) {
        if (!SameTree(item, theirs[i++])) return false;
      }
      return true;
    }
    case AnyValue::ValueType::Object: {
      const HashTable& members = ours.GetObject();
      if (!theirs.IsObject() || theirs.MemberCount() != members.Size()) return false;
      for (const auto& member : theirs.GetObject()) {
        const AnyValue* value = members.TryGet(
            quor::StringView(member.name.GetString(), member.name.GetStringLength()));
        if (value == nullptr || !SameTree(*value, member.value)) return false;
      }
      return true;
    }
  }
  return false;
}

// Once per run: both sides read the text, and to the same tree. Otherwise the run ends with an
// error instead of a time.
template <class Text>
bool SameAsRapidJson(benchmark::State& state, const Text& text, const AnyValue& ours) {
  WideDocument theirs;
  if (!RapidJsonWideDocument(text, theirs)) {
    state.SkipWithError("the yardstick failed");
    return false;
  }
  if (!SameTree(ours, theirs)) {
    state.SkipWithError("the two sides read different values");
    return false;
  }
  return true;
}

// Our parse and RapidJSON's wide DOM in turns on the same text; the time is ours.
template <class Text, class Ours>
void ParseOverRapidJson(benchmark::State& state, const Text& text, std::size_t bytes, Ours&& ours) {
  if (!SameAsRapidJson(state, text, ours())) return;
  quor::bench::MeasureAgainstYardstick(
      state,
      [&] {
        AnyValue value = ours();
        benchmark::DoNotOptimize(value);
      },
      [&] {
        WideDocument document;
        const bool read = RapidJsonWideDocument(text, document);
        benchmark::DoNotOptimize(document);
        return read;
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
void ParseWideOverRapidJson(benchmark::State& state, const Document& document) {
  ParseOverRapidJson(state, document.wide, document.utf8.size(),
                     [&] { return AnyValue::FromString(document.wide); });
}
void ParseUtf8OverRapidJson(benchmark::State& state, const Document& document) {
  ParseOverRapidJson(state, document.utf8, document.utf8.size(), [&] {
    AnyValue value;
    value.Parse(document.utf8, quor::Encoding::Utf8);
    return value;
  });
}

void BM_RapidJson_Parse_Utf8IntoNarrow_Compact100KB(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(Compact100KB().utf8.data(), Compact100KB().utf8.size());
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Compact100KB().utf8.size()));
}

void BM_RapidJson_Write_Base64Images5MB(benchmark::State& state) {
  rapidjson::Document document;
  document.Parse(Base64Images5MB().utf8.data(), Base64Images5MB().utf8.size());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Base64Images5MB().utf8.size()));
}

// The installer decodes its embedded images after reading the configuration.
void BM_Quor_Base64_DecodeImages_Base64Images5MB(benchmark::State& state) {
  const AnyValue value = AnyValue::FromString(Base64Images5MB().wide);
  std::size_t bytes = 0;
  for (const AnyValue& image : value.At(L"images").GetArray()) {
    bytes += image.At(L"data").GetText().size();
  }
  for (auto _ : state) {
    for (const AnyValue& image : value.At(L"images").GetArray()) {
      std::string png = quor::Base64::Decode(image.At(L"data").GetText());
      benchmark::DoNotOptimize(png);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Each document's rows: ours alone, RapidJSON's alone and both in turns, from UTF-8 and from wide
// text; then RapidJSON into a tree of std::wstring.
struct NamedDocument {
  const char* name;
  const Document& (*document)();
  benchmark::TimeUnit unit;
};
constexpr NamedDocument kDocuments[] = {
    {"Config100KB", Config100KB, benchmark::kMicrosecond},
    {"Config5MB", Config5MB, benchmark::kMillisecond},
    {"Compact100KB", Compact100KB, benchmark::kMicrosecond},
    {"Compact5MB", Compact5MB, benchmark::kMillisecond},
    {"Base64Images5MB", Base64Images5MB, benchmark::kMillisecond},
};

// Registers one row in its document's unit; the in-turn rows report the time they measure.
template <class Run>
void AddRow(const std::string& name, const NamedDocument& document, bool manual_time, Run run) {
  benchmark::internal::Benchmark* row = benchmark::RegisterBenchmark(name.c_str(), run);
  row->Unit(document.unit);
  if (manual_time) row->UseManualTime();
}

const bool kParseRows = [] {
  for (const NamedDocument& d : kDocuments) {
    const std::string name = d.name;
    const auto text = d.document;
    using State = benchmark::State;
    AddRow("BM_Quor_Parse_Utf8_" + name, d, false, [text](State& s) { ParseUtf8(s, text()); });
    AddRow("BM_RapidJson_Parse_Utf8IntoWide_" + name, d, false, [text](State& s) {
      RapidJsonIntoWideDocument(s, text().utf8, text().utf8.size());
    });
    AddRow("BM_Quor_Parse_Utf8_" + name + "_OverRapidJson", d, true,
           [text](State& s) { ParseUtf8OverRapidJson(s, text()); });
    AddRow("BM_Quor_Parse_Wide_" + name, d, false, [text](State& s) { ParseWide(s, text()); });
    AddRow("BM_RapidJson_Parse_WideIntoWide_" + name, d, false, [text](State& s) {
      RapidJsonIntoWideDocument(s, text().wide, text().utf8.size());
    });
    AddRow("BM_Quor_Parse_Wide_" + name + "_OverRapidJson", d, true,
           [text](State& s) { ParseWideOverRapidJson(s, text()); });
    // For context: RapidJSON's reader building std::wstring keys and strings, one heap block
    // each, as the platform's values hold their texts.
    AddRow("BM_RapidJson_Parse_Utf8IntoWideTree_" + name, d, false,
           [text](State& s) { RapidJsonIntoWideTree(s, text().utf8, text().utf8.size()); });
    AddRow("BM_RapidJson_Parse_WideIntoWideTree_" + name, d, false,
           [text](State& s) { RapidJsonIntoWideTree(s, text().wide, text().utf8.size()); });
  }
  return true;
}();

BENCHMARK(BM_RapidJson_Parse_Utf8IntoNarrow_Base64Images5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_Parse_Utf8IntoNarrow_Compact100KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Quor_Write_Base64Images5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_Write_Base64Images5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quor_Base64_DecodeImages_Base64Images5MB)->Unit(benchmark::kMillisecond);

}  // namespace
