// Endpoints and objects with recording factories: the factory each service name goes to, the
// addressed method, shared implementations, call options, and an empty factory slot.
#include "blcore/services/endpoint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blcore/services/remote_service_cache.h"
#include "core/runtime/session.h"
#include "rpc/client/auth_data.h"
#include "rpc/server/call_param.h"

namespace quor::blcore {
namespace {

// Keeps what InvokeMethod was given. The raw context pointer is only compared by address, and
// params holds just the number of arguments, because ParamList entries point at locals of the
// calling test.
struct EndPointCall {
  std::wstring fullName;
  IContext* context;
  std::shared_ptr<IContext> session;
  std::size_t params;
};

class RecordingEndPoint final : public AbstractEndPoint {
 public:
  RecordingEndPoint(std::wstring origin, std::wstring service, bool hasAuth)
      : origin(std::move(origin)), service(std::move(service)), hasAuth(hasAuth) {}
  // The result parameter is left alone, so a caller's answer variable keeps the value it had
  // before the call.
  void InvokeMethod(const std::wstring& fullName, IContext* context,
                    std::shared_ptr<IContext> sessionContext, const ParamList& params,
                    quor::detail::IParam&) override {
    calls.push_back({fullName, context, std::move(sessionContext), params.size()});
  }
  void SetCallOption(int first, int second) override { options.emplace_back(first, second); }

  std::wstring origin;
  std::wstring service;
  bool hasAuth;
  std::vector<EndPointCall> calls;
  std::vector<std::pair<int, int>> options;
};

class RecordingFactory final : public IEndPointFactory {
 public:
  explicit RecordingFactory(std::wstring origin) : origin_(std::move(origin)) {}
  AbstractEndPoint* Create(const std::wstring& service, bool flag,
                           const std::shared_ptr<const rpc::SidAuthData>& auth) override {
    // Every endpoint and object in these tests is built with true, so a false here means the flag
    // was lost on its way to the factory. EXPECT does not stop the call, and an endpoint is still
    // returned.
    EXPECT_TRUE(flag);
    ++created;
    // The factory keeps no pointer to what it makes. Tests reach the endpoint again through
    // EndPoint::Impl(), as Recorded does.
    return new RecordingEndPoint(origin_, service, auth != nullptr);
  }
  int created = 0;

