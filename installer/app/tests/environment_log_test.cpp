// The environment as the start-up log shows it: names always, secret values never.
#include "installer/app/environment_log.h"

#include <gtest/gtest.h>

namespace web {
namespace {

TEST(EnvironmentLogTest, SecretValuesAreMaskedAndTheRestKept) {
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
  };
  for (const Case& c : cases) EXPECT_EQ(MaskEnvironmentEntry(c.entry), c.shown) << c.entry;
}

TEST(EnvironmentLogTest, TheListIsBracketedAndCommaSeparated) {
  EXPECT_EQ(DescribeEnvironment({}), L"[]");
  EXPECT_EQ(DescribeEnvironment({L"A=1"}), L"[ A=1 ]");
  EXPECT_EQ(DescribeEnvironment({L"A=1", L"MY_TOKEN=t", L"B=http://u:p@h"}),
            L"[ A=1, MY_TOKEN=***, B=http://***@h ]");
}

}  // namespace
}  // namespace web
