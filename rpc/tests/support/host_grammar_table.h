// The hosts of the run's one grammar (communication::IsHost), as UTF-8 bytes, with whether it
// takes them: the table every reader of a host checks itself against (ParseUrl, the update
// client's server address, the bridge's CONNECT target), so that no reader takes a host another
// refuses.
//   for (const HostGrammarCase& c : HostGrammarTable()) EXPECT_EQ(Reads(c.host), c.taken);
#pragma once

#include <string>
#include <vector>

namespace quor::shared::setup::web::testing {

struct HostGrammarCase {
  std::string host;  // as written, an IPv6 literal in its brackets
  bool taken;
};

inline const std::vector<HostGrammarCase>& HostGrammarTable() {
  static const std::vector<HostGrammarCase> table = {
      {"example.test", true},
      {"update.example.", true},  // a final dot names the root
      {"10.0.0.1", true},
      {"a-b_c.d9", true},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", true},  // пример.рф
      {"[::1]", true},
      {"[2001:db8::7]", true},
      {"[::ffff:10.0.0.1]", true},
      {"u@h", false},
      {"h/p", false},
      {"a b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x01"
       "b",
       false},
      {"a\x7F"
       "b",
       false},
      {"a\xFF"
       "b",
       false},  // no UTF-8
      {"..", false},
      {".", false},
      {".a", false},
      {"a..b", false},
      {"a%2Fb", false},
      {"h?x", false},
      {"h#x", false},
      {"h\\x", false},
      {"[h]", false},
      {"[10.0.0.1]", false},
      {"[]", false},
      {"[fe80::1%25eth0]", false},
      {"[::1", false},
      {"::1", false},
  };
  return table;
}

}  // namespace quor::shared::setup::web::testing
