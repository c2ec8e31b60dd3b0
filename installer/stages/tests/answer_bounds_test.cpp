// Every byte of an answer that is not body is bounded, no TLS handshake or trickle holds a run, and
// a missing length falls back to the configured size: misbehaving_server.py sends each fault on
// 127.0.0.1 and the real client downloads through it, in this process, whose peak memory is
// watched case by case.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "installer/stages/tests/misbehaving_server.h"
#include "installer/stages/tests/peak_memory.h"
#include "installer/stages/tests/stages_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

struct BoundCase {
  std::string name;
  std::string faults;  // for "/pkg.sh", or a whole fault file when it starts with '{'
  std::function<void(http::Timeouts&)> limits;
  std::size_t attempts;
  std::wstring cause;
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }


void ShortSpeedTime(http::Timeouts& timeouts) {
  timeouts.speed_time = std::chrono::seconds(1);
}
void ShortHandshake(http::Timeouts& timeouts) {
  timeouts.tls_handshake = std::chrono::seconds(1);
}
void AsShipped(http::Timeouts&) {}

const std::wstring kHeadTooLarge =
    L"The answer has more than 256 header lines or 65536 bytes of headers";

std::vector<BoundCase> BoundCases() {
  return {
      {"long_status_line", R"({"status_line": 200000})", AsShipped, 1,
       L"the server's status line is longer than 8 KiB"},
      {"endless_status_line", R"({"endless_status": true})", AsShipped, 1,
       L"the server's status line is longer than 8 KiB"},
      {"continue_then_endless_headers",
       R"({"endless_headers": true, "before": "HTTP/1.1 100 Continue\r\n\r\n"})", AsShipped, 1,
       kHeadTooLarge},
      {"cr_cr_lf_then_endless_headers", R"({"endless_headers": true, "after_status": "\r\r\n"})",
       AsShipped, 1, L"a line of the answer has a CR that does not end it"},
      // A bare LF ends a line as CR LF does, so the count goes on after it.
      {"bare_lf_then_endless_headers", R"({"endless_headers": true, "after_status": "X: a\n"})",
       AsShipped, 1, kHeadTooLarge},
      {"endless_chunk_size_line", R"({"endless_chunk_line": true})", AsShipped, 1,
       L"a chunk-size line of the answer is longer than 8 KiB"},
      {"endless_trailer", R"({"endless_trailer": true})", AsShipped, 1,
       L"the answer's trailers have more than 256 lines or 65536 bytes, or a line longer than 8 "
       L"KiB"},
      {"header_line_of_9_KiB", R"({"long_header": 9216})", AsShipped, 1,
       L"a header line of the answer is longer than 8 KiB"},
      // Retryable: every attempt meets the same server.
      {"handshake_trickled", R"({"HANDSHAKE": {"trickle": 0.2}})", ShortHandshake, 3,
       L"Connection timed out: the TLS handshake did not finish in 1 s"},
      {"package_at_40_bytes_a_second", R"({"trickle": 0.025})", ShortSpeedTime, 3,
       L"Read timeout: fewer than 1,024 bytes a second for 1 s"},
  };
}

class AnswerBoundsTest : public StagesTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(AnswerBoundsTest, EndsWithItsTrueCauseWithinItsLimitsAndBoundedMemory) {
  const BoundCase& c = GetParam();
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  server.Publish("/pkg.sh", std::string(4000, 'p'));
  server.SetFaults(c.faults.rfind("{\"HANDSHAKE\"", 0) == 0 ? c.faults
                                                           : R"({"/pkg.sh": )" + c.faults + "}");
  c.limits(manager.timeouts);
  const PeakMemory memory;
  ASSERT_TRUE(memory.Reset());
  EXPECT_FALSE(Download(server.Base(), "/pkg.sh", Dest("pkg.sh"), 0));
  EXPECT_LT(memory.GrowthKb(), kGrowthLimitKb);
  EXPECT_EQ(Attempts(), c.attempts) << Dump();
  // Each attempt's record names the address and the cause.
  EXPECT_EQ(Log().Count(L"Error downloading " + Wide(server.Base()) + L"/pkg.sh: msg: " + c.cause),
            c.attempts)
      << Dump();
  EXPECT_EQ(Log().Count(L"Non-retryable: " + c.cause), c.attempts == 1 ? 1u : 0u) << Dump();
  EXPECT_FALSE(Exists(Dest("pkg.sh")));
}

INSTANTIATE_TEST_SUITE_P(Faults, AnswerBoundsTest, ::testing::ValuesIn(BoundCases()),
                         [](const auto& info) { return info.param.name; });

// Only time spent waiting for the socket counts into the low-speed window: a slow disk on our side
// (a content callback that takes longer than the window) is not taken for a slow server.
TEST_F(StagesTest, TimeSpentOnOurSideIsNotTheServersSilence) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  const std::string bytes = MakeBytes(400000, 5);
  server.Publish("/pkg.sh", bytes);
  http::ClientOptions options;
  options.base = server.Base();
  options.timeouts = manager.timeouts;
  options.timeouts.speed_time = std::chrono::milliseconds(300);
  std::string received;
  int calls = 0;
  http::Request request{.path = "/pkg.sh"};
  request.on_content = [&](const char* data, std::size_t size) {
    // The first piece is written to a "disk" slower than the whole window.
    if (calls++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(900));
    received.append(data, size);
    return true;
  };
  const http::Result result = http::Client(options).Send(request);
  ASSERT_TRUE(result.response) << http::ErrorText(result) << Dump();
  EXPECT_EQ(result.response->status, 200);
  EXPECT_EQ(received, bytes);
  EXPECT_GT(calls, 1);
}

class MissingLengthTest : public StagesTest {};

// A HEAD without Content-Length announces nothing, which is no failure: the chunked GET is then
// bounded by four times the configured size.
TEST_F(MissingLengthTest, AHeadWithoutLengthLeavesTheBoundToTheConfiguredSize) {
  MisbehavingServer server;
  ASSERT_TRUE(server.Started());
  const std::string bytes = MakeBytes(300000, 7);
  server.Publish("/pkg.sh", bytes);
  server.SetFaults(R"({"/pkg.sh": {"head_without_length": true}})");
  EXPECT_EQ(manager.ContentLength(Wide(server.Base()), L"/pkg.sh"),
            DownloadManager::kNoAnnouncedLength);
  EXPECT_EQ(Log().Count(L"ERROR <DownloadManager::ContentLength>"), 0u) << Dump();
  ASSERT_TRUE(Download(server.Base(), "/pkg.sh", Dest("pkg.sh"), 0, 100000)) << Dump();
  EXPECT_EQ(ReadFile(Dest("pkg.sh")), bytes);
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
