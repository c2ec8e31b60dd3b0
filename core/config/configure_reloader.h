// ConfigureReloader: the base of objects that rebuild settings derived from configuration
// parameters when those parameters change.
//   class Level : public ConfigureReloader {
//     Level() { SetParameters({L"Ядро.Логирование.Уровень"}); Reload({}); }
//     ~Level() override { Stop(); }
//     void Reload(const Names&) override { level_ = Config::Instance().GetStringOr(...); }
//   };
#pragma once

#include <memory>
#include <set>
#include <string>

namespace quor {

class StillAlive;

class ConfigureReloader {
 public:
  using Names = std::set<std::wstring>;

  ConfigureReloader();
  // Stops, then removes the subscription without a log line.
  virtual ~ConfigureReloader();
  ConfigureReloader(const ConfigureReloader&) = delete;
  ConfigureReloader& operator=(const ConfigureReloader&) = delete;

  // Called with the changed tracked names (every changed name when nothing is tracked), on the
  // thread that called Config::Set, with that thread's name empty.
  virtual void Reload(const Names& changed) = 0;

  // Subscribes (or subscribes again) with the current tracked names.
  void AddSubscription();
  void RemoveSubscription();
  void SetParameters(Names names);
  // Subscribes again only when a name was not tracked yet.
  void AddParameters(const Names& names);
  // Subscribes with the tracked names; with none, every parameter is tracked.
  void TrackAll();
  // After Stop no Reload starts, and a Reload running on another thread has finished. Called
  // from inside this object's own Reload it would wait for itself: it throws a "BUG! " error.
  void Stop();

  const Names& TrackedNames() const noexcept { return tracked_; }
  bool IsSubscribed() const noexcept { return subscribed_; }
  const std::wstring& SubscriptionKey() const noexcept { return key_; }

 private:
  bool InOwnReload() const noexcept;

  bool subscribed_ = false;
  Names tracked_;
  std::wstring key_;
  bool destroying_ = false;
  std::shared_ptr<StillAlive> alive_;
};

}  // namespace quor
