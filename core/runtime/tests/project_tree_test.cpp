// The project tree registry: lookups on the empty tree, depth-first search, and the loader's
// current-stage observer.
#include "core/runtime/project_tree.h"

#include "gtest/gtest.h"

namespace {

using quor::ld::Loader;
using quor::ld::ProjectException;

// Exercises the project tree through two kinds of loader: the shared process instance, which has
// no nodes here, and local loaders that each test fills for itself. On the empty tree the queries
// answer false or null, while the calls that must deliver a node throw ProjectException. The later
// tests build a small tree to fix the search order, drive the loader's built-in observer to change
// its current stage, and check how thrown errors carry code and details.
TEST(ProjectTree, TheProcessTreeIsEmpty) {
  Loader& loader = *Loader::Instance();
  EXPECT_EQ(&loader, Loader::Instance().get());
  EXPECT_FALSE(loader.HasComponent(L"i18n"));
  EXPECT_FALSE(loader.HasComponent(std::wstring(L"Поддержка multitenancy")));
  EXPECT_EQ(loader.FindRoot(), nullptr);
  try {
    loader.FindComponent(L"i18n");
    FAIL() << "no exception";
  } catch (const ProjectException& e) {
    EXPECT_EQ(e.Details(), L"Не удалось определить корень дерева проекта!");
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
    ASSERT_EQ(e.TypeHierarchy().size(), 2u);
    EXPECT_EQ(*e.TypeHierarchy().back(), typeid(ProjectException));
  }
  EXPECT_THROW(loader.Root(), ProjectException);
}

TEST(ProjectTree, DepthFirstSearchBelowTheRoot) {
  Loader loader;
  const auto* root = loader.AddNode(quor::ld::kRootNode, L"project", "/p", nullptr);
  const auto* a = loader.AddNode(quor::ld::kComponentNode, L"a", "/p/a", root);
  const auto* deep = loader.AddNode(quor::ld::kComponentNode, L"i18n", "/p/a/i18n", a);
  loader.AddNode(quor::ld::kComponentNode, L"i18n", "/p/i18n", root);  // reached later
  loader.AddNode(5, L"other", "/p/other", root);                       // kind not matched
  // The missing name is what the lookup of the empty string finds at the end of this test.
  loader.AddNode(quor::ld::kComponentNode, std::nullopt, "/p/unnamed", root);

  EXPECT_EQ(loader.Root(), root);
  // The search visits a, then a's child /p/a/i18n, and stops there. A breadth-first search would
  // return /p/i18n instead, since it lies one level higher.
  EXPECT_EQ(loader.FindComponent(L"i18n"), deep);
  EXPECT_EQ(loader.FindComponent(L"i18n")->FolderPath(), "/p/a/i18n");
  EXPECT_TRUE(loader.HasComponent(L"i18n"));
  EXPECT_FALSE(loader.HasComponent(L"I18N"));     // no case folding
  EXPECT_FALSE(loader.HasComponent(L"other"));    // wrong kind
  EXPECT_FALSE(loader.HasComponent(L"project"));  // the root never matches
  EXPECT_TRUE(loader.HasComponent(L""));          // an absent name equals the empty name
}

TEST(ProjectTree, CurrentStageObserver) {
  Loader loader;
  // A new loader already carries one observer, and the calls made on it below show up in
  // CurrentStage().
  ASSERT_EQ(loader.Observers().size(), 1u);
  auto& observer = *loader.Observers().front();
  EXPECT_FALSE(loader.CurrentStage());

  observer.OnMetadataLoadStarted(L"Метаданные");
  ASSERT_TRUE(loader.CurrentStage());
  EXPECT_EQ(loader.CurrentStage()->code, 4);
  EXPECT_EQ(loader.CurrentStage()->text, L"Метаданные");

  observer.OnModulesLoadStarted(L"Модули");  // replaces the current stage
  EXPECT_EQ(loader.CurrentStage()->code, 16);
  observer.OnResourcesLoadStarted(L"r");
  EXPECT_EQ(loader.CurrentStage()->code, 8);
  observer.OnServicesStartStarted(L"s");
  EXPECT_EQ(loader.CurrentStage()->code, 32);

  observer.OnMetadataLoadFinished();  // any end clears, even of another stage
  EXPECT_FALSE(loader.CurrentStage());
  observer.OnServicesStartFinished();
  EXPECT_FALSE(loader.CurrentStage());
}

TEST(ProjectTree, ThrowProjectExceptionForms) {
  try {
    quor::ld::ThrowProjectException(7, L"seven");
  } catch (const ProjectException& e) {
    EXPECT_EQ(e.ErrorCode(), 7);
    EXPECT_EQ(e.Details(), L"seven");
  }
  try {
    // The cast passes a null wide string, which becomes empty details with the default code -1.
    quor::ld::ThrowProjectException(static_cast<const wchar_t*>(nullptr));
  } catch (const ProjectException& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Details(), L"");
  }
  // A null pointer paired with a length of 3 is not treated as empty text like the plain null
  // above: it ends in std::logic_error.
  EXPECT_THROW(quor::ld::ThrowProjectException(1, quor::StringView(nullptr, 3)), std::logic_error);
}

}  // namespace
