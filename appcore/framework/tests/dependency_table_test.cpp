// Dependency table tests: replacement, reverse teardown, the alternative identity, failing
// constructors and the misuse error for a missing type.
#include "appcore/framework/dependency_table.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "appcore/framework/api_misuse.h"
#include "appcore/framework/tests/framework_test_support.h"

namespace quor::appcore {
namespace {

// Appends "+name" on construction and "-name" on destruction to a shared trace.
struct TrackedDependency {
  // The object keeps a reference to the trace and writes to it again when destroyed, so the trace
  // must outlive the table. The fixture's string does, as the tables are locals of the test
  // bodies.
  TrackedDependency(std::string& trace, std::string name) : trace_(trace), name_(std::move(name)) {
    trace_ += "+" + name_;
  }
  ~TrackedDependency() { trace_ += "-" + name_; }
  std::string& trace_;
  std::string name_;
};
// First and Second differ only in type, which gives each its own entry in the table. The inherited
// constructor lets Register pass the trace and the name straight through.
struct First : TrackedDependency {
  using TrackedDependency::TrackedDependency;
};
struct Second : TrackedDependency {
  using TrackedDependency::TrackedDependency;
};
struct Failing {
  Failing() { throw std::runtime_error("cannot build"); }
};
struct Missing {};

class DependencyTableTest : public testing::LogCaptureTest {
 protected:
  std::string trace;
};

TEST_F(DependencyTableTest, TeardownDestroysLaterRegistrationsFirst) {
  DependencyTable table;
  table.Register<First>(trace, "a");
  table.Register<Second>(trace, "b");
  EXPECT_EQ(table.Resolve<First>().name_, "a");
  EXPECT_EQ(table.Resolve<Second>().name_, "b");
  table.Teardown();
  // Reverse order lets a later object still use an earlier one while it is being destroyed.
  EXPECT_EQ(trace, "+a+b-b-a");
}

TEST_F(DependencyTableTest, RegisteringTwiceReplacesTheFirstObjectAtOnce) {
  DependencyTable table;
  table.Register<First>(trace, "one");
  table.Register<First>(trace, "two");
  // "+two" stands before "-one": the new object is fully built before the old one is destroyed, so
  // a constructor that throws cannot cost the table its old entry.
  EXPECT_EQ(trace, "+one+two-one");
  EXPECT_EQ(table.Resolve<First>().name_, "two");
  table.Teardown();  // the second removal finds nothing left
  EXPECT_EQ(trace, "+one+two-one-two");
}

TEST_F(DependencyTableTest, ThrowingConstructorLeavesTheTableUnchanged) {
  DependencyTable table;
  table.Register<First>(trace, "kept");
  // The constructor's own exception passes through Register unchanged. No entry for the type
  // remains, so resolving it afterwards is reported as a missing dependency.
  EXPECT_THROW(table.Register<Failing>(), std::runtime_error);
  EXPECT_EQ(table.Resolve<First>().name_, "kept");
  EXPECT_THROW(table.Resolve<Failing>(), ApiMisuse);
}

TEST_F(DependencyTableTest, ResolveFallsBackToTheAlternativeIdentity) {
  DependencyTable table;
  // The alternative is kept under a second identity of the same type, and Resolve turns to it only
  // when the main identity has no entry.
  table.RegisterAlternative<First>(trace, "alt");
  EXPECT_EQ(table.Resolve<First>().name_, "alt");
  table.Register<First>(trace, "main");
  EXPECT_EQ(table.Resolve<First>().name_, "main");
  // TypeId names only the main identity, so the alternative survives this removal and answers
  // again.
  table.Remove(TypeId<First>());
  EXPECT_EQ(table.Resolve<First>().name_, "alt");
}

TEST_F(DependencyTableTest, MissingTypeRaisesTheMisuseErrorWithItsName) {
  DependencyTable table;
  // The error is caught by hand because its text is compared. FAIL is reached only if Resolve
  // returns, and it leaves the test at once.
  try {
    table.Resolve<Missing>();
    FAIL();
  } catch (const ApiMisuse& e) {
    EXPECT_STREQ(e.what(), "DI could not find dependency quor::appcore::{anonymous}::Missing");
  }
  EXPECT_EQ(Log().Count(L"BUG! DI could not find dependency"), 1u);
}

// TryResolve searches in the same order as Resolve, the main identity before the alternative, but
// a miss is an ordinary answer: a null pointer and no log record.
TEST_F(DependencyTableTest, TryResolveAnswersNullWithoutReportingMisuse) {
  DependencyTable table;
  EXPECT_EQ(table.TryResolve<Missing>(), nullptr);
  table.RegisterAlternative<First>(trace, "alt");
  ASSERT_NE(table.TryResolve<First>(), nullptr);
  EXPECT_EQ(table.TryResolve<First>()->name_, "alt");
  First& main = table.Register<First>(trace, "main");
  EXPECT_EQ(table.TryResolve<First>(), &main);
  EXPECT_EQ(Log().Count(L"DI could not find dependency"), 0u);
}

TEST_F(DependencyTableTest, CustomTeardownStepsRunInReverseBeforeRemainingEntries) {
  {
    DependencyTable table;
    // Teardown steps and registered objects share one order. Added here are A, x and B, so
    // destruction runs B, destroys x and then runs A.
    table.AddTeardown([&] { trace += "[A]"; });
    table.Register<First>(trace, "x");
    table.AddTeardown([&] { trace += "[B]"; });
  }  // destruction tears down
  EXPECT_EQ(trace, "+x[B]-x[A]");
}

}  // namespace
}  // namespace quor::appcore
