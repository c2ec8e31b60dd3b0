// Reading, comparing and writing cluster endpoint descriptions.
#include "core/config/cluster_endpoint.h"

#include <utility>

#include "core/config/mask_secrets.h"
#include "core/text/allocator.h"
#include "core/text/format.h"
#include "core/text/internal_error_format.h"
#include "core/text/trim.h"
#include "core/text/writers.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor {
namespace {

using Kind = AnyValue::ValueType;

constexpr wchar_t kInvalidFormat[] = L"Cluster endpoint description has invalid format:\n%1%";
constexpr wchar_t kNodeMessage[] =
    L"Node with index \"%1%\" and value \"%2%\" has unexpected value: %3%";
constexpr wchar_t kNoMasterNoSlaves[] = L"Cluster node master URI is empty and there are no slaves";
constexpr wchar_t kBadScheme[] = L"Некорректное значение ReplicationScheme %1%";

// The result owns its characters, so it may outlive the text that was trimmed.
std::wstring TrimCopy(const std::wstring& text) { return Trim(StringView(text)).str(); }

// Messages show a value's type as the number of its enumerator, not as a name.
long KindNumber(const AnyValue& value) { return static_cast<long>(value.Type()); }

// Reads one element of the array; `failed` is the reading's error flag, shared by all elements.
class NodeReader {
 public:
  // A null `errors` turns the messages off; problems then show in `failed` alone. `failed` is held
  // by reference and must outlive the reader, which sets it but does not clear it, so the caller
  // starts it at false.
  NodeReader(std::vector<std::wstring>* errors, bool& failed) : errors_(errors), failed_(failed) {}

  // The node of element `index`, or none when it has a problem or no node is wanted.
  std::optional<ClusterNode> Read(const AnyValue& element, long index, bool build) {
    // Set before the first check, because Report builds its message from the element and its
    // index.
    element_ = &element;
    index_ = index;
    if (element.Type() != Kind::Object) {
      Report(L"JSON-object expected, got [%1%]", KindNumber(element));
      return std::nullopt;
    }
    // A null pointer below means that the key is absent. A key that is not looked up here is
    // ignored without a message.
    const HashTable& object = element.GetObject();
    const AnyValue* master = object.TryGet(L"master");
    const AnyValue* group = object.TryGet(L"group");
    const AnyValue* id = object.TryGet(L"id");
    const AnyValue* slave_dns = object.TryGet(L"slave_dns");
    const AnyValue* slaves = object.TryGet(L"slaves");
    const AnyValue* login = object.TryGet(L"login");
    const AnyValue* password = object.TryGet(L"password");
    const AnyValue* protocol = object.TryGet(L"protocol");
    const AnyValue* timeout = object.TryGet(L"timeout");
    const AnyValue* params = object.TryGet(L"params");
    const AnyValue* credentials = object.TryGet(L"credentials");
    const AnyValue* scheme = object.TryGet(L"replication_scheme");

    // Either key is enough, so a node may consist of replicas alone. A key that is present but
    // holds nothing passes this test and is caught further down. Report returns nullopt, which
    // lets each check record its problem and leave in one statement; the first such problem ends
    // the reading of this element.
    if (!master && !slaves) return Report(L"\"master\" key is not found");
    std::wstring master_text;
    if (master) {
      if (master->Type() != Kind::Text) {
        return Report(L"\"master\" key type [%1%] differs from \"Text\"", KindNumber(*master));
      }
      master_text = master->GetText();
    }
    std::optional<std::uint64_t> group_value;
    if (group) {
      if (group->Type() != Kind::Int) {
        return Report(L"\"group\" key type [%1%] differs from \"Int\"", KindNumber(*group));
      }
      group_value = static_cast<std::uint64_t>(group->GetInt());
    }
    std::wstring id_text;
    // A number is kept as its decimal text: {"id":7} gives L"7", which NodeText later writes back
    // in quotes as "7".
    if (id) {
      if (id->Type() == Kind::Int) {
        id_text = std::to_wstring(id->GetInt());
      } else if (id->Type() == Kind::Text) {
        id_text = id->GetText();
      } else {
        return Report(L"\"id\" key type [%1%] differs from \"Text\" or \"Int\"", KindNumber(*id));
      }
    }
    std::wstring slave_dns_text;
    if (slave_dns) {
      if (slave_dns->Type() != Kind::Text) {
        return Report(L"\"slave_dns\" key type [%1%] differs from \"Text\"",
                      KindNumber(*slave_dns));
      }
      slave_dns_text = slave_dns->GetText();
    }
    std::map<std::wstring, std::wstring> raw_slaves;
    // ReadSlaves has reported its problems by itself, so nothing is added here.
    if (slaves && !ReadSlaves(*slaves, raw_slaves)) return std::nullopt;
    std::optional<std::wstring> login_text, password_text, protocol_text;
    // The || stops at the first failure: with a wrong "login" type, "password" and "protocol" are
    // not examined.
    if (!ReadOptionalText(login, L"\"login\" key type [%1%] differs from \"Text\"", login_text) ||
        !ReadOptionalText(password, L"\"password\" key type [%1%] differs from \"Text\"",
                          password_text) ||
        !ReadOptionalText(protocol, L"\"protocol\" key type [%1%] differs from \"Text\"",
                          protocol_text)) {
      return std::nullopt;
    }
    std::optional<std::int64_t> timeout_value;
    if (timeout) {
      if (timeout->Type() != Kind::Int) {
        return Report(L"\"timeout\" key type [%1%] differs from \"Int\"", KindNumber(*timeout));
      }
      timeout_value = timeout->GetInt();
    }
    // Taken as it is, without a check of its type. A null value is left out again when NodeText
    // writes the node.
    AnyValue params_value = params ? *params : AnyValue();
    std::map<std::wstring, ClusterNode::Credentials> credentials_map = ReadCredentials(credentials);
    std::optional<ReplicationScheme> scheme_value;
    if (!ReadScheme(scheme, scheme_value)) return std::nullopt;
    // Catches what the key test lets through: {"master":"","slaves":[]} has both keys but names no
    // URI.
    if (master_text.empty() && raw_slaves.empty()) {
      return Report(L"cluster node has no master and no slaves");
    }
    // Every check has run by now, so a call without `build` validates as strictly as one with it.
    // `failed_` also carries the problems of earlier elements: once one element is bad the whole
    // result is dropped, and later elements are examined for their messages without being built.
    if (!build || failed_) return std::nullopt;
    // The constructor trims the id, the master and the slaves. The login, password, protocol and
    // slave_dns assigned below keep their spaces as given; the texts in `credentials` were trimmed
    // when each pair was made.
    ClusterNode node(std::move(id_text), std::move(master_text), raw_slaves);
    node.slave_dns = std::move(slave_dns_text);
    node.group = group_value;
    node.timeout = timeout_value;
    node.login = std::move(login_text);
    node.password = std::move(password_text);
    node.protocol = std::move(protocol_text);
    node.replication_scheme = scheme_value;
    node.params = std::move(params_value);
    node.credentials = std::move(credentials_map);
    return node;
  }

