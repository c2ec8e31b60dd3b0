// Recording stand-ins for the parts of a GUI context, for the frame loop and context tests.
#pragma once

#include <imgui.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/graphics/graphics_device_null.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/gui_context_null.h"
#include "appcore/graphics/window_null.h"

namespace quor::appcore::testing {

// What the parts did, in order; shared by the parts of one context.
struct Journal {
  // Guards `entries` only. The counters are atomic so that a test can read them while a frame loop
  // runs on another thread.
  std::mutex mutex;
  std::vector<std::string> entries;
  // Frequent calls are counted instead of journaled, so they don't disturb the exact entry lists
  // that tests compare.
  std::atomic<int> post_empty_events{0};
  std::atomic<int> presents{0};
  std::atomic<int> renders{0};
  // What the UI context's frames draw; none by default (every frame then counts as new).
  std::atomic<ImDrawData*> draw_data{nullptr};
  // Whether the test context reports a running test.
  std::atomic<bool> test_running{false};
  std::atomic<int> fonts_rebuilt{0};
  // How many of the next Render calls report a rebuilt atlas; the interface counts it down to
  // zero.
  std::atomic<int> renders_stale{0};
  // Neither atomic nor guarded, so set it before another thread can read it.
  float window_scale = 1.0f;

  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(std::move(entry));
  }
  // Returns a copy made under the lock, so the caller can walk it while parts still add entries.
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
};

// Builds on the null window, so whatever is not overridden here keeps the null window's behaviour.
class RecordingWindow final : public WindowNull {
 public:
  explicit RecordingWindow(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~RecordingWindow() override { journal_->Add("~window"); }
  // Counts the call and then passes it on, so that the base class still does its own part of the
  // wake-up.
  void PostEmptyEvent() override {
    ++journal_->post_empty_events;
    WindowNull::PostEmptyEvent();
  }
  // Journals the call without passing it to the base class.
  void ClearMessageHandlers() override { journal_->Add("window.ClearMessageHandlers"); }
  // The same scale for every handle, read afresh from the journal at each call.
  float GetWindowScale(Handle) override { return journal_->window_scale; }

 private:
  // Each part holds a share of the journal. A destructor's body runs before its members are
  // destroyed, so the "~" entry can still be written even if this is the last share.
  std::shared_ptr<Journal> journal_;
};

class RecordingDevice final : public GraphicsDeviceNull {
 public:
  explicit RecordingDevice(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~RecordingDevice() override { journal_->Add("~device"); }
  // Only counts; the base class is not called.
  void Present() override { ++journal_->presents; }

 private:
  std::shared_ptr<Journal> journal_;
};

// An inert font context: it has no atlas to give and never asks for a rebuild, so a rebuild seen
// in a test comes from elsewhere.
class RecordingFonts final : public IFontContext {
 public:
  explicit RecordingFonts(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~RecordingFonts() override { journal_->Add("~fonts"); }
  void SetFontResources(FontResources) override {}
  std::uint32_t CreateAtlas(std::uint32_t) override { return 0; }
  bool DestroyAtlas(std::uint32_t) override { return true; }
  IFontAtlas* GetAtlas(std::uint32_t) override { return nullptr; }
  bool UpdateAtlases() override { return false; }
  bool NeedsRebuild() override { return false; }

 private:
  std::shared_ptr<Journal> journal_;
};

// Journals its start, stop and destruction. The Run methods report success without doing anything,
// and the queries give no result.
class RecordingTestContext final : public IInterfaceTestContext {
 public:
  // With `fail_setup` true, Start throws, which lets a test follow a context whose construction
  // fails halfway.
  RecordingTestContext(std::shared_ptr<Journal> journal, bool fail_setup)
      : journal_(std::move(journal)), fail_setup_(fail_setup) {}
  ~RecordingTestContext() override { journal_->Add("~test"); }
  void Start(const GUIContextBackend&, IWindow&, IGraphicsDevice&, IFontContext&) override {
    // Written before the throw, so a failed setup still leaves "test.Start" in the journal.
    journal_->Add("test.Start");
    if (fail_setup_) throw std::runtime_error("no test engine");
  }
  void Stop() override { journal_->Add("test.Stop"); }
  void OnFrame() override {}
  void OnPostSwap() override {}
  void SetTestFinishedCallback(TestFinishedCallback) override {}
  void SetTestWaitFunction(TestWaitFunction) override {}
  bool RunClickTest(const std::string&, const ItemId&) override { return true; }
  bool RunActionChainTest(const std::string&, const std::vector<ActionChains>&) override {
    return true;
  }
  bool RunWindowMove(const std::string&, const ItemId&, Point) override { return true; }
  bool RunWindowResize(const std::string&, const ItemId&, Point) override { return true; }
  bool RunWindowMaximize(const std::string&, const ItemId&) override { return true; }
  bool RunInputValue(const std::string&, const ItemId&, const std::string&) override {
    return true;
  }
  std::optional<TestItemInfo> GetWindowInfo(const std::string&, const ItemId&) override {
    return std::nullopt;
  }
  std::optional<TestItemInfo> GetElementInfo(const std::string&, const ItemId&) override {
    return std::nullopt;
  }
  std::optional<ImageByteArray> ScreenCapture(const std::string&, const ItemId&, float, float,
                                              float, float) override {
    return std::nullopt;
  }
  void AbortTest() override {}
  // The flag is read at each call, so a test can begin and end a "running test" while the loop
  // works. The sequence number is 1 whenever one runs, so successive tests can't be told apart by
  // it.
  std::optional<std::uint64_t> RunningTestSequence() override {
    return journal_->test_running ? std::optional<std::uint64_t>(1) : std::nullopt;
  }

