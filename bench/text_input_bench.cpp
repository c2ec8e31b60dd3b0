// A click on the last row of a 1,000-character text wrapped into 20 rows by the word-wrapping box
// (the press frame and the release frame, on the null GUI context with the Inter face), against
// the yardstick: HarfBuzz shaping that text once, with the same face, size and features.
#include <benchmark/benchmark.h>
#include <hb-ot.h>
#include <hb.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/imgui_context.h"
#include "appcore/graphics/text_input_wrapped.h"

namespace quor::appcore {
namespace {

constexpr std::size_t kCharacters = 1000;
constexpr int kRows = 20;
constexpr float kFontSize = 16.0f;

// Words of varied lengths, ASCII, exactly kCharacters long.
std::string MakeText() {
  const char* words[] = {"install", "the", "proxy", "settings", "for", "every", "user", "on",
                         "this", "machine", "with", "care", "and", "Wolf", "AVATAR"};
  std::string text;
  for (std::size_t i = 0; text.size() < kCharacters; ++i) {
    if (!text.empty()) text += ' ';
    text += words[(i * 7) % std::size(words)];
  }
  text.resize(kCharacters);
  if (text.back() == ' ') text.back() = 'x';
  return text;
}

class ClickBench {
 public:
  ClickBench() : text_(MakeText()) {
    fonts_ = ImGuiFontContext::Create();
    fonts_->SetFontResources(GetInterFontResources());
    atlas_ = fonts_->GetAtlas(fonts_->CreateAtlas(0));
    ui_ = ImGuiContextNull::Create(*fonts_, *atlas_);
    ImGui::SetCurrentContext(ui_->LibraryContext());
    ui_->Setup();
    ImGui::GetIO().DisplaySize = ImVec2(1600, 900);
    ImGui::GetIO().MouseDoubleClickTime = 0.0f;
    description_ = atlas_->GetFontCache().Intern({"Inter", 16, 400, 1.0f});
    atlas_->GetFontCache().Request(description_);
    fonts_->UpdateAtlases();
    buf_.assign(text_.begin(), text_.end());
    buf_.resize(4096, '\0');
    // The narrowest width that wraps the text into kRows rows.
    float low = 100.0f;
    float high = 1500.0f;
    while (high - low > 0.5f) {
      width_ = (low + high) / 2.0f;
      rewrap_ = true;
      Frame();
      Frame();
      if (Rows() > kRows) {
        low = width_;
      } else {
        high = width_;
      }
    }
    width_ = high;
    rewrap_ = true;
    Frame();
    Frame();
    Frame();  // the atlas has every glyph now
  }

  int Rows() {
    ui::WrappedBoxCopies copies;
    ui::FindWrappedBoxCopies(id_, copies);
    int rows = 1;
    for (const char c : copies.marked) rows += c == '\v' || c == '\n';
    return rows;
  }

  void Frame() {
    ui_->NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushFont(atlas_->GetFontCache().fonts[description_]);
    id_ = ImGui::GetID("##text");
    ui::InputTextMultilineWrapped("##text", buf_.data(), buf_.size(),
                                  ImVec2(width_, kRows * kFontSize + 40.0f), 0, nullptr, nullptr,
                                  true, &rewrap_);
    origin_ = ImGui::GetItemRectMin();
    ImGui::PopFont();
    ImGui::End();
    ui_->Render();
  }

  // A press and a release on the last row, alternating between two places on it.
  void Click() {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(origin_.x + (left_ ? 20.0f : width_ * 0.6f),
                         origin_.y + 4.0f + (kRows - 0.5f) * kFontSize);
    left_ = !left_;
    io.MouseDown[0] = true;
    Frame();
    io.MouseDown[0] = false;
    Frame();
  }

  int Cursor() const {
    const ImGuiContext& g = *GImGui;
    return g.ActiveId;
  }

  const std::string& Text() const { return text_; }
  int Width() const { return static_cast<int>(width_); }

 private:
  std::string text_;
  std::unique_ptr<ImGuiFontContext> fonts_;
  IFontAtlas* atlas_ = nullptr;
  std::unique_ptr<ImGuiContextNull> ui_;
  ui::FontDescription description_;
  std::string buf_;
  float width_ = 0.0f;
  bool rewrap_ = false;
  bool left_ = false;
  ImGuiID id_ = 0;
  ImVec2 origin_;
};

void BM_ClickOnLastWrappedRow(benchmark::State& state) {
  ClickBench bench;
  for (auto _ : state) bench.Click();
  state.counters["rows"] = bench.Rows();
  state.counters["box_width"] = bench.Width();
  state.counters["active"] = bench.Cursor() != 0;
}
BENCHMARK(BM_ClickOnLastWrappedRow)->Unit(benchmark::kMicrosecond);

// The yardstick: one hb_shape of the whole text with the Inter face at 16 px, kerning on and
// ligatures off, as the toolkit's shaper sets HarfBuzz up.
void BM_HbShapeOfTheText(benchmark::State& state) {
  const std::string text = MakeText();
  const FontResources faces = GetInterFontResources();
  const FontResource& regular = faces.front();
  hb_blob_t* blob = hb_blob_create(static_cast<const char*>(regular.data.first),
                                   static_cast<unsigned>(regular.data.second),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_ot_font_set_funcs(font);
  hb_font_set_scale(font, static_cast<int>(kFontSize * 64), static_cast<int>(kFontSize * 64));
  hb_buffer_t* buffer = hb_buffer_create();
  hb_feature_t features[4];
  hb_feature_from_string("kern", -1, &features[0]);
  hb_feature_from_string("-liga", -1, &features[1]);
  hb_feature_from_string("-clig", -1, &features[2]);
  hb_feature_from_string("-calt", -1, &features[3]);
  for (auto _ : state) {
    hb_buffer_reset(buffer);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HB_SCRIPT_CYRILLIC);
    hb_buffer_set_language(buffer, hb_language_from_string("ru", -1));
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0,
                       static_cast<int>(text.size()));
    hb_shape(font, buffer, features, 4);
    unsigned count = 0;
    benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buffer, &count));
  }
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HbShapeOfTheText)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quor::appcore
