// What the update client and its whole-path fuzz target share over cpp-httplib: the library's
// stream over a reader of ours, and the settings every request of the client runs with. Included by
// http_client.cpp and that fuzz target only, so the library's header stays out of the rest.
#pragma once

#include <httplib.h>

#include <string>
#include <utility>

#include "installer/stages/http_stream.h"

namespace quor::shared::setup::web::http {

static_assert(CPPHTTPLIB_HEADER_MAX_LENGTH == kLibraryHeaderLineBytes,
              "the header lines handed to the library are bounded by its own bound");

// The library's stream, every call handed to `Reader` (BoundedReader on a connection): the
// library reads only what our reader of answers judged and handed on.
template <class Reader>
class ReaderStream final : public httplib::Stream {
 public:
  template <class... Args>
  explicit ReaderStream(Args&&... args) : reader_(std::forward<Args>(args)...) {}

  bool is_readable() const override { return reader_.IsReadable(); }
  bool is_writable() const override { return reader_.IsWritable(); }
  ssize_t read(char* ptr, size_t size) override { return reader_.Read(ptr, size); }
  ssize_t write(const char* ptr, size_t size) override { return reader_.Write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return reader_.Socket(); }

  Reader& Get() { return reader_; }

 private:
  Reader reader_;
};

// One request a connection, our own redirect loop, and the stored bytes as the server sent them.
inline void SetOneRequestOnly(httplib::ClientImpl& client) {
  client.set_follow_location(false);
  client.set_keep_alive(false);
  client.set_decompress(false);
}

}  // namespace quor::shared::setup::web::http