 private:
  std::shared_ptr<Journal> journal_;
  bool fail_setup_;
};

// A UI context whose Render reports a rebuilt font atlas the given number of times first.
class RecordingInterface final : public IInterfaceContext {
 public:
  explicit RecordingInterface(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~RecordingInterface() override { journal_->Add("~interface"); }
  void Setup() override {}
  void NewFrame() override {}
  // With `renders_stale` at 2 the results are false, false, then true. The check and the decrement
  // are separate steps, so the count is exact only with one rendering thread.
  bool Render() override {
    if (journal_->renders_stale > 0) {
      --journal_->renders_stale;
      return false;
    }
    return true;
  }
  // The journal doesn't own the draw data: whoever sets the pointer must keep the data alive while
  // frames may still use it.
  ImDrawData* GetDrawData() override { return journal_->draw_data; }
  void SetFontResources(FontResources) override {}
  // There is no cache to return a reference to, so a test that reaches this call fails loudly.
  ui::FontCache& GetFontCache() override { throw std::logic_error("no font cache"); }
  void SetFontScale(float scale) override {
    journal_->Add("interface.SetFontScale " + Text(scale));
  }
  bool NeedsFontRebuild() override { return false; }

  // to_string gives six decimals and the cut keeps four characters: 1.5 becomes "1.500000" and
  // then "1.50". It cuts and does not round, so 1.999 gives "1.99", and 10 gives "10.0". Static
  // because the platform part uses it too.
  static std::string Text(float value) { return std::to_string(value).substr(0, 4); }

 private:
  std::shared_ptr<Journal> journal_;
};

class RecordingPlatform final : public IPlatform {
 public:
  explicit RecordingPlatform(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~RecordingPlatform() override { journal_->Add("~platform"); }
  void NewFrame() override {}
  // Uses the interface's text form, so one scale reads the same in both parts' entries.
  void SetScale(float scale) override {
    journal_->Add("platform.SetScale " + RecordingInterface::Text(scale));
  }

 private:
  std::shared_ptr<Journal> journal_;
};

class RecordingRenderer final : public IRenderer {
 public:
  explicit RecordingRenderer(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~RecordingRenderer() override { journal_->Add("~renderer"); }
  void NewFrame() override {}
  // Counts the call without touching the draw data, so a null pointer does no harm here.
  void Render(ImDrawData*) override { ++journal_->renders; }
  // Left out of `renders`, which counts only the calls to Render.
  void RenderToTexture(Texture&, ImDrawData*) override {}
  // A count and not an entry; the scaling test reads it to see how often the renderer was told.
  void OnFontsRebuilt() override { ++journal_->fonts_rebuilt; }

 private:
  std::shared_ptr<Journal> journal_;
};

// Refuses text and has none to give, as the null context's clipboard does in the factory test.
class RecordingClipboard final : public ITextClipboard {
 public:
  explicit RecordingClipboard(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~RecordingClipboard() override { journal_->Add("~clipboard"); }
  bool SetText(std::string_view) override { return false; }
  std::optional<std::string> GetText() override { return std::nullopt; }

 private:
  std::shared_ptr<Journal> journal_;
};

// The root element of the recorded context, named "/" like the headless one. It is the last
// argument of the context and the first part to be released.
class RecordingElement final : public Element {
 public:
  explicit RecordingElement(std::shared_ptr<Journal> journal)
      : Element("/"), journal_(std::move(journal)) {}
  ~RecordingElement() { journal_->Add("~element"); }

