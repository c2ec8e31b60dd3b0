// The embedded resource pack against the files its list names: every name resolves to exactly
// the bytes of its file, with the signature of its kind; unknown names throw, or find nothing.
#include "core/locale/resource_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/text/encoding.h"

namespace {

// Checks the embedded pack against a manifest and the files it lists, both read from disk at run
// time. Small helpers parse the manifest, load raw files, widen names for the pack's look-ups and
// decode big-endian integers. The tests then compare contents, picture headers and font
// signatures, and probe repeated, misspelled and concurrent look-ups. They share no mutable state,
// so their order does not matter, but QUOR_RESOURCES_DIR must point at the resource folder when
// they run.
struct ManifestLine {
  std::string name;
  std::string file;
};

// Fields are split on whitespace, so neither a name nor a path may contain a space. A manifest
// that cannot be opened gives an empty list, which the count check in the first test turns into a
// failure.
std::vector<ManifestLine> ReadManifest() {
  std::ifstream in(std::string(QUOR_RESOURCES_DIR) + "/resource_pack.txt");
  std::vector<ManifestLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ManifestLine entry;
    fields >> entry.name >> entry.file;
    lines.push_back(entry);
  }
  return lines;
}

// Binary mode keeps line-ending bytes untouched on platforms that translate text. A missing file
// gives an empty string, so the caller has to rule that out.
std::string ReadFile(const std::string& relative) {
  std::ifstream in(std::string(QUOR_RESOURCES_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::wstring Wide(const std::string& text) { return quor::FromUtf8(quor::BinaryStringView(text)); }

// Each byte is widened before its shift, since a promoted int could overflow at the top byte. For
// example, 00 00 01 7C gives 0x17C, which is 380.
std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

TEST(ResourcePackTest, EveryListedNameHoldsItsFilesBytes) {
  const std::vector<ManifestLine> manifest = ReadManifest();
  // An exact count keeps the loop from passing on a short or empty list, so adding a resource
  // means changing this number too.
  ASSERT_EQ(manifest.size(), 25u);
  for (const ManifestLine& entry : manifest) {
    SCOPED_TRACE(entry.name);
    const std::string expected = ReadFile(entry.file);
    ASSERT_FALSE(expected.empty());
    const bin_res_pack::Bytes bytes = bin_res_pack::GetBytes(Wide(entry.name));
    // Must stop the test on a mismatch, because the comparison below reads expected.size() bytes
    // from both sides.
    ASSERT_EQ(bytes.size, expected.size());
    EXPECT_EQ(std::memcmp(bytes.data, expected.data(), expected.size()), 0);
    // The look-up that never throws serves the same bytes.
    const std::optional<bin_res_pack::Bytes> found = bin_res_pack::FindBytes(Wide(entry.name));
    ASSERT_TRUE(found.has_value());
    // Compares addresses, not contents: both look-ups must hand out the same storage.
    EXPECT_EQ(found->data, bytes.data);
    EXPECT_EQ(found->size, bytes.size);
    const std::string_view head(reinterpret_cast<const char*>(bytes.data), 8);
    if (entry.name.ends_with(".png")) {
      EXPECT_EQ(head, std::string_view("\x89PNG\r\n\x1a\n", 8));
    } else {
      // The explicit length matters: the signature starts with a zero byte, so a view measured up
      // to the terminator would be empty.
      EXPECT_TRUE(head.substr(0, 4) == std::string_view("\0\1\0\0", 4) ||
                  head.substr(0, 4) == "OTTO");
    }
  }
}

TEST(ResourcePackTest, PicturesHaveTheirSizesAndHiresDoublesThem) {
  const struct {
    const wchar_t* name;
    std::uint32_t side;
  } pictures[] = {
      {L"CommonResources/task_management.png", 190},
      {L"CommonResources/task_management_hires.png", 380},
      {L"CommonResources/lost_in_space-new-bird.png", 200},
      {L"CommonResources/lost_in_space-new-bird_hires.png", 400},
      {L"CommonResources/notification_2.png", 200},
      {L"CommonResources/notification_2_hires.png", 400},
      {L"CommonResources/end.png", 190},
      {L"CommonResources/end_hires.png", 380},
  };
  for (const auto& p : pictures) {
    const bin_res_pack::Bytes bytes = bin_res_pack::GetBytes(p.name);
    // A PNG signature takes 8 bytes and the whole IHDR chunk 25, so 33 bytes cover every offset
    // read below.
    ASSERT_GE(bytes.size, 33u);
    // The chunk type follows the 8-byte signature and a 4-byte length, hence offset 12; width and
    // height come next, at 16 and 20.
    EXPECT_EQ(std::memcmp(bytes.data + 12, "IHDR", 4), 0);
    EXPECT_EQ(BigEndian32(bytes.data + 16), p.side) << p.name;
    EXPECT_EQ(BigEndian32(bytes.data + 20), p.side) << p.name;
    EXPECT_EQ(bytes.data[24], 8) << p.name;  // bits per channel
    EXPECT_EQ(bytes.data[25], 6) << p.name;  // RGBA
  }
}

TEST(ResourcePackTest, FontKindsFollowTheirNames) {
  for (const wchar_t* name : {L"AppcoreBasicFonts/MaisonNeue-Book.otf",
                              L"AppcoreBasicFonts/MaisonNeueExtended-Demi.otf"}) {
    EXPECT_EQ(std::memcmp(bin_res_pack::GetBytes(name).data, "OTTO", 4), 0) << name;
  }
  for (const wchar_t* name :
       {L"AppcoreBasicFonts/MaisonNeueMonoDigits-Book.ttf", L"AppcoreBasicFonts/quor-icons.ttf",
        L"AppcoreBasicFonts/svgfont.ttf"}) {
    EXPECT_EQ(std::memcmp(bin_res_pack::GetBytes(name).data, "\0\1\0\0", 4), 0) << name;
  }
}

TEST(ResourcePackTest, RepeatedCallsGiveTheSameSpan) {
  const auto a = bin_res_pack::GetBytes(L"InterFonts/Inter-Regular.ttf");
  const auto b = bin_res_pack::GetBytes(L"InterFonts/Inter-Regular.ttf");
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.size, b.size);
}

TEST(ResourcePackTest, NamesMustMatchExactly) {
  // Each name misses in its own way: empty, leading slash, letter case, backslash, trailing space,
  // wrong extension, no extension. A look-up that normalised names would fail here.
  for (const wchar_t* name :
       {L"", L"/InterFonts/Inter-Regular.ttf", L"interfonts/inter-regular.ttf",
        L"InterFonts\\Inter-Regular.ttf", L"InterFonts/Inter-Regular.ttf ",
        L"InterFonts/Inter-Regular.otf", L"CommonResources/end"}) {
    try {
      bin_res_pack::GetBytes(name);
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "[bin_res_pack::GetBytes] There is no such resource");
    }
    EXPECT_FALSE(bin_res_pack::FindBytes(name).has_value()) << name;
  }
}

TEST(ResourcePackTest, ConcurrentLookupsAgree) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and nothing reallocates
  // under them.
  std::vector<bin_res_pack::Bytes> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&seen, i] { seen[i] = bin_res_pack::GetBytes(L"CommonResources/end.png"); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& s : seen) {
    EXPECT_EQ(s.data, seen[0].data);
    EXPECT_EQ(s.size, seen[0].size);
  }
}

}  // namespace
