// The memory buffer: realloc-grown heap storage that moves once into an unlinked, memory-mapped
// temporary file, and the decoding assignments that fill it through an output window.
#include "core/runtime/memory_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <boost/iostreams/device/mapped_file.hpp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runtime/detail/memory_buffer_window.h"
#include "core/runtime/filesystem.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/hex.h"
#include "core/text/internal_error.h"
#include "core/text/uuid.h"

namespace quor {
namespace {

constexpr int kTempFileErrorCode = 34;

std::wstring WhatText(const std::exception& e) {
  return FromUtf8(BinaryStringView(e.what()));
}

// <temporary directory>/<32 hexadecimal digits of a new time-ordered UUID>
std::string SpillFilePath() {
  std::string directory = boost::filesystem::path(filesystem::GetTempDirectory()).string();
  const boost::uuids::uuid id = GenerateUuid();
  const std::string name = LowerHex(id.data, sizeof id.data);
  if (directory.empty() || directory.back() != '/') directory.push_back('/');
  return directory + name;
}

template <StringView (*Decode)(Allocator<wchar_t>&, const char*, std::size_t)>
int Assign(std::unique_ptr<MemoryBuffer>& buffer, const char* data, std::size_t length) {
  if (length == 0) {
    buffer->Resize(sizeof(wchar_t));
    reinterpret_cast<wchar_t*>(buffer->Data())[0] = L'\0';
    return 0;
  }
  detail::MemoryBufferWindow window(buffer);
  const std::size_t written = Decode(window, data, length).size();
  // The window has left room for the NUL; read the data again, it may have moved.
  reinterpret_cast<wchar_t*>(buffer->Data())[window.start + written] = L'\0';
  return 0;
}

}  // namespace

MemoryBuffer::MemoryBuffer() = default;

MemoryBuffer::~MemoryBuffer() {
  std::free(heap_);
  if (mapping_) {
    try {
      mapping_->close();
    } catch (...) {
    }
  }
}

std::unique_ptr<MemoryBuffer> MemoryBuffer::Create() {
  return std::unique_ptr<MemoryBuffer>(new MemoryBuffer());
}

void MemoryBuffer::Destroy(std::unique_ptr<MemoryBuffer>& buffer) noexcept { buffer.reset(); }

char* MemoryBuffer::Data() const noexcept {
  if (mapping_) return mapping_->is_open() ? mapping_->data() : nullptr;
  return heap_;
}

void MemoryBuffer::Resize(std::uint64_t size) {
  if (mapping_) {
    try {
      mapping_->resize(static_cast<boost::iostreams::stream_offset>(size));
    } catch (const std::exception& e) {
      ThrowInternalError(L"Исключение при изменении размера MemoryBuffer: " + WhatText(e));
    } catch (...) {
      ThrowInternalError(L"Исключение при изменении размера MemoryBuffer");
    }
    size_ = size;
    return;
  }
  if (size > kHeapLimit) {
    MoveToFile(size);
    return;
  }
  if (size == 0) {
    // realloc(p, 0) frees p and may answer null, which would read as a failure and leave the
    // buffer pointing at freed memory.
    std::free(heap_);
    heap_ = nullptr;
    size_ = 0;
    return;
  }
  void* grown = std::realloc(heap_, size);
  if (!grown)
    ThrowInternalError(L"Не удалось выделить буфер памяти размером \"" + std::to_wstring(size) +
                       L"\" байт");
  heap_ = static_cast<char*>(grown);
  size_ = size;
}

void MemoryBuffer::MoveToFile(std::uint64_t size) {
  // A new name of random hex in the temporary folder, created here and only written and read back.
  const std::string path = SpillFilePath();
  boost::iostreams::mapped_file_params params(path);
  params.flags = boost::iostreams::mapped_file::readwrite;
  params.new_file_size = static_cast<boost::iostreams::stream_offset>(size);

  // The mapping becomes the buffer's only once it holds the data, so a failure leaves the heap
  // buffer exactly as it was.
  auto mapping = std::make_unique<boost::iostreams::mapped_file>();
  try {
    mapping->open(params);
  } catch (const std::exception& e) {
    ::unlink(path.c_str());
    ThrowInternalError(L"Исключение при создании MemoryBuffer: " + WhatText(e));
  } catch (...) {
    ::unlink(path.c_str());
    ThrowInternalError(L"Исключение при создании MemoryBuffer");
  }
  if (!mapping->is_open()) {
    ::unlink(path.c_str());
    std::wstring details =
        L"Не удалось создать временный файл \"" + FromUtf8(BinaryStringView(path)) + L"\"";
    LogError(details);
    throw Exception(kTempFileErrorCode, std::move(details));
  }
  // Nothing is left behind once the descriptor and the mapping are gone.
  ::unlink(path.c_str());
  if (heap_ && size_ != 0) std::memcpy(mapping->data(), heap_, std::min(size_, size));
  std::free(heap_);
  heap_ = nullptr;
  mapping_ = std::move(mapping);
  size_ = size;
}

int MemoryBuffer::AssignConverted(std::unique_ptr<MemoryBuffer>& buffer, const char* data,
                                  std::size_t length) {
  return Assign<&StringEncoder::DecodeUtf8>(buffer, data, length);
}

int MemoryBuffer::AssignConverted2(std::unique_ptr<MemoryBuffer>& buffer, const char* data,
                                   std::size_t length) {
  return Assign<&StringEncoder::DecodeCp1251>(buffer, data, length);
}

namespace detail {

wchar_t* MemoryBufferWindow::Resize(std::size_t n) {
  const std::uint64_t need = 4 * (static_cast<std::uint64_t>(n) + 1);
  MemoryBuffer& buffer = **buffer_;
  if (buffer.Size() < need) buffer.Resize(need);
  return reinterpret_cast<wchar_t*>((*buffer_)->Data());
}

}  // namespace detail
}  // namespace quor
