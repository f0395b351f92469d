/*
 * Navigation switches a widget stack in which kept pages wait hidden. Navigate looks for a page
 * already made for the type and reuses it if the type's keep predicate still holds; otherwise it
 * builds a new one. The page being left is then judged by the predicate stored when it was shown,
 * and leaves the stack if that says no.
 */
#include "ui/Frame.h"

#include <exception>

namespace pellix::ui {
namespace {

constexpr const char* PAGE_TYPE_PROPERTY = "pellixPageType";

}  // namespace

Frame::Frame(QWidget* parent) : QStackedWidget(parent) {}

void Frame::NavigationFailed(NavigationFailedHandler handler) {
  mNavigationFailed = std::move(handler);
}

bool Frame::Navigate(const PageType& type) {
  QWidget* previous = currentWidget();
  // Copied because mCurrentKeep takes the new type's predicate before the old page is judged.
  const auto previousKeep = mCurrentKeep;
  QWidget* page = KeptPage(type.fullName);
  if (page != nullptr && !Keeps(type, *page)) {
    if (page == previous) {
      // The shown page is itself being replaced, so the check at the end must not discard it
      // again.
      previous = nullptr;
    }
    Discard(page);
    page = nullptr;
  }
  if (page == nullptr) {
    try {
      page = type.create();
    } catch (const std::exception&) {
      page = nullptr;
    }
    if (page == nullptr) {
      if (mNavigationFailed) {
        mNavigationFailed(type.fullName);
      }
      return false;
    }
    page->setProperty(PAGE_TYPE_PROPERTY, type.fullName);
    addWidget(page);
  }
  setCurrentWidget(page);
  mCurrentKeep = type.keep;
  if (previous != nullptr && previous != page && !(previousKeep && previousKeep(*previous))) {
    Discard(previous);
  }
  return true;
}

QWidget* Frame::Content() const { return currentWidget(); }

bool Frame::Keeps(const PageType& type, const QWidget& page) {
  return type.keep && type.keep(page);
}

QWidget* Frame::KeptPage(const QString& fullName) const {
  for (int i = 0; i < count(); ++i) {
    if (widget(i)->property(PAGE_TYPE_PROPERTY).toString() == fullName) {
      return widget(i);
    }
  }
  return nullptr;
}

// Later, not at once: the navigation may come from inside the page's own handler.
void Frame::Discard(QWidget* page) {
  // Removal takes effect at once, so KeptPage and Pages no longer find the page while its deletion
  // is pending.
  removeWidget(page);
  page->hide();
  page->deleteLater();
}

}  // namespace pellix::ui
