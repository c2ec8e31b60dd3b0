// The run's context: parameter lookups, merges and their transport form (read back by python3's
// base64 and json), the errors, and the update locks against other processes.
#include "installer/stages/pipeline_context.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/named_mutex.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/values/any_value.h"
#include "core/values/base64.h"
#include "core/values/hash_table.h"
#include "installer/stages/tests/run_test_support.h"

namespace quor::shared::setup::web {
namespace {

using testing::FakeEntry;
using testing_support::InChild;

// Checks a run context from outside as well as from within: parameters go through a merge, lookups
// and the transport text, which a second context and python3 both read back. The lock tests need a
// second process, because exclusion between processes is what they measure. HeldElsewhere forks
// one that keeps a mutex for as long as the object lives, and InChild probes whether a mutex held
// here is refused elsewhere. Mutex names carry this process's id, so test runs side by side don't
// block each other.
class PipelineContextTest : public appcore::testing::LogCaptureTest {};

// The pointer form of dynamic_cast gives null on a mismatch instead of throwing. A class derived
// from E matches too.
template <class E>
bool IsA(const std::exception& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

// The pairs as python3 reads each transport text: each key and value as hexadecimal UTF-8, in
// the order of the JSON text. One run of python3 for all texts.
std::vector<RunParams> ReadByPython(const std::vector<std::wstring>& raws) {
  // Hexadecimal keeps blanks and line breaks inside keys and values from splitting a line. A
  // pair's line has a blank in it even when the key is empty, so it can't be mistaken for "end".
  // validate=True makes python3 reject characters outside the Base64 alphabet, which it would
  // otherwise skip.
  const std::string script =
      "import base64, json, sys\n"
      "for raw in sys.argv[1:]:\n"
      "  d = json.loads(base64.b64decode(raw, validate=True).decode('utf-8'))\n"
      "  assert isinstance(d, dict)\n"
      "  for k, v in d.items(): print(k.encode().hex(), v.encode().hex())\n"
      "  print('end')\n";
  std::vector<std::string> argv{"python3", "-c", script};
  for (const std::wstring& raw : raws) argv.push_back(ToUtf8(raw));
  std::string output;
  EXPECT_EQ(testing::RunTool(argv, &output), 0) << output;
  // Two digits make one byte, so "6b3f" gives "k?" and an empty text gives an empty string.
  const auto unhex = [](const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
  };
  // One list is open from the start and each "end" opens the next, so four texts leave five lists
  // and the last, empty one is dropped. If python3 stops early, its unfinished list is dropped as
  // well and the caller's size check fails.
  std::vector<RunParams> all(1);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line == "end") {
      all.emplace_back();
      continue;
    }
    // An empty key puts the blank at position 0, which yields an empty first part.
    const std::size_t blank = line.find(' ');
    all.back().emplace_back(unhex(line.substr(0, blank)), unhex(line.substr(blank + 1)));
  }
  all.pop_back();
  return all;
}

TEST_F(PipelineContextTest, LookupsMergesAndTheTransportFormAgree) {
  struct Lookup {
    std::wstring name;
    std::optional<std::wstring> value;
  };
  struct Case {
    const char* name;
    RunParams params;
    RunParams merged;
    std::vector<Lookup> lookups;  // after the merge
    RunParams afterMerge;
    RunParams transported;  // back from the transport form: sorted, one pair per key
  };
  // In the second case the merge turns the first "a" from 1 into 3 and appends "c", while the
  // later "a" stays 2. A lookup stops at the first and gives 3, but the transport form has one
  // value per key and the last wins, giving 2. In the third case Params keep their raw bytes; the
  // '?' appears only in lookups and in transport.
  const Case cases[] = {
      {"empty", {}, {}, {{L"a", std::nullopt}}, {}, {}},
      {"a key twice: the first is found and replaced, the last is transported",
       {{"a", "1"}, {"b", "x"}, {"a", "2"}},
       {{"a", "3"}, {"c", "4"}},
       {{L"a", L"3"}, {L"b", L"x"}, {L"c", L"4"}, {L"A", std::nullopt}},
       {{"a", "3"}, {"b", "x"}, {"a", "2"}, {"c", "4"}},
       {{"a", "2"}, {"b", "x"}, {"c", "4"}}},
      {"invalid UTF-8 reads as '?'",
       {{"k\xff", "v\xfe\xfd"}, {"ok", "\xc3"}},
       {},
       {{L"k?", L"v??"}, {L"ok", L"?"}},
       {{"k\xff", "v\xfe\xfd"}, {"ok", "\xc3"}},
       {{"k?", "v??"}, {"ok", "?"}}},
      {"texts JSON must escape and texts beyond ASCII",
       {{"ключ", "значение"}, {"q", "\"\\\n\t"}, {"emoji", "\xf0\x9f\x98\x80"}, {"", "empty"}},
       {{"ключ", "новое"}},
       {{L"ключ", L"новое"}, {L"q", L"\"\\\n\t"}, {L"emoji", L"\U0001F600"}, {L"", L"empty"}},
       {{"ключ", "новое"}, {"q", "\"\\\n\t"}, {"emoji", "\xf0\x9f\x98\x80"}, {"", "empty"}},
       {{"", "empty"}, {"emoji", "\xf0\x9f\x98\x80"}, {"q", "\"\\\n\t"}, {"ключ", "новое"}}},
  };
  std::vector<std::wstring> raws;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a line logged by an earlier case could satisfy this one's checks.
    Log().Clear();
    PipelineContext context;
    context.Params = c.params;
    context.MergeParams(c.merged);
    EXPECT_EQ(context.Params, c.afterMerge);
    for (const Lookup& lookup : c.lookups) {
      EXPECT_EQ(context.GetParam(lookup.name), lookup.value);
      EXPECT_TRUE(Log().Has(lookup.value ? L"DEBUG <PipelineContext::GetParam> " + lookup.name +
                                               L" from params: " + *lookup.value
                                         : L"DEBUG <PipelineContext::GetParam> No " + lookup.name +
                                               L" in params"));
    }
    const std::wstring raw = context.ParamsToRawArguments();
    EXPECT_EQ(raw.find_first_of(L"\r\n"), std::wstring::npos);
    raws.push_back(raw);
    PipelineContext receiver;
    // The stale pair must vanish: reading a transport text replaces the parameters and doesn't
    // merge into them.
    receiver.Params = {{"stale", "1"}};
    receiver.ParamsFromRawArguments(raw);
    EXPECT_EQ(receiver.Params, c.transported);
  }
  const std::vector<RunParams> read = ReadByPython(raws);
  // Fatal on purpose: the loop below indexes cases by the position in read, so a longer result
  // would run past the array.
  ASSERT_EQ(read.size(), std::size(cases));
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], cases[i].transported) << i;
}

