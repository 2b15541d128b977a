#pragma once
// The desktop's light or dark appearance, for pictures drawn into its panels. Two settings speak
// for it: the freedesktop colour scheme (org.freedesktop.appearance "color-scheme" of the
// settings portal) and GTK's prefer-dark setting. Main thread.

namespace DesktopAppearance {

enum class ColorScheme { noPreference = 0, preferDark = 1, preferLight = 2 };

// The rule: a colour scheme that states a preference decides; without one, GTK's setting does.
bool isDark(ColorScheme scheme, bool gtkPrefersDark);

// The appearance now. The first call starts reading the colour scheme from the portal in the
// background and follows its changes from then on; until the portal answers (or where there is
// none) the scheme counts as no preference.
bool isDark();

// Takes the place of the portal: the scheme stays as given until a change signal of a portal
// that is already watched replaces it; a portal not yet watched is no longer asked.
void setColorScheme(ColorScheme scheme);

}  // namespace DesktopAppearance
