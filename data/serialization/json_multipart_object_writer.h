// JSON for remote calls sent as a multipart body: binary values and files become parts after
// the JSON, and the JSON holds {"href": part name} in their place. Parts are numbered from 1.
//   JsonMultipartObjectWriter writer(out, Encoding::Utf8);
//   writer.WriteBinary(bytes);                 // JSON: {"href":"1"}
//   ... the owner closes its JSON part ...
//   writer.SetBoundary(boundary);  writer.WriteParts();
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/values/rpc_file.h"
#include "data/serialization/json_object_writer.h"

namespace quor::rpc {

template <class Sink>
class BasicJsonMultipartObjectWriter : public BasicJsonObjectWriter<Sink> {
 public:
  // One part of the body after the JSON.
  class IPart {
   public:
    virtual ~IPart() = default;
    virtual const std::wstring& GetName() const = 0;
    // The part's bytes, unconverted, to the sink's stream. A stream that does not take them all
    // raises std::runtime_error "Ошибка при записи потока".
    virtual void WriteTo(Sink& sink) = 0;
  };
  // A binary value, copied when it was written.
  class StreamPart;
  // A file, whose content stream is shared and read when the parts are written.
  class FilePart;

  using BasicJsonObjectWriter<Sink>::BasicJsonObjectWriter;

  // Keeps the file as a part and writes {"ИмяФайла", "Ид", "Данные": {"href": name}}, the
  // name and identifier only when not empty.
  void WriteFile(const RpcFile& file) override;
  // Copies the stream's bytes from its beginning into a part and writes {"href": name}.
  void WriteBinary(std::istream& data) override;
  // The JSON writer's Reset, then the parts are dropped (numbering starts again at 1).
  void Reset() override;

  void SetBoundary(std::wstring&& boundary) { boundary_ = std::move(boundary); }
  // Every part with its headers, then the closing delimiter, straight to the sink's stream:
  //   CRLF "--" boundary CRLF "Content-Disposition: form-data;name=" name CRLF
  //   "Content-Type: application/octet-stream" CRLF CRLF bytes ... CRLF "--" boundary "--"
  void WriteParts();

  const std::vector<std::shared_ptr<IPart>>& Parts() const noexcept { return parts_; }

 private:
  std::wstring NextPartName() const;
  void WriteReference(const std::wstring& name);

  std::wstring boundary_;
  std::vector<std::shared_ptr<IPart>> parts_;
};

extern template class BasicJsonMultipartObjectWriter<StreamWithEncoding>;

class JsonMultipartObjectWriter : public StreamWithEncoding,
                                  public BasicJsonMultipartObjectWriter<StreamWithEncoding> {
 public:
  JsonMultipartObjectWriter(std::ostream& stream, Encoding::Type encoding) noexcept
      : StreamWithEncoding(stream, encoding),
        BasicJsonMultipartObjectWriter<StreamWithEncoding>(
            static_cast<StreamWithEncoding&>(*this)) {}
};

}  // namespace quor::rpc
