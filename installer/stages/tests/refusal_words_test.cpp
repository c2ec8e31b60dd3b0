// The causes a refusal names, in the run's language: the SOCKS5 bridge's refusals read from the
// reply it logged and what it saw of a proxy that never refused, and the bounds an offline
// archive's entries are held to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/checked_file.h"
#include "core/zip/zip_reader.h"
#include "installer/stages/archive_entries.h"
#include "installer/stages/http_proxy_tunnel.h"
#include "installer/stages/tests/failure_language.h"

namespace quor::shared::setup::web::testing {
namespace {

using http::ErrorCode;
constexpr ErrorCode kRulesOnce = ErrorCode::kProxyRefused;      // the proxy's rules: asked once
constexpr ErrorCode kLoginOnce = ErrorCode::kProxyCredentials;  // the login: asked once
constexpr ErrorCode kAskedAgain = ErrorCode::kProxyConnection;  // may pass a moment later

struct WordsCase {
  std::string reason;  // the bridge's text after "SOCKS5: "
  ErrorCode code;
  std::wstring en;
  std::wstring ru;
};

// Each case's words in English and Russian, and whether it is asked again.
void ExpectWords(const WordsCase& c, const std::optional<http::TunnelFailure>& en,
                 const std::optional<http::TunnelFailure>& ru) {
  SCOPED_TRACE(c.reason);
  ASSERT_TRUE(en && ru);
  EXPECT_EQ(en->text, c.en);
  EXPECT_EQ(ru->text, c.ru);
  EXPECT_EQ(en->code, c.code);
  EXPECT_EQ(http::IsNonRetryable(static_cast<int>(en->code)), c.code != kAskedAgain);
}

// Every reply the bridge can log, and texts that only look like one, which keep their words.
TEST(RefusalWordsTest, TheBridgesRefusalReadsFromTheReplyItLogged) {
  const std::wstring refused = L"the SOCKS5 proxy refused the connection with reply ";
  const std::wstring refused_ru = L"SOCKS5-прокси отказал в соединении с ответом ";
  const std::wstring noLogin =
      L"the SOCKS5 proxy asks for a user name and password, and none is set";
  const std::wstring noLogin_ru =
      L"SOCKS5-прокси требует имя пользователя и пароль, а они не заданы";
  const auto connect = [](const char* second) {
    return std::string("SOCKS5 CONNECT failed. first_byte is 5, second_byte is ") + second;
  };
  std::vector<WordsCase> cases = {
      {connect("1"), kAskedAgain, refused + L"1: a general failure of the SOCKS server",
       refused_ru + L"1: общий сбой сервера"},
      {connect("2"), kRulesOnce, refused + L"2: its rules do not allow the connection",
       refused_ru + L"2: его правила не разрешают соединение"},
      {connect("3"), kAskedAgain, refused + L"3: the network is unreachable",
       refused_ru + L"3: сеть недоступна"},
      {connect("4"), kAskedAgain, refused + L"4: the host is unreachable",
       refused_ru + L"4: узел недоступен"},
      {connect("5"), kAskedAgain, refused + L"5: the host refused the connection",
       refused_ru + L"5: узел отклонил соединение"},
      {connect("6"), kAskedAgain, refused + L"6: the TTL expired",
       refused_ru + L"6: истекло время жизни пакета"},
      {connect("7"), kRulesOnce, refused + L"7: the command is not supported",
       refused_ru + L"7: команда не поддерживается"},
      {connect("8"), kRulesOnce, refused + L"8: the address type is not supported",
       refused_ru + L"8: тип адреса не поддерживается"},
      {connect("9"), kAskedAgain, refused + L"9", refused_ru + L"9"},
      {connect("255"), kAskedAgain, refused + L"255", refused_ru + L"255"},
      // Offered a user name and password, the proxy takes no method the bridge has.
      {"SOCKS5 handshake failed. first_byte is 5, second_byte is 255", kRulesOnce,
       L"the SOCKS5 proxy accepts none of the offered authentication methods",
       L"SOCKS5-прокси не принимает ни один из предложенных способов аутентификации"},
      {"SOCKS5 handshake failed. first_byte is 5, second_byte is 2", kLoginOnce, noLogin,
       noLogin_ru},
      // Offered no authentication, the proxy wants some: the login that is not set.
      {"SOCKS5 handshake failed without a login. first_byte is 5, second_byte is 255", kLoginOnce,
       noLogin, noLogin_ru},
      {"SOCKS5 handshake failed without a login. first_byte is 5, second_byte is 2", kLoginOnce,
       noLogin, noLogin_ru},
      {"SOCKS5 handshake failed. first_byte is 5, second_byte is 1", kAskedAgain,
       L"the SOCKS5 proxy chose authentication method 1, which was not offered",
       L"SOCKS5-прокси выбрал способ аутентификации 1, который не предлагался"},
      {"Authentication failed. first_byte is 1, second_byte is 1", kLoginOnce,
       L"the SOCKS5 proxy refused the user name or password",
       L"SOCKS5-прокси отклонил имя пользователя или пароль"},
      {"Authentication failed. first_byte is 1, second_byte is 255", kLoginOnce,
       L"the SOCKS5 proxy refused the user name or password",
       L"SOCKS5-прокси отклонил имя пользователя или пароль"},
      // The bridge's own refusal: the proxy was never asked.
      {"Failed to send authentication request: login or password longer than 255 bytes", kLoginOnce,
       L"the user name or password for the SOCKS5 proxy is longer than 255 bytes",
       L"имя пользователя или пароль для SOCKS5-прокси длиннее 255 байт"},
  };
  // Not a reply the bridge read: another version, a success, numbers out of a byte's range or
  // written otherwise, anything before or after the text, another text of the bridge's.
  const std::vector<std::string> unread = {
      "SOCKS5 CONNECT failed. first_byte is 4, second_byte is 5",
      "SOCKS5 CONNECT failed. first_byte is 5, second_byte is 0",
      "SOCKS5 CONNECT failed. first_byte is 5, second_byte is 256",
      "SOCKS5 CONNECT failed. first_byte is 5, second_byte is 05",
      "SOCKS5 CONNECT failed. first_byte is 5, second_byte is 1000",
      "SOCKS5 CONNECT failed. first_byte is 5, second_byte is -1",
      "SOCKS5 CONNECT failed. first_byte is 5, second_byte is ",
      "SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5 ",
      "SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5, third_byte is 1",
      "SOCKS5 CONNECT failed. first_byte is 5,second_byte is 5",
      " SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5",
      "socks5 connect failed. first_byte is 5, second_byte is 5",
      "SOCKS5 handshake failed. first_byte is 4, second_byte is 0",
      "SOCKS5 handshake failed. first_byte is 5, second_byte is 0",
      "SOCKS5 handshake failed without a login. first_byte is 5, second_byte is 1",
      "SOCKS5 handshake failed without a login. first_byte is 4, second_byte is 255",
      "SOCKS5 handshake failed.",
      "Authentication failed. first_byte is 5, second_byte is 0",
      "Authentication failed. first_byte is 1, second_byte is 0",
      "SOCKS5 CONNECT failed.",
      "SOCKS5 CONNECT failed. Unknown address type 9",
      "Failed to send SOCKS5 CONNECT request: Broken pipe",
      "",
  };
  // Named as the bridge gave it, a reason after a colon.
  for (const std::string& text : unread) {
    const std::wstring words = InSentence(std::wstring(text.begin(), text.end()));
    cases.push_back({text, kAskedAgain, L"the SOCKS5 proxy refused the connection: " + words,
                     L"SOCKS5-прокси отказал в соединении: " + words});
  }
  for (const WordsCase& c : cases) {
    const http::TunnelFailure en = http::SocksRefusal(c.reason);
    ScopedFailureLanguage russian(L"ru");
    ExpectWords(c, en, http::SocksRefusal(c.reason));
  }
}

// The lead of the bridge's reason phrase says what it saw: a proxy that never refused is never
// told as refusing, whatever the bridge logged after the lead; a refusal reads from its reply.
TEST(RefusalWordsTest, TheBridgesPhraseIsToldAsWhatItSaw) {
  const std::wstring reached = L"the SOCKS5 proxy could not be reached";
  const std::wstring reached_ru = L"SOCKS5-прокси недоступен";
  const std::wstring closed = L"the SOCKS5 proxy closed the connection during its handshake";
  const std::wstring closed_ru = L"SOCKS5-прокси закрыл соединение во время согласования";
  const std::wstring foreign = L"the proxy does not answer as a SOCKS5 proxy";
  const std::wstring foreign_ru = L"прокси отвечает не как SOCKS5-прокси";
  const std::wstring login =
      L"the SOCKS5 proxy's answer to the user name and password could not "
      L"be read";
  const std::wstring login_ru =
      L"ответ SOCKS5-прокси на имя пользователя и пароль не удалось "
      L"прочитать";
  const std::vector<WordsCase> cases = {
      {"SOCKS5 unreachable: Failed to connect to SOCKS5 server: Connection refused", kAskedAgain,
       reached, reached_ru},
      {"SOCKS5 unreachable: the SOCKS5 server's name was not looked up", kAskedAgain, reached,
       reached_ru},
      {"SOCKS5 unreachable: ", kAskedAgain, reached, reached_ru},
      // An address that names no server is no proxy out of reach: no attempt can mend it.
      {"SOCKS5 unusable: the SOCKS5 proxy URL is not usable", ErrorCode::kProxyUnusable,
       L"the SOCKS5 proxy's address cannot be used",
       L"адрес SOCKS5-прокси непригоден для использования"},
      {"SOCKS5 closed: SOCKS5 handshake failed.", kAskedAgain, closed, closed_ru},
      {"SOCKS5 closed: End of file", kAskedAgain, closed, closed_ru},
      {"SOCKS5 closed: Failed to send SOCKS5 CONNECT request: Broken pipe", kAskedAgain, closed,
       closed_ru},
      // The reply bytes after the lead are the proxy's, never a reply code to tell.
      {"SOCKS5 foreign: SOCKS5 handshake failed. first_byte is 72, second_byte is 84", kAskedAgain,
       foreign, foreign_ru},
      {"SOCKS5 foreign: SOCKS5 CONNECT failed. first_byte is 0, second_byte is 91", kAskedAgain,
       foreign, foreign_ru},
      {"SOCKS5 foreign: SOCKS5 CONNECT failed. Unknown address type 9", kAskedAgain, foreign,
       foreign_ru},
      // A SOCKS5 proxy answering the login in its own version: a SOCKS5 proxy still.
      {"SOCKS5 unreadable: Authentication failed. first_byte is 5, second_byte is 0", kAskedAgain,
       login + L": its version byte is 5, not 1", login_ru + L": его байт версии 5, а не 1"},
      {"SOCKS5 unreadable: Authentication failed. first_byte is 0, second_byte is 0", kAskedAgain,
       login + L": its version byte is 0, not 1", login_ru + L": его байт версии 0, а не 1"},
      {"SOCKS5 unreadable: Authentication failed.", kAskedAgain, login, login_ru},
      {"SOCKS5: SOCKS5 CONNECT failed. first_byte is 5, second_byte is 5", kAskedAgain,
       L"the SOCKS5 proxy refused the connection with reply 5: the host refused the connection",
       L"SOCKS5-прокси отказал в соединении с ответом 5: узел отклонил соединение"},
      {"SOCKS5: SOCKS5 CONNECT failed. first_byte is 5, second_byte is 2", kRulesOnce,
       L"the SOCKS5 proxy refused the connection with reply 2: its rules do not allow the "
       L"connection",
       L"SOCKS5-прокси отказал в соединении с ответом 2: его правила не разрешают соединение"},
      {"SOCKS5: Authentication failed. first_byte is 1, second_byte is 1", kLoginOnce,
       L"the SOCKS5 proxy refused the user name or password",
       L"SOCKS5-прокси отклонил имя пользователя или пароль"},
  };
  for (const WordsCase& c : cases) {
    const std::optional<http::TunnelFailure> en = http::BridgeFailure(c.reason);
    ScopedFailureLanguage russian(L"ru");
    ExpectWords(c, en, http::BridgeFailure(c.reason));
  }
  // No lead of the bridge's: the answer is only its status. A lead is matched whole, in its case.
  for (const char* phrase :
       {"Bad Gateway", "SOCKS5", "SOCKS5 closed:x", "socks5 closed: x", "SOCKS5 refused: x",
        " SOCKS5: x", "SOCKS5 Closed: x", "SOCKS5 unusable:x", "SOCKS5 Unreadable: x", ""}) {
    SCOPED_TRACE(phrase);
    EXPECT_EQ(http::BridgeFailure(phrase), std::nullopt);
  }
}

// Whatever else an HTTP proxy answers to CONNECT is its own refusal, named as the proxy's with its
// status and asked once; only its refusal of the login reads otherwise.
TEST(RefusalWordsTest, AnHttpProxysAnswerIsItsOwnRefusal) {
  struct Case {
    int status;
    bool sent;
    ErrorCode code;
    std::wstring en;
    std::wstring ru;
  };
  const std::vector<Case> cases = {
      {403, false, kRulesOnce, L"the HTTP proxy refused the tunnel: HTTP status 403",
       L"HTTP-прокси отказался создать туннель: HTTP-статус 403"},
      {502, true, kRulesOnce, L"the HTTP proxy refused the tunnel: HTTP status 502",
       L"HTTP-прокси отказался создать туннель: HTTP-статус 502"},
      {503, false, kRulesOnce, L"the HTTP proxy refused the tunnel: HTTP status 503",
       L"HTTP-прокси отказался создать туннель: HTTP-статус 503"},
      {302, false, kRulesOnce, L"the HTTP proxy refused the tunnel: HTTP status 302",
       L"HTTP-прокси отказался создать туннель: HTTP-статус 302"},
      {407, true, kLoginOnce, L"the HTTP proxy refused the user name or password",
       L"HTTP-прокси отклонил имя пользователя или пароль"},
      {401, false, kLoginOnce, L"the HTTP proxy asks for a user name and password, and none is set",
       L"HTTP-прокси требует имя пользователя и пароль, а они не заданы"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const http::TunnelFailure en = http::HttpProxyRefusal(c.status, c.sent);
    EXPECT_EQ(en.text, c.en);
    EXPECT_EQ(en.code, c.code);
    EXPECT_TRUE(http::IsNonRetryable(static_cast<int>(en.code)));
    ScopedFailureLanguage russian(L"ru");
    EXPECT_EQ(http::HttpProxyRefusal(c.status, c.sent).text, c.ru);
  }
}

// A text it cannot read comes over a socket: what is not printable ASCII is shown as '?', and no
// more than 200 bytes of it.
TEST(RefusalWordsTest, AnUnreadTextIsShownPrintableAndBounded) {
  EXPECT_EQ(http::SocksRefusal("bad\x01\xff end").text,
            L"the SOCKS5 proxy refused the connection: bad?? end");
  EXPECT_EQ(http::SocksRefusal(std::string(300, 'x')).text,
            L"the SOCKS5 proxy refused the connection: " + std::wstring(200, L'x'));
}

// The bounds of an archive's entries, as each language words them.
TEST(RefusalWordsTest, AnArchivesEntriesAreRefusedInTheRunsLanguage) {
  const auto entry = [](const wchar_t* name, std::uint64_t size) {
    UnZipEntry e;
    e.name = name;
    e.size = size;
    return e;
  };
  ArchiveBounds bounds;
  bounds.document_limit = 16u << 20;
  bounds.room = 1000;
  bounds.folder = L"/home/u/.tmp/offline_archive";
  bounds.max_entries = 2;
  struct Case {
    std::vector<UnZipEntry> entries;
    std::wstring en;
    std::wstring ru;
  };
  const Case cases[] = {
      {{entry(L"a", 1), entry(L"b", 1), entry(L"c", 1)},
       L"it holds 3 entries, more than 2",
       L"записей в нём 3, больше 2"},
      {{entry(L"rules/upd-A.json", (16u << 20) + 1)},
       L"its entry rules/upd-A.json of 16777217 bytes is larger than 16 MiB",
       L"его запись rules/upd-A.json в 16777217 байт больше 16 МиБ"},
      {{entry(L"a", 600), entry(L"b", 401)},
       L"its files take 1001 bytes unpacked, more than the 1000 bytes the folder "
       L"/home/u/.tmp/offline_archive can take while 64 MiB stay free",
       L"его файлы после распаковки занимают 1001 байт, больше 1000 байт, которые может принять "
       L"папка /home/u/.tmp/offline_archive, пока 64 МиБ остаются свободными"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.en);
    EXPECT_EQ(ArchiveEntriesRefusal(c.entries, bounds), c.en);
    ScopedFailureLanguage russian(L"ru");
    EXPECT_EQ(ArchiveEntriesRefusal(c.entries, bounds), c.ru);
  }
}

// What the checked file says of an archive that is no regular file or changed while it was read.
TEST(RefusalWordsTest, AFileThatChangedOrIsNoRegularFileIsNamedInTheRunsLanguage) {
  char folder[] = "/tmp/refusal-words-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/a.zip";
  const std::string fifo = std::string(folder) + "/fifo.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(file) << "abc";
  {
    ScopedFailureLanguage russian(L"ru");
    EXPECT_EQ(OpenForReading(fifo).reason, L"не обычный файл (именованный канал)");
    EXPECT_EQ(OpenForReading(folder).reason, L"не обычный файл (папка)");
    EXPECT_EQ(OpenForReading(file, LastLink::Follow, WantedKind::Folder).reason,
              L"не папка (обычный файл)");
    CheckedInputStream grown(file);
    std::ofstream(file, std::ios::app) << "de";
    EXPECT_EQ(grown.Changed(), L"он вырос во время чтения (с 3 до 5 байт)");
    CheckedInputStream shrunk(file);
    std::ofstream(file, std::ios::trunc) << "a";
    EXPECT_EQ(shrunk.Changed(), L"он уменьшился во время чтения (с 5 до 1 байт)");
  }
  EXPECT_EQ(OpenForReading(fifo).reason, L"not a regular file (a FIFO)");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
