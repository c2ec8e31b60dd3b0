// Liveness of an owner as seen from work on other threads: the owner holds an AliveCheckerMt,
// the work holds an AliveObserverMt and only touches the owner inside IfAlive.
//   AliveCheckerMt alive;                    // member of the owner
//   worker.Submit([o = alive.Observer(), this] { o.IfAlive([&] { result_ = 42; }); });
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace quor::appcore {

namespace AliveChecker {
// An empty object whose lifetime marks its owner as alive.
struct Identity {};
}  // namespace AliveChecker

class AliveObserverMt;

class AliveCheckerMt {
 public:
  AliveCheckerMt()
      : identity_(std::make_shared<AliveChecker::Identity>()),
        mutex_(std::make_shared<std::mutex>()) {}
  AliveCheckerMt(const AliveCheckerMt&) = delete;
  AliveCheckerMt& operator=(const AliveCheckerMt&) = delete;
  // After this no observer finds the owner alive; an observer inside IfAlive delays it.
  ~AliveCheckerMt() {
    Disarm();
    mutex_.reset();
  }

  // From now on no observer finds the owner alive; waits for an observer inside IfAlive. For an
  // owner that must stop the work before it takes its other members apart.
  void Disarm() {
    std::lock_guard lock(*mutex_);
    identity_.reset();
  }

  inline AliveObserverMt Observer() const;

 private:
  std::shared_ptr<AliveChecker::Identity> identity_;
  std::shared_ptr<std::mutex> mutex_;
};

class AliveObserverMt {
 public:
  AliveObserverMt(std::weak_ptr<AliveChecker::Identity> identity, std::shared_ptr<std::mutex> mutex)
      : identity_(std::move(identity)), mutex_(std::move(mutex)) {}

  // Runs step under the owner's mutex when the owner is still alive; returns whether it ran.
  template <class Step>
  bool IfAlive(Step&& step) const {
    std::lock_guard lock(*mutex_);
    const std::shared_ptr<AliveChecker::Identity> alive = identity_.lock();
    if (!alive) return false;
    std::forward<Step>(step)();
    return true;
  }

 private:
  std::weak_ptr<AliveChecker::Identity> identity_;
  std::shared_ptr<std::mutex> mutex_;
};

AliveObserverMt AliveCheckerMt::Observer() const { return AliveObserverMt(identity_, mutex_); }

}  // namespace quor::appcore
