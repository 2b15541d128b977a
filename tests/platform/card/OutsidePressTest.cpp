// Presses in another X client, made through the XTest extension on a virtual display: they are
// seen, and close the card's open panel; presses in this application's own windows are not.
#include "platform/card/OutsidePress.h"

#include "menubar/DesktopStatusItem.h"
#include "menubar/FakeCard.h"
#include "platform/queues/MainQueue.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, ...) would clash with the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

// Another application: a bare Xlib window in a child process, at (x, y), 200 pixels square.
class OtherClient {
 public:
  // Forks the client and waits for it to say its window is up. The child never returns from here:
  // it leaves through _exit or loops until the destructor kills it, so it never runs the test code
  // it shares with the parent.
  OtherClient(int x, int y) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      Display* display = XOpenDisplay(nullptr);
      if (!display) _exit(1);
      XSetWindowAttributes attributes{};
      // Keeps a window manager from moving or framing the window, so it sits exactly at (x, y) and
      // the presses' fixed coordinates hit it.
      attributes.override_redirect = True;
      attributes.event_mask = ButtonPressMask;
      Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, 200, 200, 0, CopyFromParent, InputOutput,
                                    CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
      XMapRaised(display, window);
      // The server must have handled the mapping before the byte goes out, or the parent could
      // press where no window is yet.
      XSync(display, False);
      (void)!::write(ready[1], "r", 1);
      for (;;) {
        XEvent event;
        XNextEvent(display, &event);
      }
    }
    ::close(ready[1]);
    // The parent's own write end is closed by now, so a child that exits early gives end of file:
    // read returns 0 and ok_ stays false instead of blocking.
    char byte = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~OtherClient() {
    // After a failed pipe or fork pid_ is -1, and kill(-1, ...) would signal every process this
    // user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

class OutsidePressTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    own = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(own), 160, 160);
    gtk_window_move(GTK_WINDOW(own), 20, 400);
    gtk_widget_show_all(own);
    ASSERT_TRUE(MainQueue::runUntil([&] { return gtk_widget_get_mapped(own); }, 10));
    MainQueue::runFor(0.2);
  }
  void TearDown() override {
    gtk_widget_destroy(own);
    MainQueue::runFor(0.1);
  }

  // The button events carry no position of their own, so the pointer moves first. XFlush sends the
  // buffered requests, and the loop then runs long enough for an observer to be called.
  void press(int x, int y, unsigned button) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
    MainQueue::runFor(0.3);
  }

  Display* display = nullptr;
  GtkWidget* own = nullptr;
  // Built anew for each test, before SetUp. It covers x 500 to 699 and y 300 to 499, clear of
  // `own`, which is asked to be at (20, 400).
  OtherClient other{500, 300};
};

TEST_F(OutsidePressTest, PressesInOtherApplicationsAreSeenUntilTheTokenGoes) {
  ASSERT_TRUE(other.ok());
  int seen = 0;
  auto token = OutsidePress::observe([&] { ++seen; });
  ASSERT_TRUE(token) << "the virtual display has XInput2";
  struct Case {
    const char* what;
    int x, y;
    unsigned button;
    int seen;
  };
  // The last column is the count expected from one press: left and right count, middle does not.
  // (100, 480) lies within `own`, 160 pixels square from (20, 400).
  const Case cases[] = {
      {"left in the other client", 550, 350, 1, 1},
      {"right in the other client", 560, 360, 3, 1},
      {"middle in the other client", 570, 370, 2, 0},
      {"left in this application's window", 100, 480, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seen = 0;
    press(c.x, c.y, c.button);
    EXPECT_EQ(seen, c.seen);
  }
  token.reset();
  seen = 0;
  press(550, 350, 1);
  EXPECT_EQ(seen, 0) << "nothing after the token went";
}

TEST_F(OutsidePressTest, AFreePanelClosesOnAPressInAnotherApplication) {
  ASSERT_TRUE(other.ok());
  FakeWorld world;
  auto services = world.services();
  // Work the controller queues goes to the real main queue, which the runFor and runUntil calls
  // below keep running.
  services.mainQueue = [](StatusItemServices::Work work) { MainQueue::async(std::move(work)); };
  auto host = std::make_shared<DesktopStatusItem>();
  auto controller = StatusItemController::create(services, host);
  host->attach(controller);
  // Parks the pointer outside both windows before the panel opens.
  XTestFakeMotionEvent(display, -1, 150, 150, CurrentTime);
  XFlush(display);
  MainQueue::runFor(0.1);

  controller->popUpExportMenu(std::nullopt);
  ASSERT_TRUE(host->panelOpen());
  MainQueue::runFor(0.3);
  press(100, 480, 1);
  EXPECT_TRUE(host->panelOpen()) << "a press in this application's other window is its own";
  press(550, 350, 1);
  EXPECT_TRUE(MainQueue::runUntil([&] { return !host->panelOpen(); }, 5));

  // Closed, it no longer listens; opened again, it closes again.
  controller->popUpExportMenu(std::nullopt);
  MainQueue::runFor(0.3);
  // The right button this time, so closing is checked for both buttons that are reported.
  press(560, 360, 3);
  EXPECT_TRUE(MainQueue::runUntil([&] { return !host->panelOpen(); }, 5));
}

}  // namespace
