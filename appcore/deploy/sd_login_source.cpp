// The machine's logind through libsystemd's sd-login calls.
#include <systemd/sd-login.h>

#include <cstdlib>

#include "appcore/deploy/desktop_user.h"

namespace quor::appcore {

namespace {

// Takes over a string sd-login allocated.
void TakeString(char* text, std::string& into) {
  // A failed call can leave the pointer null, from which a std::string must not be made; free
  // accepts null.
  into = text != nullptr ? text : "";
  std::free(text);
}

// Results pass through as sd-login gives them, a negative errno code meaning failure.
class SdLogin final : public LogindSource {
 public:
  int GetSeats(std::vector<std::string>& seats) const override {
    char** list = nullptr;
    const int count = sd_get_seats(&list);
    seats.clear();
    if (list != nullptr) {
      // The array ends with a null pointer, so the loop needs no count. Each name and the array
      // itself are separate allocations to free.
      for (char** seat = list; *seat != nullptr; ++seat) {
        seats.emplace_back(*seat);
        std::free(*seat);
      }
      std::free(list);
    }
    return count;
  }
  int GetActiveSession(const std::string& seat, std::string& session) const override {
    char* text = nullptr;
    // The null last argument declines the session's uid.
    const int result = sd_seat_get_active(seat.c_str(), &text, nullptr);
    TakeString(text, session);
    return result;
  }
  int GetSessionType(const std::string& session, std::string& type) const override {
    char* text = nullptr;
    const int result = sd_session_get_type(session.c_str(), &text);
    TakeString(text, type);
    return result;
  }
  int IsSessionActive(const std::string& session) const override {
    return sd_session_is_active(session.c_str());
  }
  int GetSessionUid(const std::string& session, std::uint32_t& uid) const override {
    // After a failure uid can read 0, which is also root's, so the result must be checked first.
    uid_t value = 0;
    const int result = sd_session_get_uid(session.c_str(), &value);
    uid = static_cast<std::uint32_t>(value);
    return result;
  }
};

}  // namespace

const LogindSource& SystemLogind() {
  // Made on the first call and kept until exit, so the reference stays valid.
  static const SdLogin source;
  return source;
}

}  // namespace quor::appcore
