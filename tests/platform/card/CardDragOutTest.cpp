// The card window on a virtual display: with a ready export on the card, a real press and drag
// (made through the XTest extension) carries the file into another window, which receives its URI.
#include "menubar/DesktopStatusItem.h"
#include "menubar/FakeCard.h"
#include "platform/card/CardWindow.h"
#include "platform/queues/MainQueue.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>

// Last: Xlib's macros (None, Bool, ...) would clash with the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

// Sets up a receiving window and a card whose controller runs on fake services, then drives both
// with events that reach the X server like real input. Events are answered on the main queue, so
// each helper flushes Xlib's buffer and runs the queue for a moment; without that the next step
// would act on a window that hasn't caught up.
class CardDragOut : public testing::Test {
 protected:
  // gtk_init_check reports a missing display, where gtk_init would end the program.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    // Takes GDK's own X connection, so the fake events and the windows share one display.
    display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    file = folder.write("Take 3.wav", "RIFF");

    // A file manager stand-in that takes URI lists.
    target = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(target), 160, 160);
    gtk_window_move(GTK_WINDOW(target), 420, 300);
    // With GTK_DEST_DEFAULT_ALL GTK answers the motion, accepts the drop and asks for the data
    // itself, so the received signal is the one handler needed.
    gtk_drag_dest_set(target, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(target);
    g_signal_connect(target, "drag-data-received", G_CALLBACK(onReceived), this);
    gtk_widget_show_all(target);
    ASSERT_TRUE(MainQueue::runUntil([&] { return gtk_widget_get_mapped(target); }, 10));

    // The card opens at the pointer: no status area runs on this display.
    movePointer(150, 150);
    auto services = world.services();
    services.mainQueue = [](StatusItemServices::Work work) { MainQueue::async(std::move(work)); };
    // Render work runs at once on the calling thread, while main queue work above is really posted
    // and needs the queue to run.
    services.renderQueue = [](StatusItemServices::Work work) { work(); };
    services.askPlan = [](StatusItemServices::Completion<std::string> reply) {
      reply(std::string(R"({"name":"take"})"));
    };
    services.resolveSource = [](StatusItemServices::Completion<std::string> reply) {
      reply(std::string("/music/take.wav"));
    };
    // Nothing is rendered: each job answers with the file prepared above.
    world.renderJob = [this](const SelectionExportJob&) { return file; };
    // The controller is created with the host and then attached to it, as each needs the other.
    // The card has to know of a plan before a press can export anything.
    host = std::make_shared<DesktopStatusItem>();
    controller = StatusItemController::create(services, host);
    host->attach(controller);
    controller->cardStateChanged({{"hasPlan", true}, {"bars", {0.4, 0.8}}});
    ASSERT_TRUE(MainQueue::runUntil([&] { return host->cardWindow()->frame().has_value(); }, 10));
    MainQueue::runFor(0.2);
  }

  void TearDown() override {
    // Releases the button in case an assertion ended the test between press and release; the X
    // server would otherwise hold it down into the next test.
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    if (target) gtk_widget_destroy(target);
    MainQueue::runFor(0.1);
  }

  static void onReceived(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* selection, guint, guint,
                         gpointer data) {
    // GTK calls back through a plain C function, so the fixture travels as the data pointer given
    // when the signal was connected.
    auto* self = static_cast<CardDragOut*>(data);
    // Null when the data holds no URIs. The array ends with a null pointer and belongs to the
    // caller, hence g_strfreev.
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** uri = uris; *uri; ++uri) self->received.emplace_back(*uri);
      g_strfreev(uris);
    }
  }

  // Sends the press and release pairs with no pause between them, so two count as a double click.
  void click(int times) {
    for (int i = 0; i < times; ++i) {
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    XFlush(display);
    MainQueue::runFor(0.3);
  }
  void type(const std::string& text) {
    for (char c : text) {
      // Keysyms of ASCII letters and digits equal their character codes; the newline has to become
      // the Return key. Shift is not pressed, so the text must consist of characters the keyboard
      // gives without it.
      KeySym sym = c == ' ' ? XK_space : c == ',' ? XK_comma : c == '\n' ? XK_Return : KeySym(c);
      KeyCode code = XKeysymToKeycode(display, sym);
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      XFlush(display);
      MainQueue::runFor(0.03);
    }
    MainQueue::runFor(0.2);
  }

  void movePointer(int x, int y) {
    // Screen -1 means the one the pointer is on, and x and y are absolute positions there.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    MainQueue::runFor(0.05);
  }

  TempFolder folder;
  FakeWorld world;
  std::string file;
  Display* display = nullptr;
  GtkWidget* target = nullptr;
  std::shared_ptr<DesktopStatusItem> host;
  std::shared_ptr<StatusItemController> controller;
  std::vector<std::string> received;
};

