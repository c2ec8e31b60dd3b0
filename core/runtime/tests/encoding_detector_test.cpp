// Tests of the encoding detector: the heuristic's decisions on Russian names produced by iconv,
// the hint, the provider hook and decoding in the detected encoding.
#include "core/runtime/encoding_detector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/text/encoding.h"
#include "core/text/exception.h"

namespace quor {
namespace {

// The UTF-8 text converted by iconv into the named charset.
std::string Iconv(const std::string& utf8, const char* charset) {
  char path[] = "/tmp/encoding_detector_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  std::fwrite(utf8.data(), 1, utf8.size(), f);
  std::fclose(f);
  const std::string command = std::string("iconv -f UTF-8 -t ") + charset + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  std::remove(path);
  return out;
}

TEST(EncodingDetectorTest, AsciiTextsAreAsciiWhateverTheHint) {
  EXPECT_EQ(DetectEncoding(""), Encoding::Ascii);
  EXPECT_EQ(DetectEncoding("readme.txt"), Encoding::Ascii);
  EXPECT_EQ(DetectEncoding("readme.txt", Encoding::Cp866), Encoding::Ascii);
  EXPECT_EQ(DetectEncoding("dir/sub dir/a-b_c.TXT", Encoding::Utf8), Encoding::Ascii);
}

// Russian file names as real archives carry them; each must be recognised in both 8-bit
// encodings and decode back to the same wide text.
TEST(EncodingDetectorTest, RussianNamesFromIconvAreRecognisedAndDecoded) {
  const char* const names[] = {
      "Документы/Отчёт за январь.txt",
      "ПРИВЕТ",
      "привет мир",
      "Новая папка/фото.jpg",
      "Установка программы.pdf",
      "Съешь же ещё этих мягких французских булок",
      "ЯНВАРЬ №5",
  };
  struct Charset {
    const char* name;
    Encoding::Type type;
  };
  const Charset charsets[] = {{"CP1251", Encoding::Windows1251}, {"CP866", Encoding::Cp866}};
  for (const char* utf8 : names) {
    const std::wstring expected = FromUtf8(BinaryStringView(utf8));
    for (const Charset& charset : charsets) {
      SCOPED_TRACE(std::string(utf8) + " in " + charset.name);
      const std::string bytes = Iconv(utf8, charset.name);
      EXPECT_EQ(DetectEncoding(bytes), charset.type);
      EXPECT_EQ(DecodeWithDetectedEncoding(bytes), expected);
    }
  }
}

// UTF-8 wins only on the letters whose two-byte forms are unlikely 8-bit text (capitals, ё, я,
// №); mostly lowercase UTF-8 names go to Windows-1251 by their lead bytes (archives mark such
// names with the UTF-8 flag or the Unicode Path field instead).
TEST(EncodingDetectorTest, Utf8NeedsCapitalLetters) {
  struct Case {
    const char* utf8;
    Encoding::Type expected;
  };
  const Case cases[] = {
      {"ПРИВЕТ", Encoding::Utf8},
      {"ЯНВАРЬ №5", Encoding::Utf8},
      {"ДОКУМЕНТЫ/ОТЧЁТ.TXT", Encoding::Utf8},
      {"привет мир", Encoding::Windows1251},
      {"Новая папка/фото.jpg", Encoding::Windows1251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(DetectEncoding(c.utf8), c.expected);
  }
  EXPECT_EQ(DecodeWithDetectedEncoding("ДОКУМЕНТЫ/ОТЧЁТ.TXT"), L"ДОКУМЕНТЫ/ОТЧЁТ.TXT");
}

TEST(EncodingDetectorTest, ScoresDecideTheBorderCases) {
  // "ДОМ" in Windows-1251: all bytes 0xC0..0xDF count for Windows-1251 only.
  EXPECT_EQ(DetectEncoding("\xC4\xCE\xCC"), Encoding::Windows1251);
  // "дом" in CP866: D 300,000 against W 0.
  EXPECT_EQ(DetectEncoding("\xA4\xAE\xAC"), Encoding::Cp866);
  // "ДОМ" in UTF-8: U 600,000 beats W and D of 300,000 each.
  EXPECT_EQ(DetectEncoding("\xD0\x94\xD0\x9E\xD0\x9C"), Encoding::Utf8);
  // "дом" in UTF-8 shows no capital letters: the lead bytes make it Windows-1251.
  EXPECT_EQ(DetectEncoding("\xD0\xB4\xD0\xBE\xD0\xBC"), Encoding::Windows1251);
  // 0xA8 counts 100,000 for both 8-bit encodings: the tie goes to Windows-1251 unless a hint
  // breaks it.
  EXPECT_EQ(DetectEncoding("\xA8"), Encoding::Windows1251);
  EXPECT_EQ(DetectEncoding("\xA8", Encoding::Cp866), Encoding::Cp866);
  EXPECT_EQ(DetectEncoding("\xA8", Encoding::Windows1251), Encoding::Windows1251);
  // A UTF-8 hint is not enough against a clear byte verdict.
  EXPECT_EQ(DetectEncoding("\xA4\xAE\xAC", Encoding::Utf8), Encoding::Cp866);
}

TEST(EncodingDetectorTest, DecodingFailsOnBytesInvalidInTheChosenEncoding) {
  EXPECT_EQ(DecodeWithDetectedEncoding(""), L"");
  // "Д" and a cut second letter: the hint makes UTF-8 win, and the broken tail then throws.
  EXPECT_EQ(DetectEncoding("\xD0\x94\xD0", Encoding::Utf8), Encoding::Utf8);
  EXPECT_THROW(DecodeWithDetectedEncoding("\xD0\x94\xD0", Encoding::Utf8), EncodeException);
}

// A provider that declines: the hint is returned as it is.
class DecliningProvider : public EncodingDetectorProvider {
 public:
  OptionalEncoding TryDetect(bool& handled, BinaryStringView, const OptionalEncoding&) override {
    handled = false;
    return std::nullopt;
  }
};

// A provider that answers every non-ASCII text with KOI8-R.
class Koi8Provider : public EncodingDetectorProvider {
 public:
  OptionalEncoding TryDetect(bool&, BinaryStringView, const OptionalEncoding&) override {
    return Encoding::Koi8R;
  }
};

TEST(EncodingDetectorTest, RegisteredProviderHookComesFirst) {
  {
    Factory::TemplateItem<EncodingDetectorProvider, Koi8Provider> item;
    EXPECT_EQ(DetectEncoding("plain"), Encoding::Ascii);  // the ASCII pass runs before the hook
    EXPECT_EQ(DecodeWithDetectedEncoding(Iconv("Дом", "KOI8-R")), L"Дом");
  }
  {
    Factory::TemplateItem<EncodingDetectorProvider, DecliningProvider> item;
    EXPECT_EQ(DetectEncoding("\xC4\xCE\xCC", Encoding::Cp866), Encoding::Cp866);
    EXPECT_EQ(DetectEncoding("\xC4\xCE\xCC"), std::nullopt);
    try {
      DecodeWithDetectedEncoding("\xC4\xCE\xCC");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), L"Не удалось определить кодировку");
      EXPECT_EQ(e.ErrorCode(), -1);
    }
  }
  // Back to the default heuristic once the registrations are gone.
  EXPECT_EQ(DetectEncoding("\xC4\xCE\xCC"), Encoding::Windows1251);
}

}  // namespace
}  // namespace quor
