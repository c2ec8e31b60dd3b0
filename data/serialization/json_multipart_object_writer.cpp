// The multipart writer: parts kept while the JSON is written, then written after it.
#include "data/serialization/json_multipart_object_writer.h"

#include <istream>
#include <ostream>

namespace quor::rpc {

namespace {

// Copies the source from its beginning to the output. A source that stops before its end, or
// an output that does not take every byte, is a failed write; an empty source is none.
void CopyFromStart(std::istream& source, std::ostream& out) {
  // An earlier read to the end leaves the fail bit set, which would block the seek; clearing it
  // lets the same source be copied again.
  source.clear();
  source.seekg(0);
  char chunk[16 * 1024];
  while (source.good()) {
    source.read(chunk, sizeof chunk);
    // The last read usually comes up short and sets the end and fail bits, yet its bytes still
    // count. For 20000 bytes the loop writes 16384, then 3616, and then stops.
    const std::streamsize got = source.gcount();
    if (got == 0) break;
    out.write(chunk, got);
    if (out.fail()) ThrowStreamWriteError();
  }
  // Leaving the loop without reaching the end means that the seek or a read failed.
  if (!source.eof()) ThrowStreamWriteError();
}

void WriteText(StreamWithEncoding& sink, StringView text) { sink.Write(text.data(), text.size()); }

}  // namespace

template <class Sink>
class BasicJsonMultipartObjectWriter<Sink>::StreamPart : public IPart {
 public:
  // A source that stops before its end raises rather than leave a part cut short.
  StreamPart(std::wstring name, std::istream& source) : name_(std::move(name)) {
    // Copied at once, so the caller's stream is not needed after WriteBinary returns.
    CopyFromStart(source, data_);
  }
  const std::wstring& GetName() const override { return name_; }
  void WriteTo(Sink& sink) override { CopyFromStart(data_, sink.stream); }

 private:
  std::wstring name_;
  std::stringstream data_;
};

template <class Sink>
class BasicJsonMultipartObjectWriter<Sink>::FilePart : public IPart {
 public:
  FilePart(std::wstring name, const RpcFile& file) : name_(std::move(name)), file_(file) {}
  const std::wstring& GetName() const override { return name_; }
  void WriteTo(Sink& sink) override {
    // A file without a stream still gets its part headers, with an empty body.
    if (file_.Stream()) CopyFromStart(*file_.Stream(), sink.stream);
  }

 private:
  std::wstring name_;
  RpcFile file_;
};

template <class Sink>
std::wstring BasicJsonMultipartObjectWriter<Sink>::NextPartName() const {
  // Counts the parts already kept, so it must be called before the new part is added: the first
  // name is "1".
  return std::to_wstring(parts_.size() + 1);
}

template <class Sink>
void BasicJsonMultipartObjectWriter<Sink>::WriteReference(const std::wstring& name) {
  this->BeginObject();
  this->BeginMember(L"href");
  this->WriteString(name);
  this->EndMember(L"href");
  this->EndObject();
}

template <class Sink>
void BasicJsonMultipartObjectWriter<Sink>::WriteBinary(std::istream& data) {
  std::wstring name = NextPartName();
  // The part is stored before any JSON is written; if copying the source raises, neither the JSON
  // nor parts_ has changed.
  parts_.push_back(std::make_shared<StreamPart>(name, data));
  WriteReference(name);
}

template <class Sink>
void BasicJsonMultipartObjectWriter<Sink>::WriteFile(const RpcFile& file) {
  std::wstring name = NextPartName();
  // Nothing is read from the file yet, so its stream has to stay readable until WriteParts.
  parts_.push_back(std::make_shared<FilePart>(name, file));
  auto member = [this](const wchar_t* member_name, const std::wstring& value) {
    this->BeginMember(member_name);
    this->WriteString(value);
    this->EndMember(member_name);
  };
  this->BeginObject();
  if (!file.Name().empty()) member(L"ИмяФайла", file.Name());
  if (!file.Id().empty()) member(L"Ид", file.Id());
  this->BeginMember(L"Данные");
  WriteReference(name);
  this->EndMember(L"Данные");
  this->EndObject();
}

// The boundary is kept and stays in force until SetBoundary replaces it.
template <class Sink>
void BasicJsonMultipartObjectWriter<Sink>::Reset() {
  BasicJsonObjectWriter<Sink>::Reset();
  parts_.clear();
}

// Call it after the JSON is complete and the boundary is set, as the output goes directly after
// what the sink already holds. Delimiters and headers pass through the sink's Write, while part
// bytes bypass it and go to the raw stream. With no parts, only the closing delimiter is written.
template <class Sink>
void BasicJsonMultipartObjectWriter<Sink>::WriteParts() {
  Sink& sink = this->sink();
  for (const std::shared_ptr<IPart>& part : parts_) {
    // The leading CRLF belongs to the delimiter, not to the content before it, so part bytes need
    // no line end of their own.
    WriteText(sink, L"\r\n--");
    WriteText(sink, boundary_);
    WriteText(sink, L"\r\n");
    WriteText(sink, L"Content-Disposition: form-data;name=");
    WriteText(sink, part->GetName());
    WriteText(sink, L"\r\n");
    WriteText(sink, L"Content-Type: application/octet-stream");
    // The empty line ends the headers; everything up to the next delimiter is content.
    WriteText(sink, L"\r\n\r\n");
    part->WriteTo(sink);
  }
  WriteText(sink, L"\r\n--");
  WriteText(sink, boundary_);
  WriteText(sink, L"--");
}

// Matches the extern template declaration in the header; the part classes are defined only here,
// so the members that create them have to be instantiated here.
template class BasicJsonMultipartObjectWriter<StreamWithEncoding>;

}  // namespace quor::rpc