 private:
  std::wstring origin_;
};

// Knows "Known" as a local service, and counts the questions.
class EndPointKnownService final : public IServiceInformationProvider {
 public:
  // Fills in only "Texted". For any other name it returns false and leaves the builder untouched.
  bool FillByName(StringView name, RemoteServiceInfoBuilder& info, int) override {
    if (name.sv() != L"Texted") return false;
    info.Edit().endpointText = L"texted-endpoint";
    return true;
  }
  bool FillCurrent(RemoteServiceInfoBuilder&) override { return false; }
  bool IsKnownService(StringView name) override {
    ++asked;
    return name.sv() == L"Known";
  }
  int asked = 0;
};

class EndPointTest : public ::testing::Test {
 protected:
  // The setters hand back the factory they replace. TearDown needs those two pointers, because the
  // slots outlive the test and later tests in the process would otherwise get these recorders.
  void SetUp() override {
    previousLocal_ = SetLocalEndPointFactory(local_);
    previousRemote_ = SetRemoteEndPointFactory(remote_);
    AddServiceInformationProvider(known_);
  }
  void TearDown() override {
    RemoveServiceInformationProvider(known_);
    SetLocalEndPointFactory(previousLocal_);
    SetRemoteEndPointFactory(previousRemote_);
  }
  // The cast to a reference throws std::bad_cast if the endpoint did not come from a
  // RecordingFactory, so a wrong type ends the test instead of being read as a recorder.
  static RecordingEndPoint& Recorded(const EndPoint& endpoint) {
    return dynamic_cast<RecordingEndPoint&>(*endpoint.Impl());
  }
  std::shared_ptr<RecordingFactory> local_ = std::make_shared<RecordingFactory>(L"local");
  std::shared_ptr<RecordingFactory> remote_ = std::make_shared<RecordingFactory>(L"remote");
  std::shared_ptr<EndPointKnownService> known_ = std::make_shared<EndPointKnownService>();
  std::shared_ptr<IEndPointFactory> previousLocal_, previousRemote_;
};

TEST_F(EndPointTest, TheServiceNameAndTheSessionChooseTheFactory) {
  struct Case {
    std::wstring service, sessionId, origin;
    int providerQuestions;
  };
  // An empty name is local with or without a session, and no provider is asked. A named service
  // with a session is remote, even "Known". Only a name without a session leads to a question:
  // "Known" is answered true and stays local, "Other" is answered false and goes remote.
  const std::vector<Case> cases = {
      {L"", L"", L"local", 0},
      {L"", L"sid-1", L"local", 0},
      {L"Known", L"sid-1", L"remote", 0},  // a session never asks the providers
      {L"Known", L"", L"local", 1},
      {L"Other", L"", L"remote", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.service + L"/" + c.sessionId));
    known_->asked = 0;
    const EndPoint endpoint(c.service, true, c.sessionId);
    EXPECT_EQ(Recorded(endpoint).origin, c.origin);
    EXPECT_EQ(Recorded(endpoint).service, c.service);
    EXPECT_EQ(Recorded(endpoint).hasAuth, !c.sessionId.empty());
    EXPECT_EQ(known_->asked, c.providerQuestions);
  }
  // A remote endpoint takes over its service description's endpoint text.
  ClearRemoteServiceCache();
  // The cache was emptied first so that the description comes from known_ and not from an earlier
  // lookup. The temporary endpoint lives until the whole comparison is done, so the reference from
  // Recorded stays valid.
  EXPECT_EQ(Recorded(EndPoint(L"Texted", true, L"sid")).endpointText, L"texted-endpoint");
  EXPECT_EQ(Recorded(EndPoint(L"Other", true, L"")).endpointText, L"");
  // Drops the descriptions read through known_, which TearDown is about to remove.
  ClearRemoteServiceCache();
}

TEST_F(EndPointTest, ObjectsAddressTheirMethodsAndShareTheImplementation) {
  const EndPoint endpoint(L"", true, L"");
  const EndPoint copy = endpoint;
  const Object named(L"HTTPProxy", endpoint);
  const Object unnamed(L"", copy);
  EXPECT_EQ(copy.Impl(), endpoint.Impl());
  EXPECT_EQ(named.Impl(), endpoint.Impl());
  // The endpoint, its copy and both objects use one implementation, so the factory ran once.
  EXPECT_EQ(local_->created, 1);

  int value = 1;
  detail::IntegralParam<int> argument(&value);
  int answer = 0;
  detail::IntegralParam<int> result(&answer);
  // No context is passed, yet the recorder must see the address of CurrentContext(): Invoke fills
  // it in before calling InvokeMethod.
  named.Impl()->Invoke(named.Name(), L"SetGlobalProxy", nullptr, nullptr, {&argument}, result);
  unnamed.Impl()->Invoke(unnamed.Name(), L"Run", nullptr, nullptr, {}, result);
  const auto& calls = Recorded(endpoint).calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].fullName, L"HTTPProxy.SetGlobalProxy");
  EXPECT_EQ(calls[0].params, 1u);
  EXPECT_EQ(calls[0].context, &CurrentContext());
  // An object without a name is addressed by the base object's name, joined to the method with a
  // dot like any other.
  EXPECT_EQ(calls[1].fullName, L"БазовыйОбъект.Run");

  EndPoint option(L"Updater", true, L"");
  option.SetCallOption(10000, 0);
  EXPECT_EQ(Recorded(option).options, (std::vector<std::pair<int, int>>{{10000, 0}}));
  // Given a service name instead of an endpoint, the object makes its own. "Updater" is not known
  // to the provider and there is no session, so it is remote.
  const Object temporary(L"HTTPProxy", L"Updater", true);
  EXPECT_EQ(dynamic_cast<RecordingEndPoint&>(*temporary.Impl()).origin, L"remote");
}

TEST_F(EndPointTest, AnEmptyFactorySlotIsAnInternalError) {
  // TearDown restores the factory saved in SetUp, so the empty slot does not reach other tests.
  SetRemoteEndPointFactory(nullptr);
  try {
    EndPoint endpoint(L"Updater", true, L"");
    // Without this line a constructor that did not throw would let the test pass unnoticed.
    ADD_FAILURE() << "made an endpoint without a factory";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Details(), L"Не зарегистрирована фабрика конечных точек для сервиса \"Updater\"");
  }
}

}  // namespace
}  // namespace quor::blcore
