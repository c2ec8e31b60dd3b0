// The OpenGL 2 renderer adaptor drawing hand-made draw data into a hidden window and into
// textures on Mesa, read back with glReadPixels and glGetTexImage.
#include <imgui.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/imgui_renderer_gl2.h"
#include "appcore/graphics/tests/gl_test_support.h"

namespace quor::appcore {
namespace {

using gl_testing::GLTest;
using gl_testing::GLWindow;
using gl_testing::ReadPixel;
using gl_testing::RealGL;

using Rgba = std::array<int, 4>;

// Floats because ImGui's coordinates are floats; one UI unit is one window pixel in these tests
// unless a case sets a scale.
constexpr float kWidth = static_cast<float>(GLWindow::kWidth);
constexpr float kHeight = static_cast<float>(GLWindow::kHeight);

// One draw list and the draw data that shows it over the whole window.
class Frame {
 public:
  // Needs a current ImGui context, whose shared data the list refers to, so a Frame can be made
  // only after the fixture's SetUp. The null texture applies to plain shapes; AddImage switches to
  // its own handle and back.
  Frame() : list_(ImGui::GetDrawListSharedData()) {
    list_._ResetForNewFrame();
    list_.PushClipRect({0, 0}, {kWidth, kHeight});
    list_.PushTextureID(nullptr);
  }
  ImDrawList& List() { return list_; }
  // Call it once the shapes are in: it drops a trailing command without elements and then takes
  // the totals. The result points into this Frame and must not outlive it. Calling again fills the
  // same data anew, possibly with another size.
  ImDrawData* Data(ImVec2 size = {kWidth, kHeight}) {
    list_._PopUnusedDrawCmd();
    lists_[0] = &list_;
    data_.Valid = true;
    data_.CmdLists = lists_;
    data_.CmdListsCount = 1;
    data_.TotalVtxCount = list_.VtxBuffer.Size;
    data_.TotalIdxCount = list_.IdxBuffer.Size;
    data_.DisplayPos = {0, 0};
    data_.DisplaySize = size;
    data_.FramebufferScale = {1, 1};
    return &data_;
  }

 private:
  ImDrawList list_;
  // ImDrawData wants a pointer to an array of list pointers, so this array has to live as long as
  // the data that refers to it.
  ImDrawList* lists_[1] = {};
  ImDrawData data_;
};

class GLRendererTest : public GLTest {
 protected:
  // The order follows the dependencies: the renderer registers with the current ImGui context and
  // is built on the fonts and the device. A failed assertion returns early and leaves the later
  // members null.
  void SetUp() override {
    GLTest::SetUp();
    context_ = ImGui::CreateContext();
    device_ = GraphicsDeviceOpenGL2::Create(Window());
    ASSERT_NE(device_, nullptr);
    fonts_ = ImGuiFontContext::Create();
    ASSERT_NE(fonts_, nullptr);
    renderer_ = ImGuiRenderOpenGL2::Create(*fonts_, *device_);
  }
  // Runs backwards through SetUp. The renderer goes first because it refers to the fonts and the
  // device, and the ImGui context goes last because the renderer still has to withdraw from its
  // IO. TearDown runs after a failed SetUp too, hence the null check.
  void TearDown() override {
    renderer_.reset();
    fonts_.reset();
    device_.reset();
    if (context_ != nullptr) ImGui::DestroyContext(context_);
    GLTest::TearDown();
  }

  // A texture of w × h RGBA pixels given row by row.
  std::unique_ptr<Texture> MakeTexture(int w, int h, const std::vector<std::uint8_t>& rgba) {
    auto texture = device_->CreateTexture(w, h, kPixelFormatRgba, 1);
    // The view takes its size from w and h and not from the vector, so rgba must hold w × h × 4
    // bytes.
    const ImageByteArrayRef view({w, h}, PixelFormat::kRgba, rgba.data());
    EXPECT_TRUE(texture->Update(&view));
    return texture;
  }

