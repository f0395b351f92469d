#pragma once

#include <QStackedWidget>
#include <QString>
#include <functional>
#include <vector>

namespace pellix::ui {

// Shows one page at a time, made by the page type it is navigated to. A page that its type
// wants kept stays in the frame, hidden, and is shown again on the next navigation to its type;
// every other page goes when the frame leaves it.
class Frame : public QStackedWidget {
  Q_OBJECT

 public:
  struct PageType {
    // The namespace-qualified class name.
    QString fullName;
    std::function<QWidget*()> create;
    // Empty: never kept.
    std::function<bool(const QWidget&)> keep;
  };
  using NavigationFailedHandler = std::function<void(const QString& fullName)>;

  explicit Frame(QWidget* parent = nullptr);

  // Told when a page cannot be made; without a handler the failure is only the result.
  void NavigationFailed(NavigationFailedHandler handler);
  bool Navigate(const PageType& type);
  QWidget* Content() const;

  // The shown page and the kept ones.
  template <typename Page>
  std::vector<Page*> Pages() const {
    std::vector<Page*> pages;
    for (int i = 0; i < count(); ++i) {
      if (auto* page = qobject_cast<Page*>(widget(i))) {
        pages.push_back(page);
      }
    }
    return pages;
  }

 private:
  static bool Keeps(const PageType& type, const QWidget& page);
  QWidget* KeptPage(const QString& fullName) const;
  void Discard(QWidget* page);

  NavigationFailedHandler mNavigationFailed;
  std::function<bool(const QWidget&)> mCurrentKeep;
};

}  // namespace pellix::ui
