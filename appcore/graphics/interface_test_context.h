// The UI-test hook of a GUI context: prepared with the context's parts, called around every
// drawn frame on the window thread, stopped before the parts go away.
#pragma once

#include "appcore/graphics/gui_context_backend.h"

namespace quor::appcore {

class IWindow;
class IGraphicsDevice;
class IFontContext;

class IInterfaceTestContext {
 public:
  virtual ~IInterfaceTestContext() = default;
  virtual void Setup(const GUIContextBackend& backend, IWindow& window, IGraphicsDevice& device,
                     IFontContext& fonts) = 0;
  virtual void Stop() = 0;
  virtual void BeginFrame() = 0;
  virtual void EndFrame() = 0;
};

// No test engine: nothing to prepare or run.
class InterfaceTestContextNull final : public IInterfaceTestContext {
 public:
  void Setup(const GUIContextBackend&, IWindow&, IGraphicsDevice&, IFontContext&) override {}
  void Stop() override {}
  void BeginFrame() override {}
  void EndFrame() override {}
};

}  // namespace quor::appcore
