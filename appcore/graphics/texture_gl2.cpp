// The OpenGL texture.
#include "appcore/graphics/texture_gl2.h"

#include <vector>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/gl_entry_points.h"
#include "appcore/graphics/graphics_device.h"
#include "appcore/graphics/graphics_device_gl2.h"

namespace quor::appcore {

using generic::logging::GenericLogLevel;
using generic::logging::LogFormatted;

namespace {

// Moves pixels between images and OpenGL textures, and turns DMA-BUF buffers into textures through
// EGL. A table of transfer parameters decides which formats can be uploaded or read back. An
// upload is either queued to the device's warm-up or run at once; reading back, making the
// framebuffer and importing first wait for the warm-up to end. The GL name sits in a heap handle
// whose address stays the same when the name changes. Destructors pass the GL and EGL objects to
// the owner's post-present tasks.
struct Transfer {
  GLenum format;
  GLint alignment;
  std::int32_t bytes_per_pixel;
};

// Three-byte pixels need alignment 1: a row of 5 RGB pixels is 15 bytes, and alignment 4 would
// make GL step 16. Four-byte pixels end on a 4-byte boundary at any width.
std::optional<Transfer> TransferOf(std::int32_t pixel_format) noexcept {
  switch (pixel_format) {
    case kPixelFormatRgb: return Transfer{GL_RGB, 1, 3};
    case kPixelFormatRgba: return Transfer{GL_RGBA, 4, 4};
    case kPixelFormatBgr: return Transfer{GL_BGR, 1, 3};
    case kPixelFormatBgra: return Transfer{GL_BGRA, 4, 4};
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint32_t> TextureOpenGL2::GLPixelFormat(std::int32_t pixel_format) noexcept {
  if (auto transfer = TransferOf(pixel_format)) return transfer->format;
  return std::nullopt;
}

TextureOpenGL2::TextureOpenGL2(IGraphicsDevice* owner, std::int32_t width, std::int32_t height,
                               std::int32_t pixel_format, std::uint32_t name)
    : Texture(owner, width, height, pixel_format),
      handle_(std::make_unique<TextureHandle>(TextureHandle{TextureHandle::kTag, name})) {
  LogFormatted(GenericLogLevel::kDebug, "TextureOpenGL2::TextureOpenGL2",
               L"New texture created: (%1%x%2%)", width, height);
}

TextureOpenGL2::~TextureOpenGL2() {
  if (Owner() == nullptr) return;
  try {
    // The handle goes with the task: draw lists of this frame may still point at it.
    // The name is read when the task runs: a warm-up may still be making it.
    Owner()->AddPostPresentTask([framebuffer = framebuffer_, handle = std::move(handle_)] {
      if (framebuffer != 0) gl.glDeleteFramebuffers(1, &framebuffer);
      const auto name = static_cast<GLuint>(handle->name);
      // Name 0, left by a refused import, is ignored by GL.
      gl.glDeleteTextures(1, &name);
    });
  } catch (...) {
    // Out of memory while queueing: the GL objects leak rather than being freed mid-frame.
  }
}

// Pointers already given out by GetNativeHandle see the new name, since only the record's content
// changes.
void TextureOpenGL2::SetName(std::uint32_t name) noexcept { handle_->name = name; }

void TextureOpenGL2::WaitForContext() {
  // With no owner, or one of another kind, the cast gives null and there is nothing to wait for.
  if (auto* device = dynamic_cast<GraphicsDeviceOpenGL2*>(Owner())) device->EndWarmUp();
}

bool TextureOpenGL2::Update(const Image* image) {
  // Formats must match because nothing is converted: Upload describes the pixels to GL by the
  // texture's format.
  if (image == nullptr || static_cast<std::int32_t>(image->Format()) != PixelFormat()) {
    return false;
  }
  // The kind is what makes the downcasts below valid.
  switch (image->Kind()) {
    case ImageKind::kByteArray: return Upload(static_cast<const ImageByteArray&>(*image).View());
    case ImageKind::kByteArrayRef: return Upload(static_cast<const ImageByteArrayRef&>(*image));
    default: return false;
  }
}

bool TextureOpenGL2::Upload(const ImageByteArrayRef& view) {
  const auto transfer = TransferOf(PixelFormat());
  if (!transfer || view.Pixels() == nullptr) return false;
  // An image without strides is taken as packed: 64 RGBA pixels make 64 * 4 = 256 bytes a row.
  const std::uint32_t stride = view.Strides().empty()
                                   ? static_cast<std::uint32_t>(Width() * transfer->bytes_per_pixel)
                                   : view.Strides()[0];
  // GL counts row length in pixels: a stride of 272 bytes at 4 bytes a pixel gives 68, so 4 pixels
  // of padding are skipped after each row of 64.
  const auto row_length =
      static_cast<GLint>(stride / static_cast<std::uint32_t>(transfer->bytes_per_pixel));
  // Shared by the queued and the direct path. It captures values rather than the texture, as a
  // queued call runs later; the GL name is read from the handle only then.
  auto upload = [transfer = *transfer, row_length, width = Width(), height = Height()](
                    const TextureHandle& handle, const void* pixels) {
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, transfer.alignment);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(handle.name));
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, transfer.format, GL_UNSIGNED_BYTE,
                       pixels);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
  };
  auto* device = dynamic_cast<GraphicsDeviceOpenGL2*>(Owner());
  bool queued = false;
  if (device != nullptr && device->WarmingUp()) {
    // The caller's pixels may be gone by the time the warm-up's thread gets to them. The last
    // row ends at its last pixel: a strided buffer need not hold the padding after it.
    const auto* bytes = static_cast<const std::uint8_t*>(view.Pixels());
    // For 64 by 2 RGBA pixels with a stride of 272 this is 272 * 1 + 64 * 4 = 528 bytes. Height 0
    // is handled apart because height - 1 would wrap to a huge size.
    const std::size_t size = Height() > 0
                                 ? std::size_t{stride} * static_cast<std::size_t>(Height() - 1) +
                                       static_cast<std::size_t>(Width() * transfer->bytes_per_pixel)
                                 : 0;
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    UniqueFunction<void()> work = [upload, handle = handle_.get(), copy = std::move(copy)] {
      upload(*handle, copy.data());
    };
    queued = device->QueueWhileWarming(work);
  }
  // Reached when no warm-up runs or the work was not queued. The warm-up is ended first so that
  // the context is current here; the caller's pixels are still valid during this call and need no
  // copy.
  if (!queued) {
    if (device != nullptr) device->EndWarmUp();
    upload(*handle_, view.Pixels());
  }
  // A queued upload is noted too, so true can mean accepted rather than already in the texture.
  if (Owner() != nullptr) Owner()->NoteTextureChange();
  return true;
}

std::unique_ptr<Image> TextureOpenGL2::ReadImage() {
  const auto transfer = TransferOf(PixelFormat());
  if (!transfer) return nullptr;
  WaitForContext();
  auto image = std::make_unique<ImageByteArray>(
      ImageSize{Width(), Height()}, static_cast<appcore::PixelFormat>(PixelFormat()));
  // The image's rows are packed; GL's default alignment of 4 would pad RGB rows.
  GLint pack_alignment = 4;
  // Pack alignment is context-wide state, so the old value is saved here and put back after the
  // read.
  gl.glGetIntegerv(GL_PACK_ALIGNMENT, &pack_alignment);
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.glBindTexture(GL_TEXTURE_2D, Name());
  gl.glGetTexImage(GL_TEXTURE_2D, 0, transfer->format, GL_UNSIGNED_BYTE, image->Pixels());
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  gl.glPixelStorei(GL_PACK_ALIGNMENT, pack_alignment);
  return image;
}

std::uint32_t TextureOpenGL2::GetSurfaceTargetPlatformNativeHandle() {
  if (framebuffer_ != 0) return framebuffer_;
  WaitForContext();
  GLint previous = 0;
  // The current binding is restored at the end, so a request made while drawing into another
  // target does not redirect that drawing.
  gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  gl.glGenFramebuffers(1, &framebuffer_);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Name(), 0);
  const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // An incomplete framebuffer is kept as well: later calls return it from the first line, and the
  // error is logged once.
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    LogFormatted(GenericLogLevel::kError, "TextureOpenGL2::GetSurfaceTargetPlatformNativeHandle",
                 L"Failed to generate framebuffer, status: %1%", static_cast<std::uint32_t>(status));
  }
  gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  return framebuffer_;
}

