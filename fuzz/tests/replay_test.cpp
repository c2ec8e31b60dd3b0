// Replays every fuzz target's seed corpus and regression inputs through its entry function, so
// that the ordinary build checks what the fuzzer once found and what it starts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/replay_targets.h"

namespace quor::fuzz {

// A failing case shows the target's name.
void PrintTo(const ReplayTarget& target, std::ostream* out) { *out << target.name; }

namespace {

std::vector<std::filesystem::path> InputsOf(const std::string& kind, const std::string& target) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder = std::filesystem::path(QUOR_FUZZ_FOLDER) / kind / target;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<ReplayTarget> {};

TEST_P(FuzzReplay, EveryTargetHasASeedCorpus) {
  EXPECT_FALSE(InputsOf("corpus", GetParam().name).empty())
      << "fuzz/corpus/" << GetParam().name << " holds no seed";
}

// An input that crashes, leaks or trips a check ends the process; one that returns is a pass.
TEST_P(FuzzReplay, SeedsAndRegressionsAreHandled) {
  for (const char* kind : {"corpus", "regressions"}) {
    for (const auto& path : InputsOf(kind, GetParam().name)) {
      SCOPED_TRACE(path.string());
      const std::string bytes = ReadAll(path);
      EXPECT_EQ(GetParam().test_one_input(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size()),
                0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(ReplayTargets()),
                         [](const ::testing::TestParamInfo<ReplayTarget>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quor::fuzz
