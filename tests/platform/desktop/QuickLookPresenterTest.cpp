/*
 * Replaces the shared presenter's `present` hook with a recorder, so two shows can be checked
 * without opening a preview.
 */
#include "platform/desktop/QuickLookPresenter.h"

#include <gtest/gtest.h>

TEST(QuickLookPresenter, ServesTheLastShownFileAsItsOnlyItem) {
  auto& presenter = QuickLookPresenter::shared();
  std::vector<std::string> presented;
  presenter.present = [&](const std::string& path) { presented.push_back(path); };
  presenter.show("/music/a.wav");
  presenter.show("/music/b.wav");
  EXPECT_EQ(presented, (std::vector<std::string>{"/music/a.wav", "/music/b.wav"}));
  EXPECT_EQ(presenter.numberOfPreviewItems(), 1);
  // Index 3 is past the single item and still gives the last file.
  EXPECT_EQ(presenter.previewItem(3), "/music/b.wav");
}