// Runs before the base destructor, so the image is queued ahead of the GL name. EGL allows this
// order: a texture made from an image keeps its storage after the image is destroyed.
TextureOpenGL2WithEGL::~TextureOpenGL2WithEGL() {
  if (Owner() == nullptr || image_ == nullptr) return;
  try {
    Owner()->AddPostPresentTask([image = image_] {
      // The display is asked for when the task runs, because it depends on the context current at
      // that moment.
      const EGLDisplay display = egl.eglGetCurrentDisplay();
      if (display != EGL_NO_DISPLAY) egl.eglDestroyImage(display, image);
    });
  } catch (...) {
    // Out of memory while queueing: the image leaks rather than being destroyed mid-frame.
  }
}

bool TextureOpenGL2WithEGL::Update(const Image* image) {
  // A null image falls through to the base, which refuses it.
  if (image != nullptr && image->Kind() == ImageKind::kDmaBuf) {
    const auto& data = static_cast<const ImageDMABUF&>(*image).GetData();
    return data != nullptr && SetTextureDataEGL(*data);
  }
  return TextureOpenGL2::Update(image);
}

bool TextureOpenGL2WithEGL::SetTextureDataEGL(const ImageDMABUF::Data& data) {
  if (data.buffer_id == last_buffer_id_) return true;
  WaitForContext();
  const GLuint old_name = Name();
  gl.glDeleteTextures(1, &old_name);
  // Cleared at once so that a refused import leaves name 0 and not a deleted name that GL may hand
  // out again.
  SetName(0);
  const EGLDisplay display = egl.eglGetCurrentDisplay();
  if (image_ != nullptr) {
    egl.eglDestroyImage(display, image_);
    image_ = nullptr;
    // Forgetting the id lets the old buffer be imported again if the new one is refused; otherwise
    // the early return would report success without a texture.
    last_buffer_id_ = -1;
  }
  const EGLAttrib attributes[] = {EGL_LINUX_DRM_FOURCC_EXT,
                                  static_cast<EGLAttrib>(data.drm_fourcc),
                                  EGL_WIDTH,
                                  static_cast<EGLAttrib>(data.width),
                                  EGL_HEIGHT,
                                  static_cast<EGLAttrib>(data.height),
                                  EGL_DMA_BUF_PLANE0_FD_EXT,
                                  static_cast<EGLAttrib>(data.fd),
                                  EGL_DMA_BUF_PLANE0_OFFSET_EXT,
                                  static_cast<EGLAttrib>(data.offset),
                                  EGL_DMA_BUF_PLANE0_PITCH_EXT,
                                  static_cast<EGLAttrib>(data.pitch),
                                  EGL_NONE};
  // The DMA-BUF target requires no context and a null client buffer; the attributes alone describe
  // the memory. EGL does not take over the descriptor, so closing it stays with its owner.
  const EGLImage image =
      egl.eglCreateImage(display, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr, attributes);
  if (image == EGL_NO_IMAGE) {
    LogFormatted(GenericLogLevel::kError, "TextureOpenGL2WithEGL::SetTextureDataEGL",
                 L"Failed to import EGL image: %1%", static_cast<std::int32_t>(egl.eglGetError()));
    return false;
  }
  image_ = image;
  last_buffer_id_ = data.buffer_id;
  GLuint name = 0;
  gl.glGenTextures(1, &name);
  gl.glBindTexture(GL_TEXTURE_2D, name);
  // GL's default minifying filter expects mipmaps, and without them the texture would be
  // incomplete.
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, image);
  SetName(name);
  if (Owner() != nullptr) Owner()->NoteTextureChange();
  return true;
}

}  // namespace quor::appcore
