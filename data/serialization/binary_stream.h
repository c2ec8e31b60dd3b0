// Binary input streams: the abstract byte source that response writers read bodies from, and its
// adaptor over a standard byte stream.
//   quor::bs::StdIStreamAdaptor in(std::make_shared<std::istringstream>(bytes));
//   char head[4];
//   in.Read(head, 4);                         // throws when fewer than 4 bytes arrive
//   std::size_t got = in.ReadSome(buffer, n);  // up to n bytes
#pragma once

#include <cstddef>
#include <istream>
#include <memory>

namespace quor::bs {

class AbstractIStream {
 public:
  virtual ~AbstractIStream() = default;
  // Exactly count bytes, or quor::Exception (code -1, the internal-error message).
  virtual void Read(char* buffer, std::size_t count) = 0;
  // Up to count bytes; returns how many arrived (0 at the end).
  virtual std::size_t ReadSome(char* buffer, std::size_t count) = 0;
  // Back to the first byte, also after the end was reached.
  virtual bool Rewind() = 0;
};

// Reads a standard stream that it shares with its creator.
class StdIStreamAdaptor : public AbstractIStream {
 public:
  explicit StdIStreamAdaptor(std::shared_ptr<std::istream> stream);

  void Read(char* buffer, std::size_t count) override;
  std::size_t ReadSome(char* buffer, std::size_t count) override;
  bool Rewind() override;

 private:
  std::shared_ptr<std::istream> stream_;
};

}  // namespace quor::bs
