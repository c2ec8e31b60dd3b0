// The toolkit's shared context: context stacks, non-owning callables, themes and theme lookups,
// and the element tree scopes.
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <stdexcept>
#include <string>

#include "appcore/framework/api_misuse.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/function_ref.h"
#include "appcore/graphics/tests/ui_test_support.h"
#include "appcore/graphics/theme.h"
#include "core/log/tests/log_test_support.h"

namespace quor::appcore {
namespace {

using testing::HeadlessUiTest;
using testing::LogCaptureTest;

// ---- context stacks ------------------------------------------------------------------------------

template <class Tag>
std::string EmptyStackText() {
  // Turns the exception into its text so that a test can compare it in one line. Each call makes
  // one failing Top(), which matters to tests that count log lines.
  try {
    ui::ContextStack<Tag>::Top();
  } catch (const ApiMisuse& error) {
    return error.what();
  }
  // Reached only when Top() returns normally; the text comparison in the caller then fails with a
  // readable value.
  return "no error";
}

class ContextStackTest : public LogCaptureTest {};

TEST_F(ContextStackTest, EmptyStacksThrowApiMisuseNamingTheirTag) {
  // These three lookups must come before the log counts below and happen once per tag: the counts
  // expect exactly one line for each.
  EXPECT_EQ(EmptyStackText<ui::FontCache>(),
            "Не задан quor::appcore::ui::FontCache, стек пуст!");
  EXPECT_EQ(EmptyStackText<ui::ThemeRef>(), "Не задан quor::appcore::ui::ThemeRef, стек пуст!");
  EXPECT_EQ(EmptyStackText<ui::NeedRedrawOut>(),
            "Не задан quor::appcore::ui::NeedRedrawOut, стек пуст!");
  // Each is reported as a bug once, when it is made.
  EXPECT_EQ(Log().Count(L"BUG! Не задан quor::appcore::ui::FontCache, стек пуст!"), 1u);
  EXPECT_EQ(Log().Count(L"BUG! Не задан quor::appcore::ui::ThemeRef, стек пуст!"), 1u);
  EXPECT_EQ(Log().Count(L"BUG! Не задан quor::appcore::ui::NeedRedrawOut, стек пуст!"), 1u);
  // TopOrNull() is the lookup for optional context: on the same empty stack it answers null where
  // Top() throws.
  EXPECT_EQ(ui::ContextStack<ui::NeedRedrawOut>::TopOrNull(), nullptr);
}

TEST(ContextStackScopeTest, ScopesNestPerTagAndPopOnEveryPath) {
  using Redraw = ui::ContextStack<ui::NeedRedrawOut>;
  bool outer = false;
  bool inner = false;
  {
    // The scope is given the address of the flag and Top() hands that same address back, so both
    // flags are declared outside every scope that refers to them.
    Redraw::Scope first(&outer);
    EXPECT_EQ(Redraw::Top(), &outer);
    {
      Redraw::Scope second(&inner);
      EXPECT_EQ(Redraw::Top(), &inner);
      // Another tag's stack is apart.
      EXPECT_EQ(ui::ContextStack<ui::FontCache>::TopOrNull(), nullptr);
      *Redraw::Top() = true;
    }
    EXPECT_EQ(Redraw::Top(), &outer);
    // Unwinding destroys the scope before the handler runs, so the top is the outer flag again by
    // the time the check after the handler is made.
    try {
      Redraw::Scope thrown(&inner);
      throw std::runtime_error("drawing failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Redraw::Top(), &outer);
  }
  EXPECT_EQ(Redraw::TopOrNull(), nullptr);
  // The write through Top() was made while the inner flag was on top, so only that flag changed.
  EXPECT_TRUE(inner);
  EXPECT_FALSE(outer);
}

// ---- non-owning callables --------------------------------------------------------------------------

int Triple(int value) { return value * 3; }

TEST(FunctionRefTest, RefersToCallablesWithoutOwningThem) {
  // One word for the context and one for the function to call. A larger size would mean the
  // reference had begun to store something of the callable itself.
  static_assert(sizeof(ui::FunctionRef<void()>) == 2 * sizeof(void*));
  int calls = 0;
  // A named lambda, because the reference only points at it and it must outlive both the reference
  // and its copy. The running total shows that one object is called throughout: 2, then 2 + 3 = 5,
  // then 5 + 1 = 6 through the copy.
  auto count = [&calls](int step) {
    calls += step;
    return calls;
  };
  const ui::FunctionRef<int(int)> ref = count;
  EXPECT_EQ(ref(2), 2);
  EXPECT_EQ(ref(3), 5);
  // The context is the address of the lambda itself, which proves that no copy was made.
  EXPECT_EQ(ref.Context(), &count);
  EXPECT_FALSE(ref.IsEmpty());
  // Copies refer to the same callable.
  const ui::FunctionRef<int(int)> copy = ref;
  EXPECT_EQ(copy(1), 6);

  // A function is kept by its address, so a temporary pointer to it is fine.
  const ui::FunctionRef<int(int)> function = &Triple;
  EXPECT_EQ(function(7), 21);

  // The two words given directly: the function receives the context first.
  int target = 0;
  // The lambda captures nothing, so it can become a plain function pointer; its state comes in
  // through the context. With x = 4 and y = 2 it stores 4 * 10 + 2 = 42, while swapped arguments
  // would give 24.
  const ui::FunctionRef<void(float, float)> raw(&target, [](void* context, float x, float y) {
    *static_cast<int*>(context) = static_cast<int>(x * 10 + y);
  });
  raw(4.0f, 2.0f);
  EXPECT_EQ(target, 42);
}

TEST(FunctionRefTest, AnAbsentActionIsTheSharedEmptyFunction) {
  const ui::FunctionRef<void()> none;
  EXPECT_TRUE(none.IsEmpty());
  none();
  // Comparing the targets shows that a default-made reference points at the shared function and
  // not at one of its own.
  EXPECT_EQ(none.Target(), ui::EmptyFunction().Target());
  // With a result type, the empty function returns that type's zero value and ignores its
  // arguments.
  EXPECT_EQ(ui::FunctionRef<int(int)>()(5), 0);
  // A null function given directly is the empty one too.
  const ui::FunctionRef<void(float, float)> null_function(nullptr, nullptr);
  EXPECT_TRUE(null_function.IsEmpty());
  null_function(1.0f, 2.0f);
}

// ---- themes ------------------------------------------------------------------------------------------

const ui::Theme& TestTheme() {
  // Built once and kept for the whole process, so its address stays the same. Theme references
  // hold that address, and tests compare it with &TestTheme().
  static const ui::Theme theme = [] {
    ui::Theme t;
    t.textColors = {{"text-color", 0xff112233u}, {"disabled_text-color", 0x80112233u}};
    t.iconColors = {{"icon-color", 0xff445566u}};
    t.borderColors = {{"border-color", 0xff778899u}};
    t.backgroundColors = {{"background-color", 0xffaabbccu}};
    t.otherColors = {{"brand-color", 0xffddeeffu}};
    t.fontFamilies = {{"font-family", "Inter"}, {"icon_font-family", "DejaVu Sans"},
                      {"empty_font-family", ""}};
    // Sizes 196 and 197 lie on either side of the 8-bit limit once scaled by 1.3: 254.8 and 256.1.
    // The zero size and the zero weight are there because one is refused and the other accepted.
    t.fontMetrics = {{"font-size_xs", 12},        {"font-weight_regular", 400},
                     {"font-weight_none", 0},     {"font-size_197", 197},
                     {"font-size_196", 196},      {"font-size_zero", 0}};
    t.borderThicknesses = {{"border-thickness_s", 1.0f}};
    t.borderRadii = {{"border-radius_m", 12.0f}};
    t.inlineHeights = {{"inline_height_m", 40.0f}};
    t.offsets = {{"offset_s", 8.0f}};
    return t;
  }();
  return theme;
}

TEST(ThemeRefTest, SizesAndOffsetsScaleAndColoursDoNot) {
  struct Case {
    float scale;
    float radius;
    float offset;
  };
  // The products, such as 12 * 1.5 = 18 and 8 * 0.5 = 4, are exact in floating point, so plain
  // equality is enough below.
  const Case cases[] = {{1.0f, 12.0f, 8.0f}, {1.5f, 18.0f, 12.0f}, {0.5f, 6.0f, 4.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    const ui::ThemeRef theme(&TestTheme(), c.scale);
    EXPECT_EQ(theme.GetSize("border-radius_m"), c.radius);
    EXPECT_EQ(theme.GetOffset("offset_s"), c.offset);
    EXPECT_EQ(theme.GetTextColor("text-color"), 0xff112233u);
    EXPECT_EQ(theme.GetTextColor("disabled_text-color"), 0x80112233u);
    EXPECT_EQ(theme.GetIconColor("icon-color"), 0xff445566u);
    EXPECT_EQ(theme.GetBorderColor("border-color"), 0xff778899u);
    EXPECT_EQ(theme.GetBackgroundColor("background-color"), 0xffaabbccu);
    EXPECT_EQ(theme.GetColor("brand-color"), 0xffddeeffu);
  }
}

TEST(ThemeRefTest, CurrentIsTheThemeOnTopOfItsStack) {
  // Has to run before the first scope is opened, while the theme stack is still empty.
  EXPECT_THROW(ui::ThemeRef::Current(), ApiMisuse);
  ui::Theme other;
  ui::ContextStack<ui::ThemeRef>::Scope outer(&TestTheme());
  {
    ui::ContextStack<ui::ThemeRef>::Scope inner(&other);
    EXPECT_EQ(ui::ThemeRef::Current().theme, &other);
  }
  const ui::ThemeRef current = ui::ThemeRef::Current();
  EXPECT_EQ(current.theme, &TestTheme());
  EXPECT_EQ(current.scale, 1.0f);
  EXPECT_EQ(ui::ThemeRef::Current(2.0f).scale, 2.0f);
}

class ThemeLogTest : public LogCaptureTest {};

// The keys reported so far are process-wide: each run starts in a fresh child.
TEST_F(ThemeLogTest, AMissingKeyGivesTheNeutralValueAndOneErrorPerKey) {
  const int code = log::testing::RunInChild([this] {
    const ui::ThemeRef theme(&TestTheme(), 2.0f);
    // Keys compare exactly: a difference in case is another key.
    for (int i = 0; i < 3; ++i) {
      // Four missing keys are looked up three times each. Every lookup must give the neutral
      // value, but the twelve lookups may leave only four log lines.
      CHILD_CHECK(theme.GetTextColor("Text-Color") == ui::kMissingColor);
      CHILD_CHECK(theme.GetColor("no-such-color") == 0xff000000u);
      CHILD_CHECK(theme.GetSize("border-radius_M") == 0.0f);
      CHILD_CHECK(theme.GetOffset("offset_xxl") == 0.0f);
    }
    // Compares the whole list, so a repeated line, an extra line or another order fails too. The
    // order is that of the first lookups.
    CHILD_CHECK(Log().Matching(L"ERROR <ThemeRef::Get>") ==
                (std::vector<std::wstring>{
                    L"ERROR <ThemeRef::Get> The theme has no key \"Text-Color\" in textColors",
                    L"ERROR <ThemeRef::Get> The theme has no key \"no-such-color\" in otherColors",
                    L"ERROR <ThemeRef::Get> The theme has no key \"border-radius_M\" in "
                    L"borderRadii",
                    L"ERROR <ThemeRef::Get> The theme has no key \"offset_xxl\" in offsets"}));
    // The same key in another table is reported there.
    CHILD_CHECK(theme.GetIconColor("Text-Color") == ui::kMissingColor);
    // The key was already reported for textColors, so this line appears only if the record of
    // reported keys tells tables apart.
    CHILD_CHECK(Log().Count(L"\"Text-Color\" in iconColors") == 1u);
  });
  EXPECT_EQ(code, 0);
}

// Under a debugger the lookup stops with a trap first; once the debugger lets it go on, it gives the
// neutral value. The child is traced by this test, as a debugger would trace it.
TEST(ThemeTrapTest, UnderATracerAMissingKeyStopsWithATrapFirst) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Code 3 means that tracing was refused. The parent then sees an exit instead of the stop
    // raised next, and skips the test. The child always leaves through _Exit, so it never goes on
    // to run the parent's remaining tests.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) std::_Exit(3);
    ::raise(SIGSTOP);
    const ui::ThemeRef theme(&TestTheme(), 1.0f);
    // The exit code carries the result to the parent: 0 if the lookup came back with the neutral
    // value after the trap, 1 if it gave anything else.
    std::_Exit(theme.GetColor("traced-missing-color") == ui::kMissingColor ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status)) GTEST_SKIP() << "tracing is not allowed here";
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(WSTOPSIG(status), SIGSTOP);
  std::vector<int> stops;
  for (;;) {
    // The null last argument is signal number 0, so the child resumes without receiving the signal
    // that stopped it. Passing SIGTRAP on would end the child by default, and its exit code would
    // be lost.
    ASSERT_EQ(::ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!WIFSTOPPED(status)) break;
    // Each stop is swallowed: the trap does not reach the child.
    stops.push_back(WSTOPSIG(status));
  }
  // Exactly one stop, and it is the trap. The initial SIGSTOP was consumed before the loop and is
  // not in the list.
  EXPECT_EQ(stops, std::vector<int>{SIGTRAP});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// GetFont reads the display scale from the library context: headless frames.
class ThemeFontTest : public HeadlessUiTest {
 protected:
  // The description made inside a frame with that display scale, or the error's text.
  std::string FontText(float display_scale, float scale, std::string_view size_key,
                       std::string_view family_key = "font-family",
                       std::string_view weight_key = "font-weight_regular") {
    std::string result;
    // The horizontal factor of 7 is a marker: if it were read in place of the vertical one, the
    // scaling in the text would show it.
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(7.0f, display_scale);
    Frame([&] {
      ui::ContextStack<ui::ThemeRef>::Scope theme(&TestTheme());
      // Caught inside the frame's body, so a refused description becomes a text and the exception
      // does not pass through the frame.
      try {
        const ui::FontDescription font =
            ui::ThemeRef::Current(scale).GetFont(family_key, size_key, weight_key);
        result = std::string(font.family) + " " + std::to_string(font.size) + " " +
                 std::to_string(font.weight) + " " + std::to_string(font.scaling);
      } catch (const ApiMisuse& error) {
        result = std::string("error: ") + error.what();
      }
    });
    return result;
  }
};

TEST_F(ThemeFontTest, FontTokensMakeADescriptionAtTheDisplayScale) {
  struct Case {
    float display_scale;
    float scale;
    std::string_view size_key;
    std::string expected;
  };
  // The cases bracket the limits. 12 * 1.3 = 15.6 gives 15. 197 * 1.3 = 256.1 is past 255, and its
  // error shows size 0. A scaling of 0.1 is accepted while 0.05 is refused.
  const Case cases[] = {
      {1.0f, 1.0f, "font-size_xs", "Inter 12 400 1.000000"},
      // 15.6 truncated; the display scale is the framebuffer's vertical factor.
      {2.0f, 1.3f, "font-size_xs", "Inter 15 400 2.000000"},
      {0.1f, 1.0f, "font-size_xs", "Inter 12 400 0.100000"},
      // 196 × 1.3 = 254.8 still fits in 8 bits.
      {1.0f, 1.3f, "font-size_196", "Inter 254 400 1.000000"},
      {1.0f, 1.3f, "font-size_197",
       "error: FontDescription family Inter size 0 weight 400 scaling 1"},
      {0.05f, 1.0f, "font-size_xs",
       "error: FontDescription family Inter size 12 weight 400 scaling 0.05"},
      {1.0f, 1.0f, "font-size_zero",
       "error: FontDescription family Inter size 0 weight 400 scaling 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.size_key) + " at " + std::to_string(c.display_scale));
    EXPECT_EQ(FontText(c.display_scale, c.scale, c.size_key), c.expected);
  }
  // A weight of 0 passes; an empty family does not.
  EXPECT_EQ(FontText(1.0f, 1.0f, "font-size_xs", "icon_font-family", "font-weight_none"),
            "DejaVu Sans 12 0 1.000000");
  // The two spaces after "family" in the expected text surround the empty name.
  EXPECT_EQ(FontText(1.0f, 1.0f, "font-size_xs", "empty_font-family"),
            "error: FontDescription family  size 12 weight 400 scaling 1");
  // A missing family key gives an empty family, so it ends in the same error as a family that is
  // set but empty.
  EXPECT_EQ(FontText(1.0f, 1.0f, "font-size_xs", "no_font-family"),
            "error: FontDescription family  size 12 weight 400 scaling 1");
}

// ---- element tree --------------------------------------------------------------------------------

class ElementScopeTest : public HeadlessUiTest {
 protected:
  // One frame inside the root scope.
  void RootFrame(const std::function<void()>& body) {
    Frame([&] {
      ui::ScopedElementRoot scope(root_);
      EXPECT_EQ(ui::CurrentElement(), root_);
      body();
    });
    // Checked after the frame: the root scope has put back what was current before it, which is
    // nothing.
    EXPECT_EQ(ui::CurrentElement(), nullptr);
  }

  // The tree belongs to the fixture and not to a frame, so children and their frame stamps last
  // from one RootFrame call to the next and can be checked afterwards.
  Element root_element_{"/"};
  Element* root_ = &root_element_;
};

TEST_F(ElementScopeTest, EnteringANameTwiceGivesTheSameChild) {
  Element* first = nullptr;
  Element* second = nullptr;
  RootFrame([&] {
    {
      // The block closes this scope before the name is entered again. Without it the second
      // "Content" would become a child of the first.
      ui::ScopedElement content("Content", &first);
      EXPECT_EQ(ui::CurrentElement(), first);
      ui::ScopedElement button("Button");
      EXPECT_EQ(ui::CurrentElement()->Parent(), first);
    }
    EXPECT_EQ(ui::CurrentElement(), root_);
    ui::ScopedElement content("Content", &second);
  });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // One child after two entries: the second found the existing element and did not add another.
  EXPECT_EQ(root_->ChildCount(), 1u);
  EXPECT_EQ(first->Name(), "Content");
  EXPECT_EQ(first->Parent(), root_);
  EXPECT_EQ(root_->Parent(), nullptr);
  ASSERT_NE(first->FindChild("Button"), nullptr);
  EXPECT_EQ(first->FindChild("Button")->Parent(), first);
  // The out pointer is what a later lookup of that name gives.
  EXPECT_EQ(root_->GetChild("Content"), first);
  EXPECT_EQ(root_->FindChild("Content"), first);
}

TEST_F(ElementScopeTest, EveryEntryStampsTheFrameAndUndrawnControlsKeepTheirs) {
  // Frames until the library's next frame is the tenth.
  while (ImGui::GetFrameCount() < 9) Frame([] {});
  for (int frame = 10; frame <= 12; ++frame) {
    RootFrame([&] {
      ASSERT_EQ(ImGui::GetFrameCount(), frame);
      // This scope ends with the if statement, so "Kept" is entered under the root and not under
      // "Gone". "Gone" is entered in frames 10 and 11 only.
      if (frame != 12) ui::ScopedElement gone("Gone");
      ui::ScopedElement kept("Kept");
    });
  }
  EXPECT_EQ(root_->Frame(), 12u);
  // Skipping a control neither removes its element nor changes its stamp, so a stamp older than
  // the root's 12 tells that it was not drawn in the latest frame.
  EXPECT_EQ(root_->FindChild("Gone")->Frame(), 11u);
  EXPECT_EQ(root_->FindChild("Kept")->Frame(), 12u);
}

TEST_F(ElementScopeTest, NamesThatArePrefixesAreDistinctChildrenShorterFirst) {
  RootFrame([] {
    // Entered out of order on purpose, so the sorted result below cannot come from the order of
    // entry. Each scope ends with its turn of the loop, which makes the four names siblings.
    for (const char* name : {"ButtonOk", "Button", "Button\xD0\x9E", "Butto"}) {
      ui::ScopedElement scope(name);
    }
  });
  std::vector<std::string> names;
  // Walks the children in key order. A prefix comes before its longer forms, and the name with
  // bytes above ASCII comes after "ButtonOk", since bytes compare as unsigned values.
  for (const auto& [key, child] : root_->Children()) names.push_back(child->Name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"Butto", "Button", "ButtonOk", "Button\xD0\x9E"}));
}

TEST_F(ElementScopeTest, WithoutACurrentElementNothingChanges) {
  Frame([&] {
    // The out pointer starts at a marker and not at null, so that even a write of null by the
    // scope would be noticed.
    Element marker("marker");
    Element* out = &marker;
    {
      ui::ScopedElement scope("Button", &out);
      EXPECT_EQ(ui::CurrentElement(), nullptr);
    }
    EXPECT_EQ(out, &marker);
  });
  EXPECT_EQ(root_->ChildCount(), 0u);
  // A null root makes nothing current either.
  Element* no_root = nullptr;
  ui::ScopedElementRoot scope(no_root);
  EXPECT_EQ(ui::CurrentElement(), nullptr);
}

TEST_F(ElementScopeTest, ScopesRestoreTheCurrentElementOnEveryPath) {
  RootFrame([&] {
    // Two scopes are unwound here, the inner one first, so the root must be current again when the
    // handler is reached.
    try {
      ui::ScopedElement outer("Outer");
      ui::ScopedElement inner("Inner");
      throw std::runtime_error("control failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ui::CurrentElement(), root_);
    // A second root scope inside the first restores the first root.
    Element popup_root("popup");
    Element* popup = &popup_root;
    {
      // A root scope replaces the current element without attaching the new root to it, and puts
      // the former one back when it ends.
      ui::ScopedElementRoot nested(popup);
      EXPECT_EQ(ui::CurrentElement(), popup);
    }
    EXPECT_EQ(ui::CurrentElement(), root_);
  });
}

TEST_F(ElementScopeTest, WithoutALibraryContextNothingIsStamped) {
  ImGuiContext* library = ImGui::GetCurrentContext();
  // Without a current context there is no frame number to read. The scopes must still build the
  // tree and set the current element.
  ImGui::SetCurrentContext(nullptr);
  {
    ui::ScopedElementRoot scope(root_);
    ui::ScopedElement child("Child");
    EXPECT_EQ(ui::CurrentElement()->Name(), "Child");
  }
  // Put back only after both scopes have ended, so that leaving them is also tried without a
  // context.
  ImGui::SetCurrentContext(library);
  // No frame is run in this test, so 0 is the value of an element that was never stamped. The
  // child exists all the same.
  EXPECT_EQ(root_->Frame(), 0u);
  EXPECT_EQ(root_->FindChild("Child")->Frame(), 0u);
}

}  // namespace
}  // namespace quor::appcore
