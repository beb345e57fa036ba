#pragma once

// The kit's achievement icon cache (stand-in). The stand-in achievement table carries no
// pictures, so every icon is absent and callers draw their empty space; the cache still takes
// the drawer and the runtime it would read the pictures with.

#include <imgui.h>

namespace rex {
class Runtime;
}
namespace rex::system {
struct AchievementInfo;
}

namespace rex::ui {

class ImmediateDrawer;

class AchievementIconCache {
 public:
  AchievementIconCache(ImmediateDrawer* drawer, Runtime* runtime) : drawer_(drawer), runtime_(runtime) {}
  AchievementIconCache(const AchievementIconCache&) = delete;
  AchievementIconCache& operator=(const AchievementIconCache&) = delete;

  // The icon texture of a listed achievement, or null when it has none.
  ImTextureID GetIcon(const system::AchievementInfo& /*info*/) { return nullptr; }

 private:
  [[maybe_unused]] ImmediateDrawer* drawer_;
  [[maybe_unused]] Runtime* runtime_;
};

}  // namespace rex::ui
