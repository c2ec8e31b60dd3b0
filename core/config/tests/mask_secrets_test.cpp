// Secrets kept out of log lines: which names are secret, and what of a text is masked.
#include "core/config/mask_secrets.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/encoding.h"

namespace quor {
namespace {

TEST(MaskSecretsTest, SecretNamesInAnyLetterCase) {
  for (const wchar_t* name :
       {L"PASSWD", L"DB_PASS", L"proxy_password", L"MYSQL_PWD", L"ClientSecret", L"GITHUB_TOKEN",
        L"AWS_ACCESS_KEY_ID", L"ssh_key_path", L"GH_CREDENTIALS", L"HTTP_AUTH", L"XAUTHORITY",
        L"Cookie", L"SESSION_ID", L"ПАРОЛЬ_БД", L"пароль", L"pass_through_options"}) {
    EXPECT_TRUE(IsSecretName(name)) << ToUtf8(name);
  }
  for (const wchar_t* name : {L"", L"LANG", L"HOME", L"PATH", L"http_proxy", L"ALL_PROXY",
                              L"config_path", L"PAS", L"PW", L"kee"}) {
    EXPECT_FALSE(IsSecretName(name)) << ToUtf8(name);
  }
}

TEST(MaskSecretsTest, TextsKeepAllButTheirSecrets) {
  struct Case {
    const wchar_t* name;
    const wchar_t* text;
    const wchar_t* shown;
  };
  const Case cases[] = {
      // A secret name hides everything, an empty value too.
      {L"DB_PASS", L"hunter2", L"***"},
      {L"HTTP_AUTH", L"", L"***"},
      {L"LANG", L"ru_RU.UTF-8", L"ru_RU.UTF-8"},
      {L"", L"", L""},
      // URL credentials, with a scheme or without one.
      {L"http_proxy", L"http://user:pass@proxy.local:3128", L"http://***@proxy.local:3128"},
      {L"ALL_PROXY", L"u:pw@h:1", L"***@h:1"},
      {L"ALL_PROXY", L"socks5://a@b:c@d@host:1080", L"socks5://***@host:1080"},
      {L"opt", L"--proxy=u:pw@h", L"--proxy=***@h"},
      {L"", L"https://u:pw@h/c.json", L"https://***@h/c.json"},
      // An '@' after the host part is not a credential, nor one in a path.
      {L"REPO", L"https://host/path@v1?x=y@z", L"https://host/path@v1?x=y@z"},
      {L"dir", L"/home/u@example/x", L"/home/u@example/x"},
      {L"list", L"http://a:1@m1/x http://m2/ ftp://b:2@m3,c:3@m4;x",
       L"http://***@m1/x http://m2/ ftp://***@m3,***@m4;x"},
      {L"odd", L"://@", L"://***@"},
      // NAME=VALUE and "--NAME VALUE" with a secret name inside a text.
      {L"raw_arguments", L"--silent --proxy_password=p1 --lang ru",
       L"--silent --proxy_password=*** --lang ru"},
      {L"raw_arguments", L"--token p2 --lang ru", L"--token *** --lang ru"},
      {L"JAVA_OPTS", L"-Xmx1g -Ddb.password=p3", L"-Xmx1g -Ddb.password=***"},
      {L"url", L"https://h/a?token=p4", L"https://h/a?token=***"},
      {L"many", L"a=1,secret=p5;b=2", L"a=1,secret=***;b=2"},
      // Separators are kept as they are, line feeds included.
      {L"text", L"a\nb\t c", L"a\nb\t c"},
      {L"text", L"u:pw@h\nhttp://v:pw@i", L"***@h\nhttp://***@i"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskSecretText(c.name, c.text), c.shown) << ToUtf8(c.name) << " " << ToUtf8(c.text);
  }
}

TEST(MaskSecretsTest, EnvironmentEntriesShowNamesAlwaysAndSecretValuesNever) {
  struct Case {
    const wchar_t* entry;
    const wchar_t* shown;
  };
  const Case cases[] = {
      {L"LANG=ru_RU.UTF-8", L"LANG=ru_RU.UTF-8"},
      {L"HOME=/home/u", L"HOME=/home/u"},
      {L"EMPTY=", L"EMPTY="},
      {L"DB_PASSWORD=hunter2", L"DB_PASSWORD=***"},
      {L"github_token=ghp_abc", L"github_token=***"},
      {L"ClientSecret=s", L"ClientSecret=***"},
      {L"AWS_ACCESS_KEY_ID=AKIA", L"AWS_ACCESS_KEY_ID=***"},
      {L"ssh_key_path=/k", L"ssh_key_path=***"},
      {L"ПАРОЛЬ_БД=x", L"ПАРОЛЬ_БД=***"},
      // A secret value may hold '=' itself.
      {L"API_TOKEN=a=b=c", L"API_TOKEN=***"},
      {L"http_proxy=http://user:pass@proxy.local:3128", L"http_proxy=http://***@proxy.local:3128"},
      {L"HTTPS_PROXY=https://user@proxy.local/", L"HTTPS_PROXY=https://***@proxy.local/"},
      // The last '@' of the host part ends the credentials, which may contain '@' too.
      {L"ALL_PROXY=socks5://a@b:c@d@host:1080", L"ALL_PROXY=socks5://***@host:1080"},
      // An '@' after the host part is not a credential.
      {L"REPO=https://host/path@v1?x=y@z", L"REPO=https://host/path@v1?x=y@z"},
      {L"no_proxy=localhost,127.0.0.1", L"no_proxy=localhost,127.0.0.1"},
      {L"MIRRORS=http://a:1@m1/x http://m2/ ftp://b:2@m3",
       L"MIRRORS=http://***@m1/x http://m2/ ftp://***@m3"},
      {L"ODD=://@", L"ODD=://***@"},
      {L"NOEQUALS", L"NOEQUALS"},
      {L"PASSWD=x", L"PASSWD=***"},
      {L"DB_PASS=x", L"DB_PASS=***"},
      {L"MYSQL_PWD=x", L"MYSQL_PWD=***"},
      {L"GH_CREDENTIALS=x", L"GH_CREDENTIALS=***"},
      {L"HTTP_AUTH=x", L"HTTP_AUTH=***"},
      {L"ALL_PROXY=u:pw@h:1", L"ALL_PROXY=***@h:1"},
      // A value's bytes that are not UTF-8, as the environment holds them, show as U+FFFD.
      {L"HOME=/home/caf\xDCE9", L"HOME=/home/caf\uFFFD"},
      {L"PASSWORD=\xDCFF", L"PASSWORD=***"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskEnvironmentEntry(c.entry), c.shown) << c.entry;
}

}  // namespace
}  // namespace quor