  ImGuiContext* context_ = nullptr;
  std::unique_ptr<GraphicsDeviceOpenGL2> device_;
  std::unique_ptr<ImGuiFontContext> fonts_;
  std::unique_ptr<ImGuiRenderOpenGL2> renderer_;
};

// Allows 2 steps of 255 per channel, as drivers may round differently when they blend and store
// 8-bit values.
void ExpectNear(const Rgba& actual, const Rgba& expected, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 2) << what << " channel " << i;
}

TEST_F(GLRendererTest, RegistersItselfWithTheContext) {
  EXPECT_STREQ(ImGui::GetIO().BackendRendererName, "imgui_impl_opengl2");
  EXPECT_NE(ImGui::GetIO().BackendRendererUserData, nullptr);
  // Destroying the renderer must clear both fields, or ImGui would keep a pointer to a dead object
  // and the next renderer would find the place taken. TearDown's own reset then finds an empty
  // pointer and does nothing.
  renderer_.reset();
  EXPECT_EQ(ImGui::GetIO().BackendRendererName, nullptr);
  EXPECT_EQ(ImGui::GetIO().BackendRendererUserData, nullptr);
}

TEST_F(GLRendererTest, AQuadLandsOnItsPixelsWithAlphaComposited) {
  // Without stored alpha bits the read-back alpha would be 255 whatever was drawn, and the alpha
  // expectations below would mean nothing.
  GLint alpha_bits = 0;
  gl.glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);
  ASSERT_EQ(alpha_bits, 8);
  device_->BeginFrame({0.0f, 0.0f, 1.0f, 0.5f});  // (0, 0, 0.5, 0.5) premultiplied
  Frame frame;
  // Alpha 128 is about 0.502. Red becomes 255 × 0.502 = 128, blue 128 × 0.498 = 64, and alpha 128
  // + 128 × 0.498, about 191.
  frame.List().AddRectFilled({8, 4}, {24, 20}, IM_COL32(255, 0, 0, 128));
  renderer_->Render(frame.Data());
  // Colour: src × a + dst × (1 - a); alpha: a + dst × (1 - a).
  ExpectNear(ReadPixel(8, 4), {128, 0, 64, 191}, "top-left corner");
  // The far edges are exclusive: a quad from 8 to 24 covers columns 8 to 23, and one from 4 to 20
  // covers rows 4 to 19. Column 24 and row 20 therefore still show the background.
  ExpectNear(ReadPixel(23, 19), {128, 0, 64, 191}, "bottom-right corner");
  ExpectNear(ReadPixel(24, 10), {0, 0, 128, 128}, "right of the quad");
  ExpectNear(ReadPixel(10, 20), {0, 0, 128, 128}, "below the quad");
  ExpectNear(ReadPixel(7, 3), {0, 0, 128, 128}, "above left");
  EXPECT_EQ(GetGLErrors(), L"");
}

