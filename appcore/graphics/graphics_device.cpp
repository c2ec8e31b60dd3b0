// The part of every graphics device: post-present work.
#include "appcore/graphics/graphics_device.h"

namespace quor::appcore {

IGraphicsDevice::~IGraphicsDevice() = default;

void IGraphicsDevice::PresentAndFlush() {
  Present();
  std::lock_guard<std::mutex> lock(mutex_);
  for (PostPresentTask& task : post_present_tasks_) task();
  post_present_tasks_.clear();
}

void IGraphicsDevice::AddPostPresentTask(PostPresentTask task) {
  std::lock_guard<std::mutex> lock(mutex_);
  post_present_tasks_.push_back(std::move(task));
}

}  // namespace quor::appcore
