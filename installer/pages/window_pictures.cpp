// The installer window's pictures and shadows.
#include "installer/pages/window_pictures.h"

#include <array>
#include <future>
#include <mutex>
#include <system_error>
#include <vector>

#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/image_codec.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace ui = appcore::ui;

constexpr wchar_t kSpacemanImage[] = L"CommonResources/lost_in_space-new-bird.png";
constexpr wchar_t kEndImage[] = L"CommonResources/end.png";
constexpr wchar_t kTaskManagementImage[] = L"CommonResources/task_management.png";
constexpr wchar_t kNotificationImage[] = L"CommonResources/notification_2.png";

// The popups' shadows are smaller pictures of the same look.
constexpr float kPopupShadowSide = 100.0f;
// The stretch band marked in the middle of each shadow's first row and column.
constexpr std::uint32_t kShadowStretchBand = 6;

// A shadow's picture with its stretch band marked, and the bands found in it.
struct ShadowPicture {
  ui::ShadowDescription description;
  std::unique_ptr<appcore::ImageByteArray> image;
  ui::NinePatchInsets bands;
};

// The description of the shadow at that index when it is made.
ui::ShadowDescription ShadowDescriptionAt(std::size_t index, ui::ShadowDescription description) {
  if (index != kWindowShadow) description.size = ImVec2(kPopupShadowSide, kPopupShadowSide);
  return description;
}

ShadowPicture MakeShadowPicture(const ui::ShadowDescription& description) {
  ShadowPicture picture{description, ui::GenerateShadowImage(description), {}};
  ui::MarkNinePatchStretch(*picture.image, kShadowStretchBand);
  const ui::NinePatchInsets found = ui::NinePatchBorders(picture.image.get(), false);
  picture.bands = found.valid ? found : ui::NinePatchInsets{};
  return picture;
}

bool SameShadow(const ui::ShadowDescription& a, const ui::ShadowDescription& b) {
  return a.size.x == b.size.x && a.size.y == b.size.y && a.softness == b.softness &&
         a.margin == b.margin && a.cornerRadius == b.cornerRadius && a.color == b.color &&
         a.offset.x == b.offset.x && a.offset.y == b.offset.y;
}

using PreparedShadows = std::array<ShadowPicture, 3>;

// The pictures PrepareShadowPictures started; invalid before. They are never changed once made,
// so every view of the process reads the same ones.
std::mutex prepared_mutex;
std::shared_future<PreparedShadows> prepared;

PreparedShadows MakeInitialShadowPictures() {
  PreparedShadows pictures;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    pictures[i] = MakeShadowPicture(ShadowDescriptionAt(i, InitialShadowDescription()));
  }
  return pictures;
}

std::shared_future<PreparedShadows> Prepared() {
  const std::lock_guard<std::mutex> lock(prepared_mutex);
  return prepared;
}

}  // namespace

void PrepareShadowPictures() {
  const std::lock_guard<std::mutex> lock(prepared_mutex);
  if (prepared.valid()) return;
  try {
    prepared = std::async(std::launch::async, &MakeInitialShadowPictures).share();
  } catch (const std::system_error&) {
    // No thread to be had: the first frame makes the pictures itself, as any later one does.
  }
}

ui::ShadowDescription InitialShadowDescription() {
  return {.size = ImVec2(500.0f, 500.0f),
          .softness = 0.3f,
          .margin = 18.0f,
          .cornerRadius = 8.0f,
          .color = ui::ParseHexColor("#000000", 12),
          .offset = ImVec2(0.0f, 0.0f)};
}

void MakeTexture(appcore::IGraphicsDevice& device, std::unique_ptr<appcore::Texture>* target,
                 std::span<const std::uint8_t> bytes) {
  ui::LayoutCell([&] {
    if (*target != nullptr) return;
    const std::unique_ptr<appcore::Image> image =
        appcore::ImageDecoder::DecodeImage2(bytes.data(), bytes.size());
    if (image != nullptr) UploadTexture(device, image.get(), target, 1);
  });
}

void UploadTexture(appcore::IGraphicsDevice& device, const appcore::Image* image,
                   std::unique_ptr<appcore::Texture>* target, std::int32_t mip_levels) {
  ui::LayoutCell([&] {
    if (*target != nullptr || image == nullptr) return;
    std::unique_ptr<appcore::Texture> texture =
        device.CreateTexture(image->Width(), image->Height(),
                             static_cast<std::int32_t>(image->Format()), mip_levels);
    if (texture == nullptr) return;
    texture->Update(image);
    *target = std::move(texture);
  });
}

WindowPictures::WindowPictures(appcore::IResourceManager& resources) : resources_(&resources) {
  for (ShadowRecord& shadow : shadows_) shadow.description = InitialShadowDescription();
}

WindowPictures::~WindowPictures() {
  for (auto shadow = shadows_.rbegin(); shadow != shadows_.rend(); ++shadow) shadow->texture.reset();
  notification_.reset();
  task_management_.reset();
  end_.reset();
  spaceman_.reset();
}

void WindowPictures::Load(appcore::IGraphicsDevice& device, std::wstring_view name,
                          std::unique_ptr<appcore::Texture>& target) {
  if (target != nullptr) return;
  const std::span<const unsigned char> data = resources_->GetData(name);
  // Copied: the pack's bytes are lent only for the call.
  const std::vector<std::uint8_t> bytes(data.begin(), data.end());
  MakeTexture(device, &target, bytes);
}

void WindowPictures::LoadSpacemanImage(appcore::IGraphicsDevice& device) {
  Load(device, kSpacemanImage, spaceman_);
}

void WindowPictures::LoadEndImage(appcore::IGraphicsDevice& device) {
  Load(device, kEndImage, end_);
}

void WindowPictures::LoadTaskManagementImage(appcore::IGraphicsDevice& device) {
  Load(device, kTaskManagementImage, task_management_);
}

void WindowPictures::LoadNotificationImage(appcore::IGraphicsDevice& device) {
  Load(device, kNotificationImage, notification_);
}

void WindowPictures::MakeShadowTextures(appcore::IGraphicsDevice& device) {
  for (std::size_t i = 0; i < shadows_.size(); ++i) {
    ShadowRecord& shadow = shadows_[i];
    if (shadow.texture != nullptr) continue;
    ui::ShadowDescription& description = shadow.description;
    description = ShadowDescriptionAt(i, description);
    // The picture made in advance serves when it was made from the same description.
    const std::shared_future<PreparedShadows> ready = Prepared();
    std::optional<ShadowPicture> own;
    const ShadowPicture* picture = nullptr;
    if (ready.valid() && SameShadow(ready.get()[i].description, description)) {
      picture = &ready.get()[i];
    } else {
      picture = &own.emplace(MakeShadowPicture(description));
    }
    shadow.texture.reset();
    shadow.stretchBands = picture->bands;
    shadow.contentInsets.reset();
    shadow.contentRect = {
        static_cast<std::uint32_t>(description.offset.x + description.margin),
        static_cast<std::uint32_t>(description.offset.y + description.margin),
        static_cast<std::uint32_t>(description.size.x - description.margin),
        static_cast<std::uint32_t>(description.size.y - description.margin)};
    UploadTexture(device, picture->image.get(), &shadow.texture, 1);
  }
}

}  // namespace quor::shared::setup::web::installer
