#include "websocket/proxy/processor.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "websocket/config.h"

namespace websocketpp::proxy {
namespace {

using PlainProcessor = processor<quor::websocket::PlainConfig::transport_config>;

// The library's parser casts the status code into its status enumeration, whose values end at 511
// (undefined behaviour for a number beyond), so the processor refuses any code other than three
// digits from 100 to 511 as an invalid response before the parser sees it; a good code is read as
// before.
TEST(ProxyProcessor, RefusesAStatusCodeTheParserCannotHold) {
  const struct {
    std::string head;
    bool valid;
    int status;
  } cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", true, 200},
      {"HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n", true, 502},
      {"HTTP/1.1 4072\r Proxy\r\n\r\n", false, 0},
      {"HTTP/1.1 4072 Too long\r\n\r\n", false, 0},
      {"HTTP/1.1 99999999999 Huge\r\n\r\n", false, 0},
      {"HTTP/1.1 -20 Negative\r\n\r\n", false, 0},
      {"HTTP/1.1 20 Short\r\n\r\n", false, 0},
      {"HTTP/1.1 2x0 Letters\r\n\r\n", false, 0},
      {"HTTP/1.1 +20 Signed\r\n\r\n", false, 0},
      {"HTTP/1.1 511 Network Authentication Required\r\n\r\n", true, 511},
      {"HTTP/1.1 512 Beyond\r\n\r\n", false, 0},
      {"HTTP/1.1 905 Beyond\r\n\r\n", false, 0},
      {"HTTP/1.1 099 Below\r\n\r\n", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    PlainProcessor processor("http://proxy.test:3128");
    processor.proxy_init("example.test:443");
    processor.build_request();
    std::istringstream input(c.head);
    boost::system::error_code ec;
    processor.process_response(input, ec);
    if (c.valid) {
      EXPECT_NE(ec, error::make_error_code(error::invalid_response));
    } else if (c.head.find("\r ") != std::string::npos) {
      // A CR inside the line is refused as such.
      EXPECT_EQ(ec, quor::websocket::transport::make_head_error(
                        quor::HttpAnswerFault::kBareCarriageReturn, true));
    } else {
      EXPECT_EQ(ec, error::make_error_code(error::invalid_response));
    }
    EXPECT_EQ(processor.last_status(), c.status);
  }
}

// The proxy's answer has at most 256 header lines besides its status line, as the server's answer
// to the opening handshake.
TEST(ProxyProcessor, RefusesAHeadOfMoreThan256Lines) {
  const auto head = [](int lines) {
    std::string text = "HTTP/1.1 200 Connection established\r\n";
    for (int i = 0; i < lines; ++i) text += "X-Pad-" + std::to_string(i) + ": p\r\n";
    return text + "\r\n";
  };
  for (const int lines : {256, 257}) {
    SCOPED_TRACE(lines);
    PlainProcessor processor("http://proxy.test:3128");
    processor.proxy_init("example.test:443");
    processor.build_request();
    std::istringstream input(head(lines));
    boost::system::error_code ec;
    processor.process_response(input, ec);
    if (lines <= 256) {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(processor.last_status(), 200);
    } else {
      EXPECT_EQ(ec.message(), "The proxy's answer has more than 256 header lines or 65536 bytes of headers");
    }
  }
}

}  // namespace
}  // namespace websocketpp::proxy
