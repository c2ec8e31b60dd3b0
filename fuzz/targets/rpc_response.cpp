// Answers of remote calls as the call path hands them to their readers: JSON-RPC (plain or
// multipart), SOAP envelopes and raw files, with the answer's status and headers.
// Input: one byte choosing the reader (low two bits) and the status (next bit: 500, else 200),
// then "Name: value" header lines up to an empty line, then the body.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/text/encoding.h"
#include "fuzz/fuzz_support.h"
#include "rpc/client/response_reader.h"

namespace quor::fuzz::rpc_response {

namespace {

std::unique_ptr<rpc::AbstractResponseReader> MakeReader(unsigned kind) {
  switch (kind % 3) {
    case 0:
      return std::make_unique<rpc::JsonResponseReader>();
    case 1:
      return std::make_unique<rpc::SoapResponseReader>();
    default:
      return std::make_unique<rpc::FileResponseReader>();
  }
}

}  // namespace

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned choice = data[0];
  std::string_view rest = Bytes(data + 1, size - 1);
  std::string_view head;
  if (const std::size_t end = rest.find("\n\n"); end != std::string_view::npos) {
    head = rest.substr(0, end);
    rest.remove_prefix(end + 2);
  }
  const auto reader = MakeReader(choice & 3);
  reader->SetStatus((choice & 4) ? HttpStatus::kInternalServerError : HttpStatus::kOk);
  try {
    while (!head.empty()) {
      const std::size_t end = head.find('\n');
      const std::string_view line = head.substr(0, end);
      head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      const auto decode = [](std::string_view bytes) {
        return DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                              detail::BaseReplacePolicy<wchar_t>(L'\uFFFD'));
      };
      reader->ResponseHeaders().Add(decode(line.substr(0, colon)), decode(value));
    }
    reader->SetBody(std::string(rest));
    reader->Read();
    if (IObjectReader* result = reader->ResultReader()) Walk(*result);
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace quor::fuzz::rpc_response
