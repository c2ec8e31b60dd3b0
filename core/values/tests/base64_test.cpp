// The Base64 codec against the base64 and openssl tools on random bytes, and its exact errors.
#include "core/values/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "core/text/exception.h"
#include "core/text/internal_error_core.h"
#include "core/values/tests/test_support.h"

namespace quor {
namespace {

using testing::TempDir;

// These helpers convert character by character and keep the text intact for ASCII only, which is
// enough for the Base64 alphabet.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Strips the line feed the tools put after their last line.
std::string Chomp(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(Base64, AgreesWithBase64AndOpensslOnRandomBytes) {
  TempDir dir;
  // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 random(4648);
  // 54 bytes make 18 groups of 4 characters, exactly one line of 72, and 108 bytes make two. The
  // neighbours of these lengths test the break itself, and 0 to 3 test the padding.
  std::vector<std::size_t> lengths = {0, 1, 2, 3, 53, 54, 55, 56, 108, 109, 1000};
  // Few inputs: every one starts five tool processes.
  for (int i = 0; i < 4; ++i) lengths.push_back(random() % 700);
  for (const std::size_t length : lengths) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    dir.Write("in.bin", bytes);
    const std::wstring plain = Base64::Encode(bytes, false);
    const std::wstring wrapped = Base64::Encode(bytes, true);
    // The encoder puts no line feed after its last line, so one is added to give openssl a
    // finished line to read.
    dir.Write("ours.txt", Narrow(wrapped) + "\n");
    // The files are reused for each length. Going on after a failed command would compare against
    // what the previous length left behind.
    ASSERT_TRUE(testing::Run("cd " + dir.File("") + " && base64 -w 0 in.bin > plain.txt && " +
                             "base64 -w 72 in.bin > wrapped.txt && " +
                             "openssl base64 -in in.bin -out ossl.txt && " +
                             "openssl base64 -A -in in.bin -out ossl_line.txt && " +
                             "openssl base64 -d -in ours.txt -out back.bin"));
    // With -w 0 the tool writes no final line feed, so this file is compared as it is, while the
    // wrapped one needs Chomp.
    EXPECT_EQ(Narrow(plain), dir.Read("plain.txt")) << length;
    EXPECT_EQ(Narrow(wrapped), Chomp(dir.Read("wrapped.txt"))) << length;
    // The predicted size has to be exact, line feeds included, because callers of the block form
    // size their buffers before encoding.
    EXPECT_EQ(plain.size(), Base64::EncodedSize(length, false));
    EXPECT_EQ(wrapped.size(), Base64::EncodedSize(length, true));
    // openssl reads back what the encoder wrote with line breaks.
    EXPECT_EQ(dir.Read("back.bin"), bytes) << length;
    if (length == 0) continue;  // an empty text decodes to nothing through Decode's own rule
    // openssl writes 64-character lines: the decoder skips the line feeds.
    EXPECT_EQ(Base64::Decode(Wide(dir.Read("ossl.txt"))), bytes) << length;
    EXPECT_EQ(Base64::Decode(Wide(dir.Read("ossl_line.txt"))), bytes) << length;
  }
}

TEST(Base64, LineBreaksOnlyBetweenLines) {
  // 54 bytes fill one line of 72 characters, and nothing follows it, so there must be no break.
  const std::string bytes54(54, 'x');
  EXPECT_EQ(Base64::Encode(bytes54, true).size(), 72u);
  EXPECT_EQ(Base64::Encode(bytes54, true).find(L'\n'), std::wstring::npos);
  // The 55th byte opens a second line: 72 characters, one line feed and a padded group of 4 make
  // 77.
  const std::wstring text55 = Base64::Encode(std::string(55, 'x'), true);
  EXPECT_EQ(text55.size(), 77u);
  EXPECT_EQ(Base64::EncodedSize(55, true), 77u);
  EXPECT_EQ(text55[72], L'\n');
  EXPECT_EQ(text55.substr(73), L"eA==");
  char narrow[80];
  // The block form writes into the caller's buffer and returns the count, and the text below is
  // built from that count and not from a terminator.
  EXPECT_EQ(Base64::EncodeBlock(narrow, std::string(55, 'x').data(), 55, true), 77u);
  EXPECT_EQ(std::string(narrow, 77), Narrow(text55));
}

TEST(Base64, EncodesZeroBytesAndRejectsNullInput) {
  // With a length of 0 neither pointer is used, so both may be null. The cast picks the wide
  // overload.
  EXPECT_EQ(Base64::EncodeBlock(static_cast<wchar_t*>(nullptr), nullptr, 0, true), 0u);
  EXPECT_EQ(Base64::Encode(BinaryStringView(), false), L"");
  wchar_t out[8];
  try {
    // A null input with a length above 0 has to be refused before it is read.
    Base64::EncodeBlock(out, nullptr, 3, false);
    ADD_FAILURE();
  } catch (const Base64Exception& e) {
    EXPECT_EQ(e.Details(), L"Неправильные входные данные");
    EXPECT_EQ(e.Message(), kInternalErrorMessage);
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.TypeHierarchy().back(), &typeid(Base64Exception));
  }
  EXPECT_THROW(Base64::DecodeBlock(reinterpret_cast<char*>(out), nullptr), Base64Exception);
}

TEST(Base64, DecoderToleranceAndErrors) {
  // White space is skipped even inside a group: the four remaining characters YWJj give "abc".
  EXPECT_EQ(Base64::Decode(std::wstring(L"Y W\r\nJ\tj")), "abc");
  EXPECT_EQ(Base64::Decode(std::wstring(L"YQ==YWJj")), "aabc");  // concatenated padded groups
  EXPECT_EQ(Base64::Decode(std::wstring(L"")), "");
  try {
    // An empty text is accepted, but one of spaces alone is an error, and a plain Exception at
    // that. The handler for the derived type stands first because the base handler would catch
    // both.
    Base64::Decode(std::wstring(L"   "));
    ADD_FAILURE();
  } catch (const Base64Exception&) {
    ADD_FAILURE() << "wrong type";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"Ошибка конвертации Base64");
  }
  struct Case {
    std::wstring text;
    std::wstring details;
  };
  // The length rule leaves white space out, but the reported offsets count it: in "AA -A" the
  // minus is at 3, not 2. A character beyond ASCII gets its own message, apart from ASCII
  // characters outside the alphabet.
  const Case cases[] = {
      {L"YQ",
       L"Некорректный Base64: длина кодированной последовательности без учета пробельных "
       L"символов не является кратной четырем."},
      {L"\u00E9AAA",
       L"Некорректный Base64: переданный символ с кодом 233 и смещением от начала 0 не является "
       L"частью ASCII"},
      {L"AAAAA*AA",
       L"Некорректный Base64: переданный символ с кодом 42 и смещением от начала 5 не является "
       L"валидным символом для кодировки base64"},
      {L"AA -A",
       L"Некорректный Base64: переданный символ с кодом 45 и смещением от начала 3 не является "
       L"валидным символом для кодировки base64"},
  };
  for (const Case& c : cases) {
    try {
      Base64::Decode(c.text);
      ADD_FAILURE() << Narrow(c.text);
    } catch (const Base64Exception& e) {
      EXPECT_EQ(e.Details(), c.details);
    }
  }
}