TEST_F(PipelineContextTest, AnUnusableTransportTextThrowsAndChangesNothing) {
  const auto base64 = [](const std::string& text) {
    return Base64::Encode(BinaryStringView(text.data(), text.size()), false);
  };
  struct Case {
    const char* name;
    std::wstring raw;
    bool (*expected)(const std::exception&);
  };
  // The cases fail at successive stages: Base64, then the JSON object, then the type of a member.
  // The empty text passes as Base64 and fails as a table. In the last case the good "a" precedes
  // the bad "b", so storing pairs while reading would show up as a changed Params.
  const Case cases[] = {
      {"not Base64", L"not base64!", &IsA<Base64Exception>},
      {"empty", L"", &IsA<HashTableBadStringException>},
      {"an array", base64("[\"a\"]"), &IsA<HashTableBadStringException>},
      {"not JSON", base64("{a:"), &IsA<HashTableBadStringException>},
      {"a member that is no text", base64("{\"a\":\"1\",\"b\":2}"),
       &IsA<AnyValueWrongTypeException>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineContext context;
    context.Params = {{"kept", "yes"}};
    // ADD_FAILURE doesn't leave the test, so the parameters are compared after either outcome.
    try {
      context.ParamsFromRawArguments(c.raw);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_TRUE(c.expected(e)) << e.what();
    }
    EXPECT_EQ(context.Params, (RunParams{{"kept", "yes"}}));
  }
}

TEST_F(PipelineContextTest, ErrorsAreSetAndResetWhole) {
  PipelineContext context;
  // Every field is filled, so anything that Set leaves behind is seen.
  context.Error = ErrorInfo{ErrorTypes::NotEnoughSpace, "t", "App", {"/", "12"}};
  ErrorInfo::Set(context, ErrorTypes::UpdateLocked, "locked");
  EXPECT_EQ(context.Error.type, ErrorTypes::UpdateLocked);
  EXPECT_EQ(context.Error.text, "locked");
  EXPECT_EQ(context.Error.application, "");
  EXPECT_TRUE(context.Error.arguments.empty());
  // Set has just emptied the arguments; without a new one the reset check would pass with nothing
  // to clear.
  context.Error.arguments = {"x"};
  context.ResetErrorInfo();
  EXPECT_EQ(context.Error.type, ErrorTypes::None);
  EXPECT_EQ(context.Error.text, "");
  EXPECT_TRUE(context.Error.arguments.empty());
}

TEST_F(PipelineContextTest, PackageManagerNames) {
  EXPECT_EQ(PacketManagerText(std::nullopt), L"null");
  EXPECT_EQ(PacketManagerText(PacketManagerType::kMsi), L"msi");
  EXPECT_EQ(PacketManagerText(PacketManagerType::kRpm), L"rpm");
  EXPECT_EQ(PacketManagerText(PacketManagerType::kDeb), L"deb");
  EXPECT_EQ(PacketManagerText(PacketManagerType::kDmg), L"dmg");
  EXPECT_EQ(PacketManagerText(PacketManagerType::kPkg), L"pkg");
  EXPECT_EQ(PacketManagerText(PacketManagerType::kRaw), L"raw");
  // Values that match no enumerator get a text of their own, distinct from the "null" of an absent
  // type.
  EXPECT_EQ(PacketManagerText(static_cast<PacketManagerType>(6)), L"UNKNOWN");
  EXPECT_EQ(PacketManagerText(static_cast<PacketManagerType>(-1)), L"UNKNOWN");
}

// Names of this test process alone (taken once: a forked child has another process id).
const std::wstring kProductPrefix = L"QuorLockTest-" + std::to_wstring(::getpid()) + L"-";
std::wstring Product(int n) { return kProductPrefix + std::to_wstring(n); }

// Holds one product's update mutex in a forked process until destroyed.
class HeldElsewhere {
 public:
  // Returns only after the child has reported its attempt, so the mutex is already held when the
  // caller goes on. The "up" pipe carries that report, the "down" pipe the release.
  explicit HeldElsewhere(const std::wstring& product) {
    int up[2];
    int down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    pid_ = ::fork();
    // The child must close its copy of down[1]; while it stayed open, the read below would never
    // see the end of the pipe.
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      std::unique_ptr<NamedMutex> held = TryLockProductMutex(product);
      const char taken = held ? '1' : '0';
      (void)!::write(up[1], &taken, 1);
      // Nothing is written to this pipe: the read returns when the parent closes its end, which
      // also happens if the parent dies.
      char done;
      (void)!::read(down[0], &done, 1);
      // _Exit runs no destructors, so the mutex is given back by hand. It also skips the exit
      // handlers and buffered output inherited from the test process.
      held.reset();
      std::_Exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    release_ = down[1];
    char taken = 0;
    // With the parent's copy of up[1] closed, a child that dies early makes this read return 0
    // instead of blocking.
    EXPECT_EQ(::read(up[0], &taken, 1), 1);
    EXPECT_EQ(taken, '1') << "the other process did not get the mutex";
    ::close(up[0]);
  }
  // Closing comes first, since the child waits for it and waitpid would otherwise hang. Once the
  // wait is over, the mutex is free for the next taker.
  ~HeldElsewhere() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// Two entries with one product name must not make the context block itself on the second.
TEST_F(PipelineContextTest, EntriesOfOneProductShareTheirUpdateLock) {
  PipelineContext context;
  for (int n = 0; n < 2; ++n) context.Entries.push_back(std::make_unique<FakeEntry>(Product(4)));
  const std::wstring product = L"Product " + Product(4);
  ASSERT_TRUE(context.LockUpdate());
  EXPECT_NE(context.UpdateLocks[product], nullptr);
  InChild([&] { EXPECT_EQ(TryLockProductMutex(product), nullptr) << "held by the context"; });
}

TEST_F(PipelineContextTest, UpdateLocksExcludeOtherProcessesAndAreNeverLeftHalfTaken) {
  PipelineContext context;
  for (int n = 0; n < 3; ++n) context.Entries.push_back(std::make_unique<FakeEntry>(Product(n)));
  // FakeEntry names its product "Product " + the internal name.
  const auto product = [](int n) { return L"Product " + Product(n); };

  context.UnlockUpdate();
  EXPECT_EQ(Log().Count(L"UnlockUpdate"), 0u) << "nothing was held";

  {
    // The middle product is the busy one, so the attempt fails with another lock already taken,
    // which has to be undone.
    HeldElsewhere other(product(1));
    EXPECT_FALSE(context.LockUpdate());
    for (const auto& [name, held] : context.UpdateLocks) EXPECT_EQ(held, nullptr) << name.size();
    // The first product was taken and given back: this process can take it itself.
    EXPECT_NE(TryLockProductMutex(product(0)), nullptr);
    // Both probes return temporaries that release their mutex at the end of the statement, leaving
    // it free for the LockUpdate below.
    EXPECT_NE(TryLockProductMutex(product(2)), nullptr);
  }

  EXPECT_TRUE(context.LockUpdate());
  // Drops earlier lines, so the reset lines checked below come from the second LockUpdate.
  Log().Clear();
  EXPECT_TRUE(context.LockUpdate()) << "the second call gives back the first call's mutexes first";
  for (int n = 0; n < 3; ++n) {
    EXPECT_TRUE(
        Log().Has(L"DEBUG <PipelineContext::UnlockUpdate> UnlockUpdate: reset - " + product(n)));
    EXPECT_NE(context.UpdateLocks[product(n)], nullptr);
  }
  InChild([&] { EXPECT_EQ(TryLockProductMutex(product(2)), nullptr) << "held by the context"; });

  // The optional lets the context be destroyed at a chosen point, between the two probes.
  std::optional<PipelineContext> gone;
  gone.emplace();
  gone->Entries.push_back(std::make_unique<FakeEntry>(Product(7)));
  ASSERT_TRUE(gone->LockUpdate());
  InChild([&] { EXPECT_EQ(TryLockProductMutex(product(7)), nullptr); });
  gone.reset();
  InChild(
      [&] { EXPECT_NE(TryLockProductMutex(product(7)), nullptr) << "released with the context"; });
}

}  // namespace
}  // namespace quor::shared::setup::web
