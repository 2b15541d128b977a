// The card's picture in the desktop's panels follows the desktop's light or dark appearance.
#include "menubar/MenuBarCard.h"
#include "platform/desktop/DesktopAppearance.h"
#include "platform/draw/Canvas.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

using Scheme = DesktopAppearance::ColorScheme;

// The colour under the first bar, (10, 11) in card points, of the picture drawn four times as large.
Canvas::Color firstBar(const MenuBarCard::Image& image) {
  Canvas canvas{int(image.width * 4), int(image.height * 4)};
  canvas.scale(4, 4);
  image.draw(canvas);
  return canvas.pixel(40, 44).value_or(Canvas::Color{});
}

TEST(DesktopAppearance, TheCardPictureIsDrawnForTheDesktopsBar) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkSettings* settings = gtk_settings_get_default();
  ASSERT_TRUE(settings);
  MenuBarCard::State state;
  state.bars = {1, 1, 1, 1, 1};
  struct Case {
    Scheme scheme;
    bool gtkPrefersDark;
    bool dark;
  };
  const Case cases[] = {
      {Scheme::noPreference, false, false}, {Scheme::noPreference, true, true}, {Scheme::preferDark, false, true},
      {Scheme::preferLight, true, false},   {Scheme::preferDark, true, true},
  };
  for (const auto& c : cases) {
    DesktopAppearance::setColorScheme(c.scheme);
    g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(c.gtkPrefersDark), nullptr);
    EXPECT_EQ(DesktopAppearance::isDark(), c.dark) << int(c.scheme) << c.gtkPrefersDark;
    const auto image = MenuBarCard::image(state);
    EXPECT_EQ(std::make_pair(image.width, image.height), std::make_pair(34.0, 22.0));
    const auto bar = firstBar(image);
    if (c.dark) {
      // Light blue bars for a dark bar.
      EXPECT_GT(bar.blue, 0.9) << int(c.scheme) << c.gtkPrefersDark;
      EXPECT_GT(bar.red, 0.55);
      EXPECT_LT(bar.red, 0.8);
    } else {
      // Dark ink for a light bar.
      EXPECT_LT(bar.blue, 0.4) << int(c.scheme) << c.gtkPrefersDark;
      EXPECT_GT(bar.alpha, 0.9);
    }
  }
  DesktopAppearance::setColorScheme(Scheme::noPreference);
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

}  // namespace