 private:
  // Marks the reading as failed and, when messages are wanted, appends one made in two steps: the
  // problem is formatted with its own arguments, then put behind the element's index and text. The
  // element goes through MaskSecrets because it may hold passwords and the message can end up in
  // an exception's text.
  template <class... Args>
  std::nullopt_t Report(const wchar_t* problem, const Args&... args) {
    // Set before the test of `errors_`, so that a caller who wants no messages still gets the
    // failure.
    failed_ = true;
    if (errors_) {
      errors_->push_back(
          Format(kNodeMessage, index_, MaskSecrets(*element_), Format(problem, args...)));
    }
    return std::nullopt;
  }

  // False means that a problem was reported. An absent key is fine and leaves `out` unset, which
  // differs from an empty text: "login":"" gives a login that is present and empty, and NodeText
  // writes it again.
  bool ReadOptionalText(const AnyValue* value, const wchar_t* problem,
                        std::optional<std::wstring>& out) {
    if (!value) return true;
    if (value->Type() != Kind::Text) {
      Report(problem, KindNumber(*value));
      return false;
    }
    out = value->GetText();
    return true;
  }

  // A malformed "credentials" is no reported problem: its exception leaves the reader.
  static std::map<std::wstring, ClusterNode::Credentials> ReadCredentials(
      const AnyValue* credentials) {
    // Also runs when no node is wanted, so a malformed "credentials" throws from a mere validation
    // too.
    std::map<std::wstring, ClusterNode::Credentials> read;
    if (!credentials) return read;
    for (const auto& [name, value] : credentials->GetObject()) {
      const HashTable& pair = value.GetObject();
      read.emplace(name, ClusterNode::Credentials(pair.At(L"login").GetText(),
                                                  pair.At(L"password").GetText()));
    }
    return read;
  }