 private:
  std::shared_ptr<Journal> journal_;
};

// Draw data of one draw list with one triangle, as a frame's draw data holds it.
struct OneTriangleFrame {
  OneTriangleFrame() {
    ImDrawCmd command;
    // Covers the whole 640 by 560 display set below, so nothing is clipped.
    command.ClipRect = ImVec4(0, 0, 640, 560);
    // Counts indices, not triangles, and must match the three pushed in the loop.
    command.ElemCount = 3;
    list.CmdBuffer.push_back(command);
    for (int i = 0; i < 3; ++i) {
      // As i goes from 0 to 2, x is 0, 10 and 20 with y at 5, and the indices are 0, 1 and 2.
      list.VtxBuffer.push_back(ImDrawVert{ImVec2(10.0f * i, 5.0f), ImVec2(0.5f, 0.5f), 0xFF336699});
      list.IdxBuffer.push_back(static_cast<ImDrawIdx>(i));
    }
    // This data is filled by hand and not by a frame's render, so the flag and the totals must be
    // kept in step with the list: one list, three vertices, three indices.
    data.Valid = true;
    data.CmdListsCount = 1;
    // Points into this very object, which must therefore outlive every use of `data`.
    data.CmdLists = lists;
    data.TotalVtxCount = 3;
    data.TotalIdxCount = 3;
    data.DisplaySize = ImVec2(640, 560);
    data.FramebufferScale = ImVec2(1, 1);
  }
  // A copy's `data` would still point at the original's lists, so copying is ruled out.
  OneTriangleFrame(const OneTriangleFrame&) = delete;
  OneTriangleFrame& operator=(const OneTriangleFrame&) = delete;

  // Made without shared data, which is enough because the constructor fills the buffers directly
  // and calls none of the list's drawing methods.
  ImDrawList list{nullptr};
  ImDrawList* lists[1] = {&list};
  ImDrawData data;
};

// All nine parts get the same journal, so their entries form one sequence. The order in which the
// arguments are made is unspecified, but the parts journal nothing when constructed, so it can't
// show. With `fail_setup` the exception from Start leaves through this function.
inline GUIContext MakeRecordingContext(const std::shared_ptr<Journal>& journal,
                                       bool fail_setup = false) {
  return GUIContext(
      {WindowBackendType::kNone, GraphicsBackendType::kNone, RenderingType::kSoftware},
      std::make_unique<RecordingWindow>(journal), std::make_unique<RecordingDevice>(journal),
      std::make_unique<RecordingFonts>(journal),
      std::make_unique<RecordingTestContext>(journal, fail_setup),
      std::make_unique<RecordingInterface>(journal), std::make_unique<RecordingPlatform>(journal),
      std::make_unique<RecordingRenderer>(journal), std::make_unique<RecordingClipboard>(journal),
      std::make_unique<RecordingElement>(journal));
}

}  // namespace quor::appcore::testing