TEST_F(GLRendererTest, TexturesAndMaterialsDrawThroughTheirTaggedHandles) {
  // Red, green / blue, white.
  auto texture =
      MakeTexture(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
  auto red = MakeTexture(1, 1, {255, 0, 0, 255});
  auto green = MakeTexture(1, 1, {0, 255, 0, 255});
  const char* mix =
      "#version 110\nuniform sampler2D Texture;\nuniform sampler2D Texture1;\n"
      "varying vec2 Frag_UV;\nvarying vec4 Frag_Color;\n"
      "void main() { gl_FragColor = vec4(texture2D(Texture, Frag_UV).r,\n"
      "                                  texture2D(Texture1, Frag_UV).g, 0.0, 1.0); }\n";
  // The result is an index into the device's programs, which the material handle carries to the
  // renderer. This shader takes red from the first texture and green from the second, so yellow
  // appears only if both are bound.
  const auto [program, ok] = device_->GetOrCreateProgram({"mix", mix});
  ASSERT_TRUE(ok);
  auto name = [](Texture& t) {
    return static_cast<std::uint64_t>(static_cast<TextureOpenGL2&>(t).Name());
  };
  MaterialHandle material{MaterialHandle::kTag, name(*red), name(*green), program};
  // Program indices start at 0, so the count is the first index with no program behind it. The
  // renderer must notice this and fall back to plain texturing.
  MaterialHandle past_the_cache{MaterialHandle::kTag, name(*red), name(*green),
                                device_->ProgramCount()};
  std::uint32_t unknown_tag[4] = {0x12345678, 0, 0, 0};

  device_->BeginFrame({0, 0, 0, 1});
  Frame frame;
  // Draw lists store the handle's address, not its contents, so the textures, both materials and
  // the tag array must stay alive until Render returns. The four images do not overlap, so each
  // pixel read below belongs to one of them.
  frame.List().AddImage(texture->GetNativeHandle(), {0, 0}, {32, 32});
  frame.List().AddImage(&material, {32, 0}, {48, 16});
  frame.List().AddImage(&past_the_cache, {48, 0}, {64, 16});
  // The blue tint is what makes this case visible: without a usable texture the vertex colour is
  // all that is left to draw.
  frame.List().AddImage(unknown_tag, {32, 16}, {48, 32}, {0, 0}, {1, 1}, IM_COL32(0, 0, 255, 255));
  // Starts at -1, which is no program name, so a query that fails to write does not pass for
  // program 0.
  GLint program_before = -1;
  gl.glGetIntegerv(GL_CURRENT_PROGRAM, &program_before);
  renderer_->Render(frame.Data());
  // Near the corners linear filtering clamps to one texel.
  ExpectNear(ReadPixel(1, 1), {255, 0, 0, 255}, "texel (0, 0) at the top left");
  // Two texels stretched over 32 pixels have their centres at 8 and 24. Pixels 1 and 30 lie
  // outside that span, so no neighbouring texel mixes in.
  ExpectNear(ReadPixel(30, 1), {0, 255, 0, 255}, "texel (1, 0)");
  ExpectNear(ReadPixel(1, 30), {0, 0, 255, 255}, "texel (0, 1)");
  ExpectNear(ReadPixel(30, 30), {255, 255, 255, 255}, "texel (1, 1)");
  ExpectNear(ReadPixel(40, 8), {255, 255, 0, 255}, "the material reads both textures");
  ExpectNear(ReadPixel(56, 8), {255, 0, 0, 255}, "no program: the first texture, fixed function");
  ExpectNear(ReadPixel(40, 24), {0, 0, 255, 255}, "unknown tag: untextured vertex colour");
  GLint program_after = -1;
  gl.glGetIntegerv(GL_CURRENT_PROGRAM, &program_after);
  EXPECT_EQ(program_after, program_before);
  EXPECT_EQ(GetGLErrors(), L"");
}

TEST_F(GLRendererTest, RenderToTextureClearsKeepsTheBindingAndReadsBackUpright) {
  auto target = device_->CreateTexture(16, 8, kPixelFormatRgba, 1);
  // Old content that the clear must remove.
  const std::vector<std::uint8_t> grey(16 * 8 * 4, 200);
  const ImageByteArrayRef old({16, 8}, PixelFormat::kRgba, grey.data());
  ASSERT_TRUE(target->Update(&old));
  Frame frame;
  frame.List().AddRectFilled({0, 0}, {4, 2}, IM_COL32(0, 255, 0, 255));  // top-left corner
  GLint bound_before = -1;
  gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound_before);
  // The display size is the target's 16 × 8 rather than the window's, so that one UI unit falls on
  // one texel.
  renderer_->RenderToTexture(*target, frame.Data({16, 8}));
  GLint bound_after = -1;
  gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound_after);
  EXPECT_EQ(bound_after, bound_before);

  auto image = target->ReadImage();
  ASSERT_NE(image, nullptr);
  const std::uint8_t* pixels = static_cast<const ImageByteArray&>(*image).Pixels();
  // Rows are 16 pixels of 4 bytes: (3, 1) starts at byte (16 + 3) × 4 = 76.
  auto at = [&](int x, int y) {
    const std::uint8_t* p = pixels + (y * 16 + x) * 4;
    return Rgba{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(0, 0), (Rgba{0, 255, 0, 255})) << "row 0 of the image is the top of the UI";
  EXPECT_EQ(at(3, 1), (Rgba{0, 255, 0, 255}));
  // Just outside the green rectangle, where neither the old grey of 200 nor a window background
  // may show through.
  EXPECT_EQ(at(4, 0), (Rgba{0, 0, 0, 0})) << "cleared to transparent black";
  EXPECT_EQ(at(0, 7), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(at(15, 7), (Rgba{0, 0, 0, 0}));

  // A texture of the null device has no render target: nothing is drawn, nothing breaks.
  TextureNull null_texture(device_.get(), 4, 4, kPixelFormatRgba);
  renderer_->RenderToTexture(null_texture, frame.Data({16, 8}));
  EXPECT_EQ(GetGLErrors(), L"");
}

// Everything the renderer changes while drawing, as the state queries answer it.
std::vector<GLint> SavedState() {
  std::vector<GLint> state;
  auto integers = [&](GLenum name, int count) {
    // The filler gives a defined value to anything a query leaves unwritten, so two snapshots stay
    // comparable.
    std::vector<GLint> values(count, -7);
    gl.glGetIntegerv(name, values.data());
    state.insert(state.end(), values.begin(), values.end());
  };
  integers(GL_TEXTURE_BINDING_2D, 1);
  // Two values, for front and back faces, which the compatibility profile keeps apart.
  integers(GL_POLYGON_MODE, 2);
  integers(GL_VIEWPORT, 4);
  integers(GL_SCISSOR_BOX, 4);
  integers(GL_SHADE_MODEL, 1);
  integers(GL_CURRENT_PROGRAM, 1);
  integers(GL_ACTIVE_TEXTURE, 1);
  integers(GL_MATRIX_MODE, 1);
  // The stack depths reveal a matrix push without its pop, which the matrix contents alone could
  // hide.
  integers(GL_PROJECTION_STACK_DEPTH, 1);
  integers(GL_MODELVIEW_STACK_DEPTH, 1);
  integers(GL_BLEND_SRC_RGB, 1);
  integers(GL_BLEND_DST_RGB, 1);
  integers(GL_BLEND_SRC_ALPHA, 1);
  integers(GL_BLEND_DST_ALPHA, 1);
  integers(GL_FRAMEBUFFER_BINDING, 1);
  // glIsEnabled also answers for the client-side vertex arrays, so these sit in one list with the
  // server-side switches.
  for (GLenum cap : {GL_BLEND, GL_SCISSOR_TEST, GL_CULL_FACE, GL_DEPTH_TEST, GL_TEXTURE_2D,
                     GL_LIGHTING, GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY}) {
    state.push_back(RealGL<GLboolean (*)(GLenum)>("glIsEnabled")(cap));
  }
  GLint env = 0;
  gl.glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
  state.push_back(env);
  GLfloat projection[16] = {};
  RealGL<void (*)(GLenum, GLfloat*)>("glGetFloatv")(GL_PROJECTION_MATRIX, projection);
  // Scaled by 1000 and cut to whole numbers to fit the integer list, which compares the matrix to
  // about three decimals. The projection set by the test below has 2/3 as its vertical scale,
  // stored as 666.
  for (GLfloat v : projection) state.push_back(static_cast<GLint>(v * 1000));
  return state;
}

TEST_F(GLRendererTest, EmptyDrawsAndResetCallbacksLeaveTheSavedStateAsItWas) {
  auto texture = MakeTexture(1, 1, {9, 9, 9, 255});
  // Unusual values everywhere, so that a restore to defaults would show.
  gl.glViewport(1, 2, 30, 20);
  gl.glScissor(3, 4, 10, 11);
  // Front and back differ, so a restore that applies one mode to both faces is caught.
  gl.glPolygonMode(GL_FRONT, GL_LINE);
  gl.glPolygonMode(GL_BACK, GL_POINT);
  gl.glShadeModel(GL_FLAT);
  gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  gl.glBindTexture(GL_TEXTURE_2D, static_cast<TextureOpenGL2&>(*texture).Name());
  gl.glEnable(GL_CULL_FACE);
  // Four separate factors in which colour and alpha disagree, so restoring through the two-factor
  // call would not bring them back.
  gl.glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ZERO, GL_ONE);
  gl.glMatrixMode(GL_PROJECTION);
  gl.glLoadIdentity();
  gl.glOrtho(0, 2, 0, 3, -1, 1);
  // Comes last because glOrtho acts on the current matrix mode. Leaving the texture matrix
  // selected means the renderer must return to a mode other than the two whose stack depths are
  // recorded.
  gl.glMatrixMode(GL_TEXTURE);
  // Taken once, after the texture has been created and bound. The cases are compared with this one
  // snapshot, so a change left behind by an earlier case cannot become the new normal.
  const std::vector<GLint> before = SavedState();

  struct Case {
    const char* what;
    ImVec2 display;
    ImVec4 clip;
    bool reset;
  };
  const Case cases[] = {
      {"display width 0", {0, kHeight}, {0, 0, kWidth, kHeight}, false},
      {"display height 0", {kWidth, 0}, {0, 0, kWidth, kHeight}, false},
      {"empty clip rectangle", {kWidth, kHeight}, {10, 10, 10, 30}, false},
      {"clip rectangle upside down", {kWidth, kHeight}, {10, 30, 20, 10}, false},
      {"reset-render-state callbacks", {kWidth, kHeight}, {0, 0, kWidth, kHeight}, true},
  };
  for (const Case& c : cases) {
    Frame frame;
    if (c.reset) frame.List().AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    // ImGui does not let a clip rectangle end before it starts: {10, 30, 20, 10} reaches the
    // renderer as {10, 30, 20, 30}, with no height. The rectangle added next still produces
    // vertices, so the renderer does get a command it has to skip.
    frame.List().PushClipRect({c.clip.x, c.clip.y}, {c.clip.z, c.clip.w});
    frame.List().AddRectFilled({0, 0}, {16, 16}, IM_COL32(255, 255, 255, 255));
    frame.List().PopClipRect();
    // A second callback after the shape makes the renderer set up its state again once drawing has
    // begun. That must not replace the caller's state it saved at the start.
    if (c.reset) frame.List().AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    renderer_->Render(frame.Data(c.display));
    EXPECT_EQ(SavedState(), before) << c.what;
    EXPECT_EQ(GetGLErrors(), L"") << c.what;
  }
}

