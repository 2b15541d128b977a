#include "menubar/DesktopStatusItem.h"

#include "menubar/DragSourceView.h"
#include "menubar/StatusItemController.h"
#include "platform/card/CardWindow.h"
#include "platform/card/OutsidePress.h"
#include "platform/card/StatusNotifierIcon.h"
#include "platform/desktop/DesktopAppearance.h"
#include "platform/queues/MainQueue.h"

#include <cmath>

namespace {
constexpr double panelWidth = 96, panelHeight = 102;
}

DesktopStatusItem::DesktopStatusItem(std::function<std::optional<std::pair<int, int>>()> pageOrigin)
    : pageOrigin_(std::move(pageOrigin)) {
  auto drag = [this]() -> DragSourceView* {
    auto controller = controller_.lock();
    return controller ? controller->dragView() : nullptr;
  };
  CardWindow::Handlers handlers;
  handlers.paint = [this](Canvas& canvas) { MenuBarCard::image(image_).draw(canvas); };
  handlers.pressed = [this, drag](double x, double y, int, bool control) {
    if (!control) card_->setGrabbing(true);
    if (auto* view = drag()) view->mouseDown(x, y, control);
  };
  handlers.moved = [drag](double x, double y) {
    if (auto* view = drag()) view->mouseDragged(x, y);
  };
  handlers.released = [this, drag](double, double, bool) {
    card_->setGrabbing(false);
    if (auto* view = drag()) view->mouseUp();
  };
  handlers.hovered = [drag](bool inside) {
    if (auto* view = drag()) inside ? view->mouseEntered() : view->mouseExited();
  };
  handlers.dragEnded = [this, drag](bool accepted) {
    card_->setGrabbing(false);
    if (auto* view = drag()) view->dragEnded(accepted);
  };
  card_ = std::make_unique<CardWindow>(MenuBarCard::width, MenuBarCard::height, scale, std::move(handlers));
}

DesktopStatusItem::~DesktopStatusItem() = default;

void DesktopStatusItem::attach(std::weak_ptr<StatusItemController> controller) { controller_ = std::move(controller); }

void DesktopStatusItem::openCard() {
  if (!card_) return;
  // Opened from the status area's menu: by the icon, where the pointer is.
  if (icon_) return card_->showNearPointer();
  // Without one, where a status area would be, on the main window's monitor: never over the
  // middle of the window, where its alerts open.
  card_->showInMonitorCorner(pageOrigin_ ? pageOrigin_() : std::nullopt);
}

void DesktopStatusItem::show() {
  // A status area shows the icon and its menu opens the card; without one the card opens. The bus
  // answers on the loop; an answer that comes after a hide, or after this item is gone, is dropped.
  auto asking = std::make_shared<char>();
  hostQuestion_ = asking;
  StatusNotifierIcon::findHost([this, asked = std::weak_ptr<char>(asking)](bool host) {
    if (asked.expired()) return;
    hostQuestion_.reset();
    if (host) {
      if (!icon_) icon_ = std::make_unique<StatusNotifierIcon>([this] { openCard(); });
      icon_->setVisible(true);
      showFaceOnIcon();
      if (!toolTip_.empty()) icon_->setToolTip(toolTip_);
    } else if (card_ && !card_->isShown()) {
      openCard();
    }
  });
}

void DesktopStatusItem::hide() {
  hostQuestion_.reset();
  icon_.reset();
  iconFace_.reset();
  if (card_) card_->hide();
  closePanel();
}

void DesktopStatusItem::setImage(const MenuBarCard::State& state) {
  image_ = state;
  if (card_) card_->redraw();
  showFaceOnIcon();
}

void DesktopStatusItem::showFaceOnIcon() {
  // The status area gets a new picture only when the face or the desktop's appearance changes:
  // each one crosses the bus.
  auto face = std::make_pair(MenuBarCard::face(image_), DesktopAppearance::isDark());
  if (icon_ && (!iconFace_ || *iconFace_ != face)) {
    iconFace_ = face;
    auto image = MenuBarCard::image(image_);
    Canvas picture{int(image.width), int(image.height)};
    image.draw(picture);
    icon_->setPicture(picture);
  }
}

void DesktopStatusItem::setToolTip(const std::string& text) {
  toolTip_ = text;
  if (card_) card_->setToolTip(text);
  if (icon_) icon_->setToolTip(text);
}

void DesktopStatusItem::setAlpha(double alpha) {
  if (card_) card_->setOpacity(alpha);
}

bool DesktopStatusItem::primaryButtonHeld() { return card_ && card_->primaryButtonHeld(); }

