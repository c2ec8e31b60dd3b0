// The update client's own reasons read in the run's language: every text of its error table, a
// short body's, and every refusal of the strict answer reader, the server's and the proxy's. The
// English words stay as they were.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/runtime/http_answer_bounds.h"
#include "core/text/encoding.h"
#include "core/text/translate.h"
#include "installer/stages/http_client.h"
#include "installer/startup/locale_setup.h"

namespace quor::shared::setup::web::http {
namespace {

// A refusal of the answer reader: the bytes that bring it and the fault they must bring.
struct WordsFramingCase {
  const char* name;
  std::string answer;
  HttpAnswerFault fault;
};

// The head is complete and names the chunked coding, so the reader meets `rest` as chunk framing:
// "zz" is then a chunk size, not a header line.
std::string WordsChunked(const std::string& rest) {
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + rest;
}

// A count of zero or less gives an empty text.
std::string WordsRepeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Where a case tests a line's length, the line is built from the reader's own limit, so it stays
// too long when that limit changes.
std::vector<WordsFramingCase> WordsFramingCases() {
  // Ten bytes past the limit, so the line is refused on its length and not on an edge.
  const std::string longLine(kMaxHttpLineBytes + 10, 'a');
  // One whole and valid chunk of one byte whose size line carries 8000 bytes of extension. Nine of
  // them bring 72000 bytes of extensions, and as each chunk ends properly, their sum is the only
  // thing to refuse.
  const std::string extension = "1;" + std::string(8000, 'e') + "\r\na\r\n";
  // Each answer is right up to the one fault it is named for, since a second fault could be met
  // first and hide it. The head and trailer cases use 300 lines of 6 bytes, 1800 bytes in all, so
  // the total is refused while no single line is long.
  return {
      {"status line too long", longLine + "\r\n", HttpAnswerFault::kStatusLineTooLong},
      {"status code out of range", "HTTP/1.1 600 Big\r\n", HttpAnswerFault::kBadStatusLine},
      {"no version", "HTTX/1.1 200 OK\r\n", HttpAnswerFault::kBadStatusLine},
      {"version 2", "HTTP/2.0 200 OK\r\n", HttpAnswerFault::kBadStatusLine},
      {"two spaces", "HTTP/1.1  200 OK\r\n", HttpAnswerFault::kBadStatusLine},
      {"two-digit code", "HTTP/1.1 20 OK\r\n", HttpAnswerFault::kBadStatusLine},
      {"control byte in reason", "HTTP/1.1 200 O\x01K\r\n", HttpAnswerFault::kBadStatusLine},
      {"header line too long", "HTTP/1.1 200 OK\r\nX: " + longLine + "\r\n",
       HttpAnswerFault::kHeaderLineTooLong},
      {"head too large", "HTTP/1.1 200 OK\r\n" + WordsRepeated("A: b\r\n", 300),
       HttpAnswerFault::kHeadTooLarge},
      {"chunk line too long", WordsChunked(std::string(kMaxHttpLineBytes + 10, '0') + "\r\n"),
       HttpAnswerFault::kChunkLineTooLong},
      {"trailers too large", WordsChunked("0\r\n" + WordsRepeated("T: x\r\n", 300)),
       HttpAnswerFault::kTrailersTooLarge},
      {"bare CR", "HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n", HttpAnswerFault::kBareCarriageReturn},
      {"no name and value", "HTTP/1.1 200 OK\r\nnocolon\r\n\r\n", HttpAnswerFault::kBadHeaderLine},
      {"Content-Length not digits", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n",
       HttpAnswerFault::kBadContentLength},
      {"two Content-Lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\n",
       HttpAnswerFault::kContentLengthsDiffer},
      {"unsupported coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
       HttpAnswerFault::kUnsupportedCoding},
      {"bad chunk size", WordsChunked("zz\r\n"), HttpAnswerFault::kBadChunkSize},
      {"chunk data not ended", WordsChunked("1\r\naXX"), HttpAnswerFault::kChunkDataNotEnded},
      {"chunk extensions too large", WordsChunked(WordsRepeated(extension, 9)),
       HttpAnswerFault::kChunkExtensionsTooLarge},
      {"unasked upgrade", "HTTP/1.1 101 Switching Protocols\r\n\r\n",
       HttpAnswerFault::kUnaskedUpgrade},
      {"coding in HTTP/1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       HttpAnswerFault::kCodingInHttp10},
      {"empty coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n\r\n", HttpAnswerFault::kEmptyCoding},
  };
}

// A reason as the run words it, and the same reason's English.
struct WordsCase {
  std::string name;
  // Called anew after each change of language. A stored text would stay in the language it was
  // made in.
  std::function<std::wstring()> words;
  std::wstring english;
};

// Must run before the test leaves English, and itself sets it, because the expected English of the
// error codes is read from the same function as the translated words.
std::vector<WordsCase> WordsCases() {
  std::vector<WordsCase> cases;
  std::vector<int> codes;
  for (int code = 0; code <= static_cast<int>(ErrorCode::kHttpParsing); ++code) codes.push_back(code);
  for (int code = 100; code <= 104; ++code) codes.push_back(code);
  // A number outside both ranges above, so the text for a code without an entry has to be
  // translated too.
  codes.push_back(999);
  for (const int code : codes) {
    SetLang(L"en");
    cases.push_back({"code " + std::to_string(code), [code] { return ErrorCodeText(code); },
                     ErrorCodeText(code)});
  }
  Result cut;
  // With an expected length the text reads "10 of 20 bytes"; the next case passes none, and only
  // the received count remains.
  cases.push_back({"short body of a length", [cut] { return ShortBodyText(cut, 10, 20, false); },
                   L"Connection closed by server before the answer's end: 10 of 20 bytes received"});
  cases.push_back({"short body", [cut] { return ShortBodyText(cut, 10, std::nullopt, false); },
                   L"Connection closed by server before the answer's end: 10 bytes received"});
  for (const WordsFramingCase& c : WordsFramingCases()) {
    // Each refusal is worded twice, since the proxy's answer has sentences of its own.
    for (const bool proxy : {false, true}) {
      const HttpAnswerSpeaker speaker =
          proxy ? HttpAnswerSpeaker{"proxy", "the proxy's answer"} : HttpAnswerSpeaker{};
      HttpAnswerBounds::Rules rules;
      // The chunk and trailer faults come after the head, so the reader has to go on into the body
      // to meet them.
      rules.follow_body = true;
      // Shared because the closure below outlives this round and asks the same reader for its
      // words once per language.
      auto bounds = std::make_shared<HttpAnswerBounds>(rules);
      bounds->Take(c.answer.data(), c.answer.size());
      EXPECT_EQ(bounds->Fault(), c.fault) << c.name;
      // The English comes from FaultText and the run's words from FaultWords; the test's English
      // pass holds the two equal. The text is widened byte by byte below, which is right only
      // while it is ASCII.
      const std::string english = bounds->FaultText(speaker);
      cases.push_back({std::string(c.name) + (proxy ? " (proxy)" : ""),
                       [bounds, speaker] { return bounds->FaultWords(speaker); },
                       std::wstring(english.begin(), english.end())});
    }
  }
  return cases;
}

// What is left of a reason without its values and the names it keeps in every language.
std::wstring WordsWithoutNames(const std::wstring& text) {
  // Quoted values go first, then the names. Matching respects case, so "HTTP" and "http" are both
  // listed, and the first literal ends in "|" to join the second. A name added here may stay
  // untranslated in every reason, so a plain English word must not be added.
  static const std::wregex kNames(
      LR"("[^"]*"|HTTP/[0-9.x]+|HTTP|TLS|SSL|IP|URI|CR|Content-Length|Transfer-Encoding|)"
      LR"(Switching Protocols|multipart|http|close_notify|HEAD)");
  return std::regex_replace(text, kNames, L"");
}

class HttpWordsTest : public ::testing::Test {
 protected:
  // Language and translator are shared by the whole process, so they are set once for the suite
  // and put back after it.
  static void SetUpTestSuite() { InitLocale(L"", L"ru"); }
  static void TearDownTestSuite() {
    SetLang(L"en");
    lang::SetTranslator(nullptr);
  }
};

TEST_F(HttpWordsTest, EveryReasonOfTheClientReadsInTheRunsLanguage) {
  const std::vector<WordsCase> cases = WordsCases();
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before ended in Kazakh, so this also shows that switching back restores the
    // English.
    SetLang(L"en");
    EXPECT_EQ(c.words(), c.english);
    for (const wchar_t* language : {L"ru", L"kk"}) {
      SetLang(language);
      const std::wstring words = c.words();
      // A missing translation falls out here, as its words equal the English; a half-translated
      // one is caught by the search below. That search needs two Latin letters in a row, so a lone
      // letter in a value passes.
      EXPECT_NE(words, c.english) << quor::ToUtf8(words);
      // No English word is left: what is Latin is a value or a name.
      EXPECT_FALSE(std::regex_search(WordsWithoutNames(words), std::wregex(L"[A-Za-z]{2,}")))
          << quor::ToUtf8(words);
    }
  }
}

TEST_F(HttpWordsTest, AShortBodyAndARefusalReadWithTheirValues) {
  SetLang(L"ru");
  EXPECT_EQ(ShortBodyText(Result{}, 10, 20, false),
            L"Сервер закрыл соединение до конца ответа: 10 из 20 байт получено");
  EXPECT_EQ(ErrorCodeText(static_cast<int>(ErrorCode::kConnectionClosed)),
            L"Сервер закрыл соединение");
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\n";
  // The default rules are enough, because the two lengths differ within the head.
  HttpAnswerBounds bounds(HttpAnswerBounds::Rules{});
  bounds.Take(answer.data(), answer.size());
  EXPECT_EQ(bounds.FaultWords({}), L"в ответе два разных значения Content-Length (3 и 5)");
  // The speaker chooses a whole Russian sentence: "the proxy's answer" is not pasted into it.
  EXPECT_EQ(bounds.FaultWords({"proxy", "the proxy's answer"}),
            L"в ответе прокси два разных значения Content-Length (3 и 5)");
  // The reader that found the fault is asked again without new bytes, so the words must be made at
  // the call and not when the fault was found.
  SetLang(L"kk");
  EXPECT_EQ(bounds.FaultWords({}), L"жауапта екі түрлі Content-Length мәні бар (3 және 5)");
  SetLang(L"en");
  EXPECT_EQ(bounds.FaultWords({}), L"the answer has two different Content-Length values (3 and 5)");
}

}  // namespace
}  // namespace quor::shared::setup::web::http