TEST_F(GLRendererTest, ATextureDestroyedMidFrameStillDrawsUntilThePresent) {
  auto texture = MakeTexture(1, 1, {255, 0, 255, 255});
  // Kept in a local because the texture object is gone by the time the name is checked.
  const GLuint name = static_cast<TextureOpenGL2&>(*texture).Name();
  Frame frame;
  frame.List().AddImage(texture->GetNativeHandle(), {0, 0}, {16, 16});
  // A new thread has no current GL context, so the GL texture cannot be deleted there and has to
  // wait for the device. Joining at once means the object is dead before Render follows the handle
  // held by the list.
  std::thread([&] { texture.reset(); }).join();
  device_->BeginFrame({0, 0, 0, 1});
  renderer_->Render(frame.Data());
  ExpectNear(ReadPixel(8, 8), {255, 0, 255, 255}, "drawn from the dead texture");
  const auto is_texture = RealGL<GLboolean (*)(GLuint)>("glIsTexture");
  EXPECT_TRUE(is_texture(name));
  // The present is what carries out the waiting deletion. Before it the name must still be valid,
  // since draw lists of the current frame may use it.
  device_->PresentAndFlush();
  EXPECT_FALSE(is_texture(name));
}

TEST_F(GLRendererTest, NewFrameGivesEachFontAtlasATexture) {
  // The steps depend on each other: an atlas needs font resources before UpdateAtlases can build
  // its pixels, and NewFrame then turns the built atlas into a texture.
  fonts_->SetFontResources(GetInterFontResources());
  const std::uint32_t id = fonts_->CreateAtlas(0);
  ASSERT_TRUE(fonts_->UpdateAtlases());
  renderer_->NewFrame();
  ASSERT_EQ(renderer_->FontTextures().TextureCount(), 1u);
  Texture* texture = renderer_->FontTextures().FindTexture(id);
  ASSERT_NE(texture, nullptr);
  // ImGui copies this id into text draw commands, so it must be the texture's tagged handle and
  // not a bare GL name.
  ImTextureID tex_id = fonts_->GetAtlas(id)->GetImFontAtlas()->TexID;
  EXPECT_EQ(tex_id, texture->GetNativeHandle());
  EXPECT_EQ(static_cast<const TextureHandle*>(tex_id)->tag, TextureHandle::kTag);
  auto image = texture->ReadImage();
  ASSERT_NE(image, nullptr);
  const auto& pixels = static_cast<const ImageByteArray&>(*image);
  std::uint64_t opaque = 0;
  // Starts at byte 3 and steps by 4, which visits the alpha of each pixel. An upload of empty
  // storage would leave the count at zero.
  for (std::uint64_t i = 3; i < pixels.ByteSize(); i += 4) opaque += pixels.Pixels()[i] == 255;
  EXPECT_GT(opaque, 0u) << "the glyphs reached the GPU";
}