bool DesktopStatusItem::beginDrag(const std::vector<std::string>& files, const MenuBarCard::State& chip) {
  if (!card_) return false;
  return card_->beginDrag(files, DragSourceView::chipWidth, DragSourceView::chipHeight,
                          [chip](Canvas& canvas) { DragSourceView::drawChip(canvas, chip); });
}

void DesktopStatusItem::makePanel() {
  panelView_ = std::make_unique<CardPanelView>(controller_);
  panelView_->needsDisplay = [this] {
    if (panel_) panel_->redraw();
  };
  panelView_->after = [](double seconds, std::function<void()> work) {
    MainQueue::asyncAfter(seconds, std::move(work));
  };
  CardWindow::Handlers handlers;
  auto* view = panelView_.get();
  handlers.paint = [view](Canvas& canvas) { view->draw(canvas); };
  // The window reports y downwards; the view's drags count upwards.
  handlers.pressed = [this, view](double x, double y, int clicks, bool) {
    panelButtonDown_ = true;
    panelLastY_ = panelHeight - y;
    view->mouseDown(x, y, panelHeight - y, clicks);
  };
  handlers.moved = [this, view](double x, double y) {
    if (!panelButtonDown_) return view->mouseMoved(x, y);
    double windowY = panelHeight - y;
    view->mouseDragged(windowY, windowY - panelLastY_);
    panelLastY_ = windowY;
  };
  handlers.released = [this, view](double x, double y, bool option) {
    panelButtonDown_ = false;
    view->mouseUp(x, y, option);
  };
  handlers.scrolled = [view](double x, double y, double deltaY) { view->scrollWheel(x, y, deltaY); };
  handlers.hovered = [view](bool inside) {
    if (!inside) view->mouseExited();
  };
  handlers.escape = [this, view] {
    auto controller = controller_.lock();
    if (controller && !view->isEditing()) controller->closeCardPanel();
  };
  panel_ = std::make_unique<CardWindow>(panelWidth, panelHeight, scale, std::move(handlers));
  panel_->setToolTips([view](double x, double y) {
    auto row = view->rowAt(x, y);
    return row ? CardPanelView::toolTip(*row + 1) : std::string();
  });
  // The panel takes the keyboard only while a fade length is typed.
  panelView_->openEditor = [this, view](const CardPanelView::Rect& r, const std::string& text) {
    CardWindow::Editor editor;
    editor.changed = [view](const std::string& typed) { view->setEditText(typed); };
    editor.activated = [view] { view->endEdit(true); };
    editor.cancelled = [view] { view->endEdit(false); };
    panel_->openEditor(r.x, r.y, r.width, r.height, text, std::move(editor));
  };
  panelView_->closeEditor = [this] { panel_->closeEditor(); };
}

void DesktopStatusItem::openPanel(const std::optional<Rect>& chipRect) {
  if (!panel_) makePanel();
  auto origin = chipRect && pageOrigin_ ? pageOrigin_() : std::nullopt;
  if (chipRect && origin) {
    // Hangs from the chip, overlapping its lower edge by a point.
    double x = std::floor(chipRect->x), width = std::ceil(chipRect->x + chipRect->width) - x;
    panelView_->attachedTop = true;
    panelView_->contentX = chipRect->x - x;
    panelView_->contentWidth = chipRect->width;
    panelView_->width = width;
    panel_->resize(width, panelHeight);
    panel_->showAt(origin->first + int(x), origin->second + int(chipRect->y + chipRect->height - 1));
  } else {
    panelView_->attachedTop = false;
    panelView_->contentX = 0;
    panelView_->contentWidth.reset();
    panelView_->width = panelWidth;
    panel_->resize(panelWidth, panelHeight);
    panel_->showNearPointer();
  }
  panel_->redraw();
  // A press in another application closes the panel as one elsewhere in this one does; the
  // close waits for the press's own handling to end.
  if (!outsidePress_) {
    std::weak_ptr<StatusItemController> weak = controller_;
    outsidePress_ = OutsidePress::observe([weak] {
      MainQueue::async([weak] {
        if (auto controller = weak.lock()) controller->otherApplicationPressed();
      });
    });
  }
}

void DesktopStatusItem::closePanel() {
  outsidePress_.reset();
  if (panelView_) panelView_->endEdit(true);
  if (panel_) panel_->hide();
}

bool DesktopStatusItem::panelOpen() const { return panel_ && panel_->isShown(); }

bool DesktopStatusItem::hasKeyboard() const { return panel_ && panel_->isActive(); }

void DesktopStatusItem::redrawPanel() {
  if (panel_) panel_->redraw();
}
