#include "data/serialization/binary_stream.h"

#include <string>
#include <utility>

#include "core/text/exception.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"

namespace quor::bs {

StdIStreamAdaptor::StdIStreamAdaptor(std::shared_ptr<std::istream> stream)
    : stream_(std::move(stream)) {}

void StdIStreamAdaptor::Read(char* buffer, std::size_t count) {
  stream_->read(buffer, static_cast<std::streamsize>(count));
  const bool failed = stream_->bad() || (stream_->fail() && !stream_->eof());
  if (failed || static_cast<std::size_t>(stream_->gcount()) != count) {
    // Not logged: a short body is the caller's to report.
    throw Exception(-1, L"Unable to read " + std::to_wstring(count) + L" bytes from std stream",
                    lang::Translate(StringView(kInternalErrorMessage)));
  }
}

std::size_t StdIStreamAdaptor::ReadSome(char* buffer, std::size_t count) {
  // readsome() answers 0 for a stream that has nothing buffered yet; read() waits for the bytes.
  stream_->read(buffer, static_cast<std::streamsize>(count));
  return static_cast<std::size_t>(stream_->gcount());
}

bool StdIStreamAdaptor::Rewind() {
  stream_->clear();
  stream_->seekg(0, std::ios::beg);
  return true;
}

}  // namespace quor::bs
