// Test support: logind answered from a table, installed for one scope, with the calls it got.
#pragma once

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "appcore/deploy/desktop_user.h"

namespace quor::appcore::test_support {

struct FakeSession {
  std::string type;  // sd_session_get_type's answer
  int active = 1;    // sd_session_is_active's answer (negative: the error)
  std::uint32_t uid = 0;
  int uid_error = 0;   // negative: sd_session_get_uid fails with it
  int type_error = 0;  // negative: sd_session_get_type fails with it
};

class FakeLogind final : public LogindSource {
 public:
  int seats_error = 0;  // negative: sd_get_seats fails with it
  std::vector<std::string> seats;
  std::map<std::string, std::string> active_sessions;  // by seat; a missing seat gives -ENXIO
  std::map<std::string, FakeSession> sessions;         // a missing session gives -ENXIO

  FakeLogind() { testing::SetLogindSource(this); }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;
  ~FakeLogind() override { testing::SetLogindSource(nullptr); }

  // The calls made, as "IsSessionActive 3".
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  int GetSeats(std::vector<std::string>& out) const override {
    Record("GetSeats");
    if (seats_error < 0) return seats_error;
    out = seats;
    return static_cast<int>(out.size());
  }
  int GetActiveSession(const std::string& seat, std::string& session) const override {
    Record("GetActiveSession " + seat);
    const auto found = active_sessions.find(seat);
    if (found == active_sessions.end()) return -ENXIO;
    session = found->second;
    return 0;
  }
  int GetSessionType(const std::string& session, std::string& type) const override {
    Record("GetSessionType " + session);
    const FakeSession* s = Find(session);
    if (s == nullptr) return -ENXIO;
    if (s->type_error < 0) return s->type_error;
    type = s->type;
    return 0;
  }
  int IsSessionActive(const std::string& session) const override {
    Record("IsSessionActive " + session);
    const FakeSession* s = Find(session);
    return s == nullptr ? -ENXIO : s->active;
  }
  int GetSessionUid(const std::string& session, std::uint32_t& uid) const override {
    Record("GetSessionUid " + session);
    const FakeSession* s = Find(session);
    if (s == nullptr) return -ENXIO;
    if (s->uid_error < 0) return s->uid_error;
    uid = s->uid;
    return 0;
  }

 private:
  const FakeSession* Find(const std::string& session) const {
    const auto found = sessions.find(session);
    return found == sessions.end() ? nullptr : &found->second;
  }
  void Record(std::string call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace quor::appcore::test_support