  // False (reported) when "replication_scheme" is no text or names no scheme known.
  bool ReadScheme(const AnyValue* scheme, std::optional<ReplicationScheme>& out) {
    if (!scheme) return true;
    if (scheme->Type() != Kind::Text) {
      Report(L"\"replication_scheme\" key type [%1%] differs from \"Text\"", KindNumber(*scheme));
      return false;
    }
    const std::wstring& text = scheme->GetText();
    // The names are compared exactly, including case. "unknown" is accepted but leaves `out`
    // unset, so the node equals one without the key and is written without it.
    if (text == L"master-replica") {
      out = ReplicationScheme::MasterReplica;
    } else if (text == L"multimaster") {
      out = ReplicationScheme::Multimaster;
    } else if (text != L"unknown") {
      Report(L"\"replication_scheme\" key value [%1%] is not known", text);
      return false;
    }
    return true;
  }

  // Examines every entry, reporting each problem; false when any entry had one.
  bool ReadSlaves(const AnyValue& slaves, std::map<std::wstring, std::wstring>& raw) {
    if (slaves.Type() != Kind::Array) {
      Report(L"\"slaves\" key type [%1%] differs from \"JSON-array\"", KindNumber(slaves));
      return false;
    }
    // Stays false after the first bad entry, while the loop goes on to collect the messages of the
    // others.
    bool ok = true;
    // Counts bad entries as well, so the number in a message is the entry's place in the array,
    // from 0.
    long j = 0;
    for (const AnyValue& entry : slaves.GetArray()) {
      if (entry.Type() == Kind::Text) {
        // A plain URI has an empty id. emplace keeps the first entry of a repeated URI: for
        // ["b",{"slave":"b","id":"1"}] the id stays empty.
        raw.emplace(entry.GetText(), std::wstring());
      } else if (entry.Type() == Kind::Object) {
        const HashTable& object = entry.GetObject();
        const AnyValue* slave = object.TryGet(L"slave");
        const AnyValue* id = object.TryGet(L"id");
        std::wstring id_text;
        // The order of this chain matters: the later branches read `slave` as a text, which the
        // first two have established. An entry therefore reports at most one problem.
        if (!slave) {
          ok = false;
          Report(L"\"slave\" key is not found in slaves at index %1%", j);
        } else if (slave->Type() != Kind::Text) {
          ok = false;
          Report(L"\"slave\" key type [%1%] differs from \"Text\" in slaves at index %2%",
                 KindNumber(*slave), j);
        } else if (slave->GetText().empty()) {
          ok = false;
          Report(L"cluster node slave URI is empty at index %1%", j);
        } else if (id && id->Type() == Kind::Int) {
          id_text = std::to_wstring(id->GetInt());
        } else if (id && id->Type() == Kind::Text) {
          id_text = id->GetText();
        } else if (id) {
          ok = false;
          Report(L"\"id\" key type [%1%] differs from \"Text\" or \"Int\" in slaves at index %2%",
                 KindNumber(*id), j);
        }
        // After a failure nothing more is collected from objects, since Read discards the map when
        // this method returns false.
        if (ok && slave) raw.emplace(slave->GetText(), std::move(id_text));
      } else {
        ok = false;
        Report(L"\"slaves\" entry type [%1%] at index %2% differs from \"Text\" or \"JSON-object\"",
               KindNumber(entry), j);
      }
      ++j;
    }
    return ok;
  }