// Several draw lists, each under a clip rectangle of its own, as the windows of a frame give them.
struct ClippedList {
  ImVec4 clip;
  // Receives the texture's handle when it is called, because the table of cases is built before
  // any device or texture exists.
  std::function<void(ImDrawList&, ImTextureID)> draw;
};

struct MergeCase {
  const char* name;
  // One draw list per entry, drawn in this order, so later entries blend over earlier ones.
  std::vector<ClippedList> lists;
  // Whether some of the commands are drawn together.
  bool merges;
  // In UI units; multiplied by framebuffer_scale it gives the size in pixels. The defaults let a
  // case that draws at scale 1 leave both out.
  ImVec2 display_size = {kWidth, kHeight};
  ImVec2 framebuffer_scale = {1, 1};
};

// googletest finds this by argument-dependent lookup and prints the name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }

// Translucent colours make mistakes visible: a pixel drawn twice, left out or blended in another
// order ends up with a different value, which opaque colours could hide.
constexpr ImU32 kTranslucentRed = IM_COL32(255, 0, 0, 128);
constexpr ImU32 kTranslucentGreen = IM_COL32(0, 255, 0, 100);
constexpr ImU32 kTranslucentBlue = IM_COL32(0, 0, 255, 160);
constexpr ImU32 kOpaqueWhite = IM_COL32(255, 255, 255, 255);

