// Where the card window opens without a status area, on a virtual display: in a top corner of
// the main window's monitor, clear of an alert centred on that window, and below any modal
// window while one shows.
#include "platform/card/CardWindow.h"

#include "menubar/DesktopStatusItem.h"
#include "platform/queues/MainQueue.h"
#include "support/SilentSessionBus.h"
#include "support/TestChild.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

// Last: Xlib's macros (None, Bool, ...) would clash with the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

TEST(CardWindowPlace, TheCornerIsTheWorkAreasTopRight) {
  struct Case {
    CardWindow::Frame area;
    int width, height;
    std::pair<int, int> place;
  };
  const Case cases[] = {
      {{0, 0, 1280, 1024}, 68, 44, {1204, 8}},
      {{1920, 32, 1280, 1000}, 68, 44, {3124, 40}},  // a second monitor below a top bar
      {{0, 0, 60, 40}, 68, 44, {0, 0}},              // a work area smaller than the card
  };
  for (const auto& c : cases)
    EXPECT_EQ(CardWindow::cornerPlace(c.area, c.width, c.height), c.place) << c.area.x << "," << c.area.y;
}

bool overlap(const CardWindow::Frame& a, const CardWindow::Frame& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

CardWindow::Frame frameOf(GtkWidget* window) {
  CardWindow::Frame frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(window), reinterpret_cast<GdkRectangle*>(&frame));
  return frame;
}

TEST(CardWindowPlace, TheCardOpensClearOfACentredAlertAndBelowIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // The main window, its middle under the pointer, as after the start-up picker.
  GtkWidget* main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(main), 400, 300);
  gtk_window_move(GTK_WINDOW(main), 100, 80);
  gtk_widget_show_all(main);
  ASSERT_TRUE(MainQueue::runUntil([&] { return gtk_widget_get_mapped(main); }, 10));
  XTestFakeMotionEvent(display, -1, 300, 230, CurrentTime);
  XFlush(display);

  auto host = std::make_shared<DesktopStatusItem>([main]() -> std::optional<std::pair<int, int>> {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(main), &x, &y);
    return std::pair(x, y);
  });
  host->show();
  CardWindow* card = host->cardWindow();
  ASSERT_TRUE(MainQueue::runUntil([&] { return card->frame().has_value(); }, 10));
  EXPECT_TRUE(card->keptAbove());

  GtkWidget* alert = gtk_message_dialog_new(GTK_WINDOW(main), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                                            "%s", "The session could not be saved.");
  gtk_window_set_position(GTK_WINDOW(alert), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_widget_show(alert);
  ASSERT_TRUE(MainQueue::runUntil([&] { return gtk_widget_get_mapped(alert); }, 10));
  MainQueue::runFor(0.2);
  const auto cardFrame = card->frame().value(), alertFrame = frameOf(alert);
  EXPECT_FALSE(overlap(cardFrame, alertFrame))
      << "card " << cardFrame.x << "," << cardFrame.y << " alert " << alertFrame.x << "," << alertFrame.y << " "
      << alertFrame.width << "x" << alertFrame.height;
  EXPECT_FALSE(card->keptAbove());

  gtk_widget_destroy(alert);
  EXPECT_TRUE(MainQueue::runUntil([&] { return card->keptAbove(); }, 5));
  host.reset();
  gtk_widget_destroy(main);
  MainQueue::runFor(0.1);
}

// A session bus that never answers is no status area: the card opens once the question is given
// up, and the loop ran all along. In a child, which keeps the hanging connection to itself.
TEST(CardWindowPlace, TheCardOpensWhenTheSessionBusNeverAnswers) {
  if (std::getenv("TAMBRELIX_SILENT_BUS_CHILD")) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto host = std::make_shared<DesktopStatusItem>();
    host->show();
    CardWindow* card = host->cardWindow();
    EXPECT_FALSE(card->isShown()) << "the status area was not asked on the bus";
    EXPECT_TRUE(MainQueue::runUntil([&] { return card->frame().has_value(); }, 30));
    host.reset();
    return;
  }
  SilentSessionBus silent;
  ASSERT_FALSE(silent.address().empty());
  const pid_t child =
      startTestChild("CardWindowPlace.TheCardOpensWhenTheSessionBusNeverAnswers",
                     {{"TAMBRELIX_SILENT_BUS_CHILD", "1"}, {"DBUS_SESSION_BUS_ADDRESS", silent.address()}});
  ASSERT_GT(child, 0);
  const auto status = waitForTestChild(child, 60);
  ASSERT_TRUE(status.has_value()) << "the child still ran after 60 s";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the child failed (" << *status << ")";
}

}  // namespace
