// The JSON object writer on a record set of 100,000 rows of ten fields (int64, int32, double,
// bool, ASCII and Cyrillic texts, date-time, uuid, decimal, NULL), written row by row in the
// record-set form's row layout ({"d":[[...],[...]]}) to UTF-8 text. The yardstick is a
// hand-written RapidJSON Writer<StringBuffer> writing the same values from the same field reads
// (RapidJSON_Utf8); the wide-stream and text-buffer sinks are reported beside them.
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <random>
#include <ostream>
#include <streambuf>
#include <string>

#include "core/text/stack_string.h"
#include "core/text/uuid.h"
#include "core/values/date_time.h"
#include "core/values/decimal.h"
#include "core/values/time_delta.h"
#include "data/records/record.h"
#include "data/records/record_format.h"
#include "data/records/record_set.h"
#include "data/serialization/json_object_writer.h"

namespace {

using quor::FieldType;

// Rows in the set, and the factor in each SetItemsProcessed below, so the reported rate is rows
// per second, not fields or bytes.
constexpr std::size_t kRows = 100000;

// A stream buffer appending to a string that keeps its capacity when cleared.
template <class C>
class KeptBuffer : public std::basic_streambuf<C> {
 public:
  std::basic_string<C> text;

 protected:
  // Takes a whole run of characters in one append. Returning the full count reports success; a
  // smaller one would make the stream set its bad bit.
  std::streamsize xsputn(const C* data, std::streamsize count) override {
    text.append(data, static_cast<std::size_t>(count));
    return count;
  }
  // No put area is ever set, so each character put singly lands here instead of in a buffer. An
  // eof argument appends nothing, and not_eof turns it into a value that still reports success.
  typename std::basic_streambuf<C>::int_type overflow(
      typename std::basic_streambuf<C>::int_type c) override {
    using Traits = std::char_traits<C>;
    if (!Traits::eq_int_type(c, Traits::eof())) text.push_back(Traits::to_char_type(c));
    return Traits::not_eof(c);
  }
};

template <class C>
KeptBuffer<C>& Kept() {
  // One buffer per character type, shared by every call, so memory grown in the first pass is
  // reused later and reallocation fades from the timing. Nothing guards it, so the benchmarks
  // using it must stay on one thread.
  static KeptBuffer<C> buffer;
  return buffer;
}

// Builds the set on the first call and returns the same one afterwards. Both WriteRows and
// RapidJSON_Utf8 read fields by index, so the AddField order, the setters here and both readers
// have to change together.
const quor::RecordSet& Rows() {
  static const quor::RecordSet rows = [] {
    auto format = std::make_shared<quor::RecordFormat>();
    format->AddField(L"id", FieldType::Int64, 0);
    format->AddField(L"count", FieldType::Int32, 0);
    format->AddField(L"ratio", FieldType::Double, 0);
    format->AddField(L"active", FieldType::Boolean, 0);
    format->AddField(L"code", FieldType::String, 0);
    format->AddField(L"name", FieldType::String, 0);
    format->AddField(L"changed", FieldType::DateTime, 0);
    format->AddField(L"key", FieldType::Uuid, 0);
    format->AddField(L"price", FieldType::Money, 0);
    format->AddField(L"note", FieldType::String, 0);
    quor::RecordSet set(format);
    // The fixed seed makes every run write the same values. A row takes 24 draws, 16 of them for
    // the uuid, so adding or moving a draw changes all values after it.
    std::mt19937_64 random(57);
    const quor::DateTime start(L"2024-03-05 07:08:09");
    const wchar_t* const names[] = {L"Иванов Пётр", L"Смирнова Анна", L"Кузнецов Илья",
                                    L"Попова Мария"};
    for (std::size_t i = 0; i < kRows; ++i) {
      quor::Record& row = set.AppendRow();
      // The cast keeps all 64 bits where long is that wide, so about half the ids are negative and
      // most have 18 or 19 digits.
      row.GetMutableField(0).SetInt64(static_cast<long>(random()));
      row.GetMutableField(1).SetInt32(static_cast<int>(random() % 100000));
      // Gives 0 to 999.999 with at most three decimals: a remainder of 123456 becomes 123.456.
      row.GetMutableField(2).SetDouble(static_cast<double>(random() % 1000000) / 1000);
      row.GetMutableField(3).SetBool(random() % 2);
      // The number is not padded, so texts run from "CODE-0" to "CODE-99999" and differ in length.
      row.GetMutableField(4).SetString(L"CODE-" + std::to_wstring(random() % 100000));
      row.GetMutableField(5).SetString(names[random() % 4]);
      row.GetMutableField(6).SetDateTime(
          start + quor::DateTimeDelta(0, static_cast<std::int64_t>(random() % 86400000000)));
      boost::uuids::uuid key;
      for (auto& b : key.data) b = static_cast<std::uint8_t>(random());
      row.GetMutableField(7).SetUuid(key);
      // Built from text, so the fraction is exact: a remainder of 4217 gives 4217.25.
      row.GetMutableField(8).SetDecimal(quor::Decimal(std::to_wstring(random() % 100000) + L".25"));
      // "note" stays NULL.
    }
    return set;
  }();
  return rows;
}

// Shared by the three JsonObjectWriter benchmarks through the interface, so they differ only in
// the writer and its sink. The sequence of values must match the loop in RapidJSON_Utf8, or the
// two sides no longer do the same work.
void WriteRows(quor::IObjectWriter& w) {
  w.BeginObject();
  w.BeginMember(L"d");
  w.BeginArray();
  for (const quor::Record& row : Rows()) {
    w.BeginArray();
    w.WriteInt64(row.GetField(0).GetInt64());
    w.WriteInt64(row.GetField(1).GetInt32());
    w.WriteDouble(row.GetField(2).GetDouble(), -1);
    w.WriteBool(row.GetField(3).GetBool());
    w.WriteString(row.GetField(4).GetString());
    w.WriteString(row.GetField(5).GetString());
    quor::WriteThroughCustomWriter(w, row.GetField(6).GetDateTime());
    quor::WriteThroughCustomWriter(w, row.GetField(7).GetUuid());
    w.WriteDecimal(row.GetField(8).GetDecimal());
    // The test is part of the measured field reads. It holds for every row, which gives each array
    // its tenth element.
    if (row.GetField(9).IsNull()) w.WriteNull();
    w.EndArray();
  }
  w.EndArray();
  w.EndMember(L"d");
  w.EndObject();
}

void JsonObjectWriter_Utf8(benchmark::State& state) {
  // Builds the set before the timed loop; otherwise the first iteration would pay for generating
  // 100,000 rows.
  Rows();
  KeptBuffer<char>& buffer = Kept<char>();
  std::ostream out(&buffer);
  for (auto _ : state) {
    // Empties the text but keeps its capacity. The writer is created anew in each pass, so its
    // construction is timed too.
    buffer.text.clear();
    quor::rpc::JsonObjectWriter writer(out, quor::Encoding::Utf8);
    writer.SetProtocolVersion(6);
    WriteRows(writer);
    benchmark::DoNotOptimize(buffer.text.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(JsonObjectWriter_Utf8)->Unit(benchmark::kMillisecond);

// The source encoding is UTF32<wchar_t>, which fits a four-byte wchar_t, and the target is UTF-8,
// so this side also transcodes each text while writing.
void RapidJSON_Utf8(benchmark::State& state) {
  Rows();
  using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF32<wchar_t>,
                                   rapidjson::UTF8<>>;
  // Static for the same reason as the kept buffers: Clear drops the content and leaves the memory
  // for the next pass.
  static rapidjson::StringBuffer text;
  for (auto _ : state) {
    text.Clear();
    Writer w(text);
    w.StartObject();
    w.Key(L"d");
    w.StartArray();
    for (const quor::Record& row : Rows()) {
      w.StartArray();
      w.Int64(row.GetField(0).GetInt64());
      w.Int64(row.GetField(1).GetInt32());
      w.Double(row.GetField(2).GetDouble());
      w.Bool(row.GetField(3).GetBool());
      const std::wstring code = row.GetField(4).GetString();
      w.String(code.data(), static_cast<unsigned>(code.size()));
      const std::wstring name = row.GetField(5).GetString();
      w.String(name.data(), static_cast<unsigned>(name.size()));
      wchar_t when[100];
      const quor::StringView when_text = row.GetField(6).GetDateTime().ToIsoStringZoned(when, 100);
      w.String(when_text.data(), static_cast<unsigned>(when_text.size()));
      // Exactly the 36 characters of a uuid's text, 32 hex digits and 4 hyphens, with no room for
      // a terminator; the length therefore comes from the returned view.
      wchar_t key[36];
      const quor::StringView key_text = quor::ToString(row.GetField(7).GetUuid(), key);
      w.String(key_text.data(), static_cast<unsigned>(key_text.size()));
      quor::StackString<64> price;
      quor::StlContainerAllocator<quor::StackString<64>> window(price, 0);
      const quor::StringView price_text = row.GetField(8).GetDecimal().ToString(window);
      // RawValue writes the text without quotes or escaping, so a price such as 4217.25 appears as
      // a JSON number.
      w.RawValue(price_text.data(), price_text.size(), rapidjson::kNumberType);
      if (row.GetField(9).IsNull()) w.Null();
      w.EndArray();
    }
    w.EndArray();
    w.EndObject();
    benchmark::DoNotOptimize(text.GetSize());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(RapidJSON_Utf8)->Unit(benchmark::kMillisecond);

// Same rows, but the characters stay wchar_t in the kept buffer, and no encoding is passed to the
// writer.
void JsonObjectWriter_WideStream(benchmark::State& state) {
  Rows();
  KeptBuffer<wchar_t>& buffer = Kept<wchar_t>();
  std::wostream out(&buffer);
  for (auto _ : state) {
    buffer.text.clear();
    quor::rpc::WideStreamJsonObjectWriter writer(out);
    writer.SetProtocolVersion(6);
    WriteRows(writer);
    benchmark::DoNotOptimize(buffer.text.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(JsonObjectWriter_WideStream)->Unit(benchmark::kMillisecond);

void JsonObjectWriter_TextBuffer(benchmark::State& state) {
  Rows();
  static std::wstring text;
  for (auto _ : state) {
    text.clear();
    // Made anew in each pass over the string just cleared, so the writer works straight on the
    // string with no stream between them.
    quor::StlContainerAllocator<std::wstring> window(text);
    quor::rpc::AllocatorJsonObjectWriter writer(window);
    writer.SetProtocolVersion(6);
    WriteRows(writer);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(JsonObjectWriter_TextBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