  // Null when the caller wants no messages.
  std::vector<std::wstring>* errors_;
  bool& failed_;
  // Points to the caller's element and is meaningful only while Read runs.
  const AnyValue* element_ = nullptr;
  long index_ = 0;
};

// Adds the quotes itself; EscapedString takes care of the characters between them. Names that come
// from data, such as the keys of `credentials`, must pass through here too.
void AppendEscaped(std::wstring& out, const std::wstring& text) {
  out += L'"';
  FormatAppend(out, StringView(L"%1%"), EscapedString{StringView(text)});
  out += L'"';
}

// Writes an object keyed by name, such as {"main":{"login":"u","password":"p"}}. The passwords
// appear unmasked, so the text reads back as equal pairs and needs masking before it goes into a
// log.
void AppendCredentials(std::wstring& out,
                       const std::map<std::wstring, ClusterNode::Credentials>& all) {
  out += L'{';
  bool first = true;
  for (const auto& [name, credentials] : all) {
    if (!first) out += L',';
    first = false;
    AppendEscaped(out, name);
    out += L":{\"login\":";
    AppendEscaped(out, credentials.login);
    out += L",\"password\":";
    AppendEscaped(out, credentials.password);
    out += L'}';
  }
  out += L'}';
}

// Plain URIs while no slave has an id; else objects, each with its id when it has one.
void AppendSlaves(std::wstring& out, const std::map<std::wstring, std::wstring>& slaves) {
  // The form is chosen for the whole list, so all ids are looked at before the first entry is
  // written. Slaves a and b without ids give ["a","b"]; if b has the id 1, the result is
  // [{"slave":"a"},{"id":"1","slave":"b"}]. ReadSlaves accepts both forms.
  bool any_id = false;
  for (const auto& [uri, id] : slaves) any_id = any_id || !id.empty();
  out += L'[';
  bool first = true;
  for (const auto& [uri, id] : slaves) {
    if (!first) out += L',';
    first = false;
    if (!any_id) {
      AppendEscaped(out, uri);
      continue;
    }
    out += L'{';
    if (!id.empty()) {
      out += L"\"id\":";
      AppendEscaped(out, id);
      out += L',';
    }
    out += L"\"slave\":";
    AppendEscaped(out, uri);
    out += L'}';
  }
  out += L']';
}

// Writes the members that are set, in the order of the blocks below. Nothing sorts them
// afterwards, so a new member has to be put at its alphabetical place to keep the name order.
std::wstring NodeText(const ClusterNode& node) {
  std::wstring out = L"{";
  bool first = true;
  // Writes the separator, the quoted name and the colon; a value must follow each call. Names are
  // not escaped, so pass plain literals.
  auto member = [&](const wchar_t* name) {
    if (!first) out += L',';
    first = false;
    out += L'"';
    out += name;
    out += L"\":";
  };
  if (!node.credentials.empty()) {
    member(L"credentials");
    AppendCredentials(out, node.credentials);
  }
  // Tests that a group is present, not its value: group 0 is written.
  if (node.group) {
    member(L"group");
    out += std::to_wstring(*node.group);
  }
  if (!node.id.empty()) {
    member(L"id");
    AppendEscaped(out, node.id);
  }
  if (node.login) {
    member(L"login");
    AppendEscaped(out, *node.login);
  }
  if (!node.master.empty()) {
    member(L"master");
    AppendEscaped(out, node.master);
  }
  if (node.params.Type() != Kind::Null) {
    member(L"params");
    // Appended without quotes, because the value brings its own text form.
    out += node.params.ToString();
  }
  if (node.password) {
    member(L"password");
    AppendEscaped(out, *node.password);
  }
  if (node.protocol) {
    member(L"protocol");
    AppendEscaped(out, *node.protocol);
  }
  if (node.replication_scheme) {
    member(L"replication_scheme");
    switch (*node.replication_scheme) {
      case ReplicationScheme::MasterReplica:
        out += L"\"master-replica\"";
        break;
      case ReplicationScheme::Multimaster:
        out += L"\"multimaster\"";
        break;
      default:
        // Reached only by a number cast to the enum that is neither of its two values; ReadScheme
        // does not produce one.
        ThrowInternalErrorFormat(kBadScheme, static_cast<long>(*node.replication_scheme));
    }
  }
  if (!node.slave_dns.empty()) {
    member(L"slave_dns");
    AppendEscaped(out, node.slave_dns);
  }
  if (!node.slaves.empty()) {
    member(L"slaves");
    AppendSlaves(out, node.slaves);
  }
  if (node.timeout) {
    member(L"timeout");
    out += std::to_wstring(*node.timeout);
  }
  out += L'}';
  return out;
}

}  // namespace

ClusterNode::Credentials::Credentials(std::wstring login_, std::wstring password_)
    : login(TrimCopy(login_)), password(TrimCopy(password_)) {}

ClusterNode::ClusterNode(std::wstring id_, std::wstring master_,
                         const std::map<std::wstring, std::wstring>& raw_slaves)
    : id(TrimCopy(id_)), master(TrimCopy(master_)) {
  // The keys can become equal or empty by trimming, which is why they are filtered again here.
  // With " b" (id 1) and "b" (id 2), the key with the space sorts first, so b keeps id 1.
  for (const auto& [uri, slave_id] : raw_slaves) {
    std::wstring trimmed = TrimCopy(uri);
    if (trimmed.empty()) continue;
    slaves.emplace(std::move(trimmed), TrimCopy(slave_id));
  }
  // Tested after the trimming, because only then is it known what is left.
  if (master.empty() && slaves.empty()) ThrowInternalError(kNoMasterNoSlaves);
}