TEST_F(CardDragOut, TheReadyExportIsDraggedIntoAnotherWindow) {
  auto card = host->cardWindow()->frame().value();
  EXPECT_EQ(card.width, int(MenuBarCard::width * DesktopStatusItem::scale));
  int startX = card.x + card.width / 2, startY = card.y + card.height / 2;
  movePointer(startX, startY);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  // Pressing the button starts the export; the file must be ready before the pointer moves, or
  // there would be nothing to drag.
  ASSERT_TRUE(MainQueue::runUntil([&] { return controller->renderedURL().has_value(); }, 5));
  EXPECT_EQ(controller->statusButtonAlpha(), StatusItemController::pressedAlpha);

  gint tx = 0, ty = 0;
  // Asks where the window really is, as a window manager may ignore the requested place. Adding 80
  // aims at the middle of its 160 pixels.
  gdk_window_get_origin(gtk_widget_get_window(target), &tx, &ty);
  const int endX = tx + 80, endY = ty + 80;
  // Moves in 20 small steps, since GTK starts a drag only after some movement with the button
  // down. Multiplying before dividing makes step 20 land exactly on the end point.
  for (int step = 1; step <= 20; ++step)
    movePointer(startX + (endX - startX) * step / 20, startY + (endY - startY) * step / 20);
  // Shifts by one pixel back and forth, so the target keeps getting motion events and can accept
  // the drag before the release.
  for (int i = 0; i < 4; ++i) movePointer(endX + (i % 2), endY);
  MainQueue::runFor(0.3);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  ASSERT_TRUE(MainQueue::runUntil([&] { return !received.empty(); }, 5));

  // The URI form escapes the space, so the name arrives as "Take%203.wav".
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(received, std::vector<std::string>{uri});
  g_free(uri);
  // The file was handed out once, and below the button is back to full opacity.
  EXPECT_EQ(world.handedOut, std::vector<std::string>{file});
  EXPECT_EQ(controller->statusButtonAlpha(), 1.0);
  // The accepted drop tells the page.
  const std::string done = "window.onExportDragDone && window.onExportDragDone()";
  EXPECT_TRUE(MainQueue::runUntil(
      [&] { return std::find(world.scripts.begin(), world.scripts.end(), done) != world.scripts.end(); }, 2));
}

}  // namespace

namespace {

TEST_F(CardDragOut, TheFreePanelTakesATypedFadeLength) {
  // A known start value, so that a step left over from the first click would show.
  world.settings.compositionFadeInSeconds = 1.0;
  movePointer(300, 120);
  controller->popUpExportMenu(std::nullopt);
  ASSERT_TRUE(MainQueue::runUntil([&] { return host->panelOpen(); }, 5));
  MainQueue::runFor(0.3);
  // The panel hangs below the pointer; its fade-in value area is the first row's right part.
  movePointer(300, 120 + 12 + int((4 + 11) * DesktopStatusItem::scale));
  click(2);
  EXPECT_NEAR(world.settings.compositionFadeInSeconds, 1.0, 1e-9);  // the first click's step undone
  // The comma counts as the decimal mark, the unit is ignored and Return confirms the entry.
  type("2,5 sec\n");
  // 2.5 has an exact binary form, so comparing with == is sound here.
  EXPECT_TRUE(MainQueue::runUntil([&] { return world.settings.compositionFadeInSeconds == 2.5; }, 3));
  // The page gets the number with a point, whatever mark was typed.
  EXPECT_EQ(world.scripts.back(), "window.setCompositionFade && window.setCompositionFade('in', 2.5)");
}

}  // namespace