TEST(Base64, DecodesIntoAStreamAndStopsAtAFailingOne) {
  std::ostringstream out;
  EXPECT_EQ(Base64::DecodeBlock(out, L"YWJjZA==", 8), 4u);
  EXPECT_EQ(out.str(), "abcd");
  std::ostringstream broken;
  // The stream is broken before the call, so the first write already fails and must end in an
  // exception, not in a returned count.
  broken.setstate(std::ios::badbit);
  try {
    Base64::DecodeBlock(broken, L"YWJj", 4);
    ADD_FAILURE();
  } catch (const Base64Exception& e) {
    EXPECT_EQ(e.Details(), L"Ошибка при попытке записи данных в поток");
  }
  // The bytes of a complete group stay written when a later group is short.
  std::ostringstream partial;
  EXPECT_THROW(Base64::DecodeBlock(partial, L"YWJjZA", 6), Base64Exception);
  // After an exception the stream may therefore hold part of the output, and a caller cannot treat
  // it as untouched.
  EXPECT_EQ(partial.str(), "abc");
}

TEST(Base64, TextInAnEncoding) {
  EXPECT_EQ(Base64::Encode(L"Да", Encoding::Utf8, false), L"0JTQsA==");
  EXPECT_EQ(Base64::Encode(L"Да€", Encoding::Windows1251, false),
            Base64::Encode(std::string("\xC4\xE0\x88"), false));
  // A character the encoding lacks is replaced with a question mark and does not raise an error.
  EXPECT_EQ(Base64::Encode(L"Ж", Encoding::Ascii, false), Base64::Encode(std::string("?"), false));
  EXPECT_EQ(Base64::DecodeText(L"0JTQsA==", Encoding::Utf8), L"Да");
  // The text decodes to the bytes FF 41. FF is never valid in UTF-8, so it becomes U+FFFD and
  // decoding goes on with the A.
  EXPECT_EQ(Base64::DecodeText(L"/0E=", Encoding::Utf8), L"\uFFFDA");
}

}  // namespace
}  // namespace quor
