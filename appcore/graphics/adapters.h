// The small adapters of a GUI context: the immediate-mode platform and renderer back-ends and the
// text clipboard, each called by the frame loop on the window thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct ImDrawData;

namespace quor::appcore {

class Texture;

class IPlatform {
 public:
  virtual ~IPlatform() = default;
  virtual void NewFrame() = 0;
  virtual void SetScale(float scale) = 0;
};

class IRenderer {
 public:
  virtual ~IRenderer() = default;
  virtual void NewFrame() = 0;
  virtual void Render(ImDrawData* draw_data) = 0;
  virtual void RenderToTexture(Texture& texture, ImDrawData* draw_data) = 0;
  // The font atlases were rebuilt.
  virtual void OnFontsRebuilt() = 0;
};

class ITextClipboard {
 public:
  virtual ~ITextClipboard() = default;
  // The text is followed by a NUL.
  virtual bool SetText(std::string_view text) = 0;
  virtual std::optional<std::string> GetText() = 0;
};

class ImGuiPlatformNull final : public IPlatform {
 public:
  void NewFrame() override {}
  void SetScale(float) override {}
};

class ImGuiRenderNull final : public IRenderer {
 public:
  void NewFrame() override {}
  void Render(ImDrawData*) override {}
  void RenderToTexture(Texture&, ImDrawData*) override {}
  void OnFontsRebuilt() override {}
};

class TextClipboardNull final : public ITextClipboard {
 public:
  bool SetText(std::string_view) override { return false; }
  std::optional<std::string> GetText() override { return std::nullopt; }
};

}  // namespace quor::appcore