// One list under `clip` holding one shape.
ClippedList RectIn(ImVec4 clip, ImVec2 a, ImVec2 b, ImU32 colour, float rounding = 0) {
  // Captures by value because the function is kept in the table long after the arguments of this
  // call are gone.
  return {clip, [=](ImDrawList& l, ImTextureID) { l.AddRectFilled(a, b, colour, rounding); }};
}
ClippedList CircleIn(ImVec4 clip, ImVec2 centre, float radius, ImU32 colour) {
  // A fixed count of 24 segments keeps the outline independent of ImGui's tessellation setting.
  return {clip, [=](ImDrawList& l, ImTextureID) { l.AddCircleFilled(centre, radius, colour, 24); }};
}
ClippedList ImageIn(ImVec4 clip, ImVec2 a, ImVec2 b, ImU32 tint = kOpaqueWhite) {
  // A white tint leaves the texels as they are; the coordinates from {0, 0} to {1, 1} show the
  // whole texture.
  return {clip, [=](ImDrawList& l, ImTextureID t) { l.AddImage(t, a, b, {0, 0}, {1, 1}, tint); }};
}
ClippedList ShapeIn(ImVec4 clip, std::function<void(ImDrawList&)> draw) {
  return {clip, [draw = std::move(draw)](ImDrawList& l, ImTextureID) { draw(l); }};
}

