// The loader's process-wide registry: the project tree of components with their folders, and the
// observers told about the stages of loading.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/text/exception.h"
#include "core/text/string_view.h"

namespace quor::ld {

// Raised when the project tree cannot answer, for example when it has no root.
class ProjectException : public Exception {
 public:
  ProjectException(int code, std::wstring&& details, std::wstring&& message);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

// Logs details (with the thread's described actions) as an error and throws ProjectException
// with the translated internal-error message.
[[noreturn]] void ThrowProjectException(int code, StringView details);
// Code -1; a null text gives empty details.
[[noreturn]] void ThrowProjectException(const wchar_t* details);

// Node kinds the lookups know.
inline constexpr int kRootNode = 0;
inline constexpr int kComponentNode = 2;

// One node of the project tree.
class ProjectNode {
 public:
  ProjectNode(int kind, std::optional<std::wstring> name, std::string folder,
              const ProjectNode* parent)
      : kind_(kind), name_(std::move(name)), folder_(std::move(folder)), parent_(parent) {}

  int Kind() const noexcept { return kind_; }
  const std::optional<std::wstring>& Name() const noexcept { return name_; }
  // The component's folder as native text.
  std::string FolderPath() const { return folder_; }
  const ProjectNode* Parent() const noexcept { return parent_; }

 private:
  int kind_;
  std::optional<std::wstring> name_;
  std::string folder_;
  const ProjectNode* parent_;
};

// Told about the stages of loading. Each pair announces a stage's start (with its display text)
// and its end. Notifications never throw.
class LoaderObserver {
 public:
  virtual ~LoaderObserver() = default;
  virtual void OnProjectOpening() noexcept {}
  virtual void OnProjectOpened() noexcept {}
  virtual void OnMetadataLoadStarted(StringView text) noexcept = 0;
  virtual void OnMetadataLoadFinished() noexcept = 0;
  virtual void OnModulesLoadStarted(StringView text) noexcept = 0;
  virtual void OnModulesLoadFinished() noexcept = 0;
  virtual void OnResourcesLoadStarted(StringView text) noexcept = 0;
  virtual void OnResourcesLoadFinished() noexcept = 0;
  virtual void OnServicesStartStarted(StringView text) noexcept = 0;
  virtual void OnServicesStartFinished() noexcept = 0;
  virtual void OnProjectClosing() noexcept {}
  virtual void OnProjectClosed() noexcept {}
};

// The stage in progress as the loader's own observer records it: display text and stage code.
struct LoadingStage {
  std::wstring text;
  int code = 0;
};

// The registry. Nothing in this system adds nodes, so lookups report components as absent.
//   Loader::Instance()->HasComponent(L"i18n") == false
class Loader {
 public:
  static std::unique_ptr<Loader>& Instance();

  bool HasComponent(StringView name) const;
  bool HasComponent(const std::wstring& name) const { return HasComponent(StringView(name)); }
  bool HasComponent(const wchar_t* name) const { return HasComponent(StringView(name)); }
  // The first component of that name in depth-first order, or null; throws ProjectException
  // when the tree has no root.
  const ProjectNode* FindComponent(StringView name) const;
  const ProjectNode* FindRoot() const;
  const ProjectNode* Root() const;

  // Adds a node under parent (null for the root) and returns it.
  const ProjectNode* AddNode(int kind, std::optional<std::wstring> name, std::string folder,
                             const ProjectNode* parent);

  // The observers in registration order; the first records the current stage.
  const std::vector<std::shared_ptr<LoaderObserver>>& Observers() const noexcept {
    return observers_;
  }
  std::optional<LoadingStage> CurrentStage() const;

  Loader();
  ~Loader();

 private:
  const ProjectNode* FindRootLocked() const;
  const ProjectNode* Search(const ProjectNode* parent, StringView name) const;

  std::vector<std::unique_ptr<ProjectNode>> nodes_;
  std::multimap<int, const ProjectNode*> by_kind_;
  std::multimap<const ProjectNode*, const ProjectNode*> children_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<LoaderObserver>> observers_;
  LoaderObserver* stage_observer_ = nullptr;
};

}  // namespace quor::ld
