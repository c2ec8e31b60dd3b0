// The project tree registry and its current-stage observer.
#include "core/runtime/project_tree.h"

#include <stdexcept>

#include "core/text/error_context.h"
#include "core/text/error_log.h"
#include "core/text/internal_error_core.h"
#include "core/text/translate.h"

namespace quor::ld {

namespace {

// Keeps project nodes in one owning list with two indexes, by kind and by parent, and answers
// component lookups by walking the parent index down from the root. AddNode fills all three under
// one mutex; FindRootLocked and Search rely on their caller holding it. The stage in progress is
// separate state: an observer that the constructor registers first records starts and ends under
// its own mutex, and CurrentStage reads it back. Where a root is required and missing, the error
// is logged and then thrown.
constexpr wchar_t kNoRoot[] = L"Не удалось определить корень дерева проекта!";

// Stage codes are distinct bits, assigned in the order of the notification pairs.
constexpr int kMetadataStage = 4;
constexpr int kModulesStage = 16;
constexpr int kResourcesStage = 8;
constexpr int kServicesStage = 32;

// Holds one stage at most, so stages do not nest: if metadata starts, then modules start and
// finish, Current() is empty although metadata has not finished.
class CurrentLoadingStageObserver : public LoaderObserver {
 public:
  void OnMetadataLoadStarted(StringView text) noexcept override { Start(text, kMetadataStage); }
  void OnMetadataLoadFinished() noexcept override { Finish(); }
  void OnModulesLoadStarted(StringView text) noexcept override { Start(text, kModulesStage); }
  void OnModulesLoadFinished() noexcept override { Finish(); }
  void OnResourcesLoadStarted(StringView text) noexcept override { Start(text, kResourcesStage); }
  void OnResourcesLoadFinished() noexcept override { Finish(); }
  void OnServicesStartStarted(StringView text) noexcept override { Start(text, kServicesStage); }
  void OnServicesStartFinished() noexcept override { Finish(); }

  std::optional<LoadingStage> Current() const {
    // The stage is copied out under the lock, so the caller never reads a text that another thread
    // is replacing.
    std::lock_guard<std::mutex> lock(mutex_);
    return stage_;
  }

 private:
  void Start(StringView text, int code) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      // The view is copied because the stage outlives the notification. An exception must not
      // leave this noexcept function, which would end the process; the reset in the handler also
      // keeps an earlier stage from passing as the current one.
      stage_ = LoadingStage{text.str(), code};
    } catch (...) {  // out of memory: the stage is simply not recorded
      stage_.reset();
    }
  }
  // Any end clears the stage, whichever stage it was.
  void Finish() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    stage_.reset();
  }

  mutable std::mutex mutex_;
  std::optional<LoadingStage> stage_;
};

// A node without a name matches an empty search text, just as a node whose name is empty does.
bool NameEquals(const std::optional<std::wstring>& name, StringView searched) {
  if (!name) return searched.empty();
  return StringView(*name) == searched;
}

}  // namespace

ProjectException::ProjectException(int code, std::wstring&& details, std::wstring&& message)
    : Exception(code, std::move(details), std::move(message)) {}

std::vector<const std::type_info*> ProjectException::TypeHierarchy() const {
  return AppendType<ProjectException>(Exception::TypeHierarchy());
}

void ThrowProjectException(int code, StringView details) {
  // A null pointer is accepted only with length 0, as empty details; with any other length it is
  // refused before the text is read or logged.
  if (details.data() == nullptr && details.size() != 0)
    throw std::logic_error("basic_string: construction from null is not valid");
  std::wstring text = DescribeActions(details);
  LogError(text);
  throw ProjectException(code, std::move(text), lang::Translate(kInternalErrorMessage));
}

void ThrowProjectException(const wchar_t* details) {
  ThrowProjectException(-1, details ? StringView(details) : StringView());
}

Loader::Loader() {
  // The raw pointer is taken before the move empties the shared pointer. It stays valid because
  // observers_ keeps the object alive and is handed out as const only.
  auto observer = std::make_shared<CurrentLoadingStageObserver>();
  stage_observer_ = observer.get();
  observers_.push_back(std::move(observer));
}

Loader::~Loader() = default;

std::unique_ptr<Loader>& Loader::Instance() {
  static std::unique_ptr<Loader> owner;
  static std::once_flag once;
  // If construction throws, the next call tries again. After a success the flag is spent: a caller
  // that empties the returned owner gets it back empty later, not a new loader.
  std::call_once(once, [] { owner = std::make_unique<Loader>(); });
  return owner;
}

const ProjectNode* Loader::AddNode(int kind, std::optional<std::wstring> name, std::string folder,
                                   const ProjectNode* parent) {
  // Each node has its own heap allocation, so the pointers in the indexes and in child nodes
  // survive growth of nodes_. A node with a null parent gets no entry in children_ and is found
  // through its kind alone.
  auto node = std::make_unique<ProjectNode>(kind, std::move(name), std::move(folder), parent);
  const ProjectNode* added = node.get();
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_.push_back(std::move(node));
  by_kind_.emplace(kind, added);
  if (parent) children_.emplace(parent, added);
  return added;
}

const ProjectNode* Loader::FindRootLocked() const {
  // With several nodes of the root kind, std::multimap::find does not promise which one is
  // returned.
  const auto found = by_kind_.find(kRootNode);
  return found == by_kind_.end() ? nullptr : found->second;
}

const ProjectNode* Loader::FindRoot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindRootLocked();
}

const ProjectNode* Loader::Root() const {
  const ProjectNode* root = FindRoot();
  if (!root) ThrowProjectException(kNoRoot);
  return root;
}

// Tests each child before its descendants, and siblings in the order they were added: with A
// (holding C) and B under the root, the order is A, C, B. Nodes of other kinds never match but are
// still descended into, and the starting node itself is not tested.
const ProjectNode* Loader::Search(const ProjectNode* parent, StringView name) const {
  const auto range = children_.equal_range(parent);
  for (auto it = range.first; it != range.second; ++it) {
    const ProjectNode* child = it->second;
    if (child->Kind() == kComponentNode && NameEquals(child->Name(), name)) return child;
    if (const ProjectNode* found = Search(child, name)) return found;
  }
  return nullptr;
}

bool Loader::HasComponent(StringView name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const ProjectNode* root = FindRootLocked();
  // A tree without a root answers false here, where FindComponent throws.
  return root && Search(root, name) != nullptr;
}

const ProjectNode* Loader::FindComponent(StringView name) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const ProjectNode* root = FindRootLocked();
  if (!root) {
    // Unlocked first so that logging does not run with the registry locked; the mutex is not
    // recursive, so a lookup made from there on the same thread would block forever.
    lock.unlock();
    ThrowProjectException(kNoRoot);
  }
  return Search(root, name);
}

std::optional<LoadingStage> Loader::CurrentStage() const {
  // The cast holds because only the constructor sets this pointer, and to exactly this type. The
  // pointer never changes afterwards, so the registry mutex is not needed.
  return static_cast<const CurrentLoadingStageObserver*>(stage_observer_)->Current();
}

}  // namespace quor::ld