// The scenes differ in how shapes meet their clip rectangles: flush with them, short of them by a
// fraction, or across them, as with a top edge at 7.6 under a clip starting at 8. The last one
// shows a 32 × 24 display at scale 2, so its clips cover twice as many pixels each way.
const MergeCase kMergeCases[] = {
    {"ShapesOnTheirClipEdges",
     {RectIn({0, 0, 64, 48}, {0, 0}, {64, 48}, kTranslucentBlue),
      RectIn({8, 8, 40, 30}, {8, 8}, {40, 30}, kTranslucentRed),
      CircleIn({10, 12, 30, 28}, {20, 20}, 6, kTranslucentGreen),
      RectIn({20, 20, 60, 44}, {20, 20}, {60, 44}, kTranslucentGreen)},
     true},
    {"FractionalEdgesInsideAndAcross",
     {RectIn({8, 8, 40, 30}, {8.2f, 8.2f}, {39.8f, 29.8f}, kTranslucentRed),
      RectIn({8, 8, 40, 30}, {8.3f, 7.6f}, {39.7f, 30.4f}, kTranslucentBlue),
      RectIn({8.5f, 8.5f, 39.5f, 29.5f}, {8.4f, 8.8f}, {38.9f, 29.2f}, kTranslucentGreen),
      RectIn({0.5f, 0.5f, 63.5f, 47.5f}, {0.3f, 0.8f}, {63.1f, 47.1f}, kTranslucentRed),
      RectIn({0.5f, 0.5f, 63.5f, 47.5f}, {0.3f, 0.7f}, {63.7f, 47.2f}, kTranslucentBlue)},
     true},
    {"AntiAliasedFringesCutByTheirClip",
     {RectIn({0, 0, 64, 48}, {0, 0}, {64, 48}, kOpaqueWhite),
      CircleIn({10, 10, 30, 30}, {28, 20}, 6, kTranslucentRed),
      ShapeIn({10, 10, 50, 40},
              [](ImDrawList& l) {
                // The line runs past its clip at both ends: it enters through the top at about x =
                // 13.3 and leaves through the right side at y = 37.5. Drawn without the clip, it
                // would colour pixels outside it.
                l.AddLine({0, 0}, {64, 48}, kTranslucentBlue, 3);
              }),
      ShapeIn({30, 5, 60, 25},
              [](ImDrawList& l) {
                l.AddRect({31, 6}, {59, 24}, kTranslucentGreen, 3, 0, 2);
              })},
     false},
    {"TranslucentOverlapsKeepTheirOrder",
     {RectIn({4, 4, 44, 34}, {4, 4}, {44, 34}, kTranslucentRed),
      RectIn({14, 10, 54, 40}, {14, 10}, {54, 40}, kTranslucentGreen),
      RectIn({24, 16, 60, 46}, {24, 16}, {60, 46}, kTranslucentBlue),
      RectIn({0, 0, 64, 48}, {10, 12}, {50, 36}, kTranslucentRed, 5),
      ShapeIn({0, 0, 64, 48},
              [](ImDrawList& l) {
                // Slanted edges across the whole stack of rectangles, so the blending order is
                // tested at pixels with different numbers of layers below.
                l.AddTriangleFilled({2, 46}, {32, 2}, {62, 46}, kTranslucentGreen);
              })},
     true},
    {"TexturedQuadsBesideUntextured",
     {ImageIn({4, 4, 36, 28}, {4, 4}, {36, 28}),
      ImageIn({20, 10, 60, 44}, {20.5f, 10.5f}, {59.5f, 43.5f}, IM_COL32(255, 255, 255, 160)),
      RectIn({0, 0, 64, 48}, {30, 2}, {62, 20}, kTranslucentBlue),
      ImageIn({10, 30, 40, 46}, {8, 28}, {42, 47})},
     true},
    {"ScaledFramebuffer",
     {RectIn({0, 0, 32, 24}, {0, 0}, {32, 24}, kTranslucentBlue),
      RectIn({4, 4, 20, 15}, {4.1f, 4}, {19.9f, 15}, kTranslucentRed),
      CircleIn({5, 5, 30, 20}, {17, 12}, 5, kTranslucentGreen)},
     true,
     {32, 24},
     {2, 2}},
};

// Draws one case with merging off or on through a renderer made for that run, while the device,
// fonts and texture stay the same. Differences between two runs therefore come from merging alone.
class GLRendererMergeTest : public GLRendererTest, public ::testing::WithParamInterface<MergeCase> {
 protected:
  void TearDown() override {
    // Before the device it belongs to.
    texture_.reset();
    GLRendererTest::TearDown();
  }