// Coarser than operator==: nodes with the same master and id count as one in the set even when
// their other members differ. Changing a master or id of a node must therefore not happen inside a
// set.
bool ClusterNode::operator<(const ClusterNode& other) const {
  if (master != other.master) return master < other.master;
  return id < other.id;
}

// Compares every member, so two endpoints are equal only if their nodes agree in the settings as
// well, not just in the set order. A new member has to be added here.
bool ClusterNode::operator==(const ClusterNode& other) const {
  return id == other.id && master == other.master && slave_dns == other.slave_dns &&
         slaves == other.slaves && group == other.group && timeout == other.timeout &&
         login == other.login && password == other.password && protocol == other.protocol &&
         replication_scheme == other.replication_scheme && params == other.params &&
         credentials == other.credentials;
}

ClusterEndpoint::ClusterEndpoint(StringView description) {
  if (description.empty()) return;
  std::vector<std::wstring> errors;
  // Passing `this` is sound on failure too: TryParse replaces the nodes as its last step.
  if (!TryParse(description, &errors, this)) {
    std::wstring joined;
    for (const std::wstring& e : errors) {
      if (!joined.empty()) joined += L";\n";
      joined += e;
    }
    ThrowInternalErrorFormat(kInvalidFormat, joined);
  }
}

// Works in stages: white space, opening bracket, JSON syntax, text behind the array, then the
// elements one by one. A failure in an earlier stage returns at once, while the element stage goes
// through all elements and gathers their messages.
bool ClusterEndpoint::TryParse(StringView text, std::vector<std::wstring>* errors,
                               ClusterEndpoint* result) {
  const StringView trimmed = Trim(text);
  if (trimmed.empty()) {
    if (result) result->nodes_.clear();
    return true;
  }
  if (trimmed[0] != L'[') {
    if (errors) errors->emplace_back(L"JSON-array expected");
    return false;
  }
  MixedArray elements;
  // Needed beside `errors`, which may be null: the parser's callback is otherwise the only trace
  // of a syntax problem.
  bool syntax_failed = false;
  const std::size_t last =
      elements.Parse(trimmed.data(), trimmed.size(), [&](const std::wstring& message) {
        syntax_failed = true;
        if (errors) errors->push_back(message);
      });
  if (syntax_failed || last == ParseFailedPosition) return false;
  // `last` is the index of the closing bracket. For "[] x" it is 1, the rest from index 2 trims to
  // "x", and the description is rejected.
  if (!Trim(trimmed.substr(last + 1)).empty()) {
    if (errors) errors->emplace_back(L"JSON-array expected");
    return false;
  }
  bool failed = false;
  NodeReader reader(errors, failed);
  // Nodes are gathered apart from *result, so a failure or an exception halfway leaves the
  // caller's nodes as they were.
  Nodes working;
  long index = 0;
  for (const AnyValue& element : elements) {
    if (std::optional<ClusterNode> node = reader.Read(element, index, result != nullptr)) {
      // insert drops a node whose master and id are already in the set, so the first of two such
      // elements stays, without a message.
      working.insert(std::move(*node));
    }
    ++index;
  }
  if (failed) return false;
  if (result) result->nodes_ = std::move(working);
  return true;
}

void ToString(const ClusterNode::Credentials& credentials, Allocator<wchar_t>& out) {
  std::wstring text = L"{\"login\":";
  AppendEscaped(text, credentials.login);
  text += L",\"password\":";
  AppendEscaped(text, credentials.password);
  text += L'}';
  ToString(StringView(text), out);
}

void ToString(const ClusterNode& node, Allocator<wchar_t>& out) {
  ToString(StringView(NodeText(node)), out);
}

void ToString(const ClusterEndpoint& endpoint, Allocator<wchar_t>& out) {
  std::wstring text = L"[";
  // Only a starting size, 64 characters per node plus the two brackets: 194 for three nodes.
  // Longer texts grow as usual.
  text.reserve(64 * endpoint.Size() + 2);
  bool first = true;
  // Nodes come out in set order, by master and then id, which may differ from the order in the
  // description that was read.
  for (const ClusterNode& node : endpoint) {
    if (!first) text += L',';
    first = false;
    text += NodeText(node);
  }
  text += L']';
  ToString(StringView(text), out);
}

}  // namespace quor
