// Password masking: members named password at any depth, quoted values after the word in texts.
#include "core/values/mask_passwords.h"

#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "gtest/gtest.h"

namespace {

using quor::AnyValue;

// Each table text goes through MaskPasswordsInText and, wrapped as a value, through MaskPasswords,
// and both must give the same result. The later tests pass MaskPasswords a parsed JSON tree and
// scalars. Together they pin the text rule, the member rule and what stays untouched.
TEST(MaskPasswords, TextScanTable) {
  // Masking needs the lower-case word, an equals sign and a single quote, with spaces allowed
  // between them, so the colon and unquoted rows stay as they are. An unclosed quote loses the
  // whole rest of the text and gains a closing quote.
  const struct {
    const wchar_t* text;
    const wchar_t* masked;
  } cases[] = {
      {L"user='u' password  =  'secret' port=5", L"user='u' password  =  '***' port=5"},
      {L"password='a' x password='b'", L"password='***' x password='***'"},
      {L"db_password='p'", L"db_password='***'"},
      {L"password=plain rest", L"password=plain rest"},
      {L"password: 'p'", L"password: 'p'"},
      {L"password='never closed and more", L"password='***'"},
      {L"Password='p'", L"Password='p'"},
      {L"password", L"password"},
      {L"password = ", L"password = "},
      {L"passwordpassword='p'", L"passwordpassword='***'"},
      {L"nothing here", L"nothing here"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quor::MaskPasswordsInText(c.text), c.masked) << c.text;
    EXPECT_EQ(quor::MaskPasswords(AnyValue(c.text)).GetText(), c.masked);
  }
}

TEST(MaskPasswords, MembersAtAnyDepth) {
  const AnyValue value = AnyValue::FromString(
      L"{\"login\":\"u\",\"password\":{\"x\":1},\"Password\":\"kept\","
      L"\"list\":[{\"password\":5},\"password='p'\",null,true,2.5],"
      L"\"inner\":{\"password\":\"s\",\"dsn\":\"password='q'\"}}");
  const AnyValue masked = quor::MaskPasswords(value);
  // A password member is replaced whole, whatever its kind: {"x":1} and 5 both become "***". Keys
  // come out sorted, capitals first, not in input order.
  EXPECT_EQ(masked.ToString(),
            L"{\"Password\":\"kept\",\"inner\":{\"dsn\":\"password='***'\",\"password\":\"***\"},"
            L"\"list\":[{\"password\":\"***\"},\"password='***'\",null,true,2.5],"
            L"\"login\":\"u\",\"password\":\"***\"}");
  // The input is not changed.
  EXPECT_EQ(value.GetObject().At(L"password").ToString(), L"{\"x\":1}");
}

TEST(MaskPasswords, ScalarsComeBackUnchanged) {
  for (const AnyValue& v : {AnyValue(), AnyValue(true), AnyValue(42), AnyValue(1.5)})
    EXPECT_EQ(quor::MaskPasswords(v), v);
}

}  // namespace