  // The whole window after drawing the case's lists over an opaque background, and the number of
  // draw calls it took.
  std::pair<std::vector<std::uint8_t>, int> Draw(const MergeCase& c, bool merge) {
    // One adaptor at a time registers with the context.
    renderer_.reset();
    renderer_ = ImGuiRenderOpenGL2::Create(*fonts_, *device_, {.merge_runs = merge});
    // This vector owns the lists, while the next one is the pointer array that ImDrawData needs.
    // Both must last until the second render at the end of the function.
    std::vector<std::unique_ptr<ImDrawList>> lists;
    std::vector<ImDrawList*> pointers;
    for (const ClippedList& entry : c.lists) {
      auto list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
      list->_ResetForNewFrame();
      // Set after the reset, which loads the flags from ImGui's shared data and would overwrite
      // them. Antialiasing gives the shapes the soft fringes that some cases are about.
      list->Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill;
      list->PushClipRect({entry.clip.x, entry.clip.y}, {entry.clip.z, entry.clip.w});
      // Pushed before any shape, so an image with the same handle starts no new command. Each list
      // of the table thus holds one command, on which the expected number of unmerged draw calls
      // rests.
      list->PushTextureID(texture_->GetNativeHandle());
      entry.draw(*list, texture_->GetNativeHandle());
      list->_PopUnusedDrawCmd();
      // The address is taken before the unique_ptr is moved into the vector; moving it does not
      // move the list itself.
      pointers.push_back(list.get());
      lists.push_back(std::move(list));
    }
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = pointers.data();
    data.CmdListsCount = static_cast<int>(pointers.size());
    for (const ImDrawList* list : pointers) {
      data.TotalVtxCount += list->VtxBuffer.Size;
      data.TotalIdxCount += list->IdxBuffer.Size;
    }
    data.DisplayPos = {0, 0};
    data.DisplaySize = c.display_size;
    data.FramebufferScale = c.framebuffer_scale;
    device_->BeginFrame({0.2f, 0.3f, 0.4f, 1.0f});
    renderer_->Render(&data);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(GLWindow::kWidth) *
                                     GLWindow::kHeight * 4);
    // Rows are stored without padding, which is what the size of the buffer assumes.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, GLWindow::kWidth, GLWindow::kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                    pixels.data());
    // Read before the render into a texture, so that the comparison below can show that render
    // leaving the count alone.
    const int draw_calls = renderer_->WindowDrawCalls();
    // A render into a texture counts apart: the window's count stays that of its own render.
    std::unique_ptr<Texture> target =
        device_->CreateTexture(GLWindow::kWidth, GLWindow::kHeight, kPixelFormatRgba, 1);
    EXPECT_NE(target, nullptr);
    if (target != nullptr) renderer_->RenderToTexture(*target, &data);
    EXPECT_EQ(renderer_->WindowDrawCalls(), draw_calls);
    return {std::move(pixels), draw_calls};
  }

  void SetUp() override {
    GLRendererTest::SetUp();
    // As a new frame sets it: rounded corners and arcs divide by what it derives.
    ImGui::GetDrawListSharedData()->SetCircleTessellationMaxError(
        ImGui::GetStyle().CircleTessellationMaxError);
    // Four colours in the corners of a 2 × 2 texture, pale enough to blend visibly.
    texture_ =
        MakeTexture(2, 2, {255, 0, 0, 255, 0, 255, 0, 200, 0, 0, 255, 128, 255, 255, 255, 255});
  }

  std::unique_ptr<Texture> texture_;
};

// Drawing commands together changes no pixel: each case's frame is byte for byte the frame of
// every command drawn alone under its own scissor.
TEST_P(GLRendererMergeTest, CommandsDrawnTogetherGiveTheSamePixelsAsAlone) {
  const MergeCase& c = GetParam();
  const auto [alone, alone_calls] = Draw(c, false);
  const auto [together, together_calls] = Draw(c, true);
  // With merging off, one draw call per list is the baseline; a different number would mean that a
  // list held more than one command or that one was skipped.
  EXPECT_EQ(alone_calls, static_cast<int>(c.lists.size()));
  // A false flag makes no demand: commands may still be merged there as long as the pixels agree.
  if (c.merges) {
    EXPECT_LT(together_calls, alone_calls);
  }
  // Stops here if the sizes differ, since the loop indexes both buffers by the length of the
  // first.
  ASSERT_EQ(alone.size(), together.size());
  int differing = 0;
  int first = -1;
  for (std::size_t i = 0; i < alone.size(); ++i) {
    if (alone[i] != together[i]) {
      ++differing;
      // Four bytes make a pixel, so byte 10 belongs to pixel 2. Only the first difference is kept,
      // and its index is split into column and row for the message. Rows count from the bottom
      // because glReadPixels returns them that way.
      if (first < 0) first = static_cast<int>(i / 4);
    }
  }
  EXPECT_EQ(differing, 0) << "first differing pixel: x " << first % GLWindow::kWidth << " y "
                          << first / GLWindow::kWidth << " (from the bottom)";
  EXPECT_EQ(GetGLErrors(), L"");
}

// Names each instance after its case, so a failing scene can be picked out by filter. googletest
// requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenes, GLRendererMergeTest, ::testing::ValuesIn(kMergeCases),
                         [](const ::testing::TestParamInfo<MergeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quor::appcore
