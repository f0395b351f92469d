#pragma once

#include <QWidget>

namespace pellix::ui {

// A side pane beside the content; a closed pane takes no room.
class SplitView : public QWidget {
  Q_OBJECT

 public:
  explicit SplitView(QWidget* parent = nullptr);

  // Both are placed into the view, which becomes their parent.
  void SetPane(QWidget* pane);
  void SetContent(QWidget* content);

  bool IsPaneOpen() const;
  void IsPaneOpen(bool open);

 private:
  QWidget* mPane = nullptr;
  bool mPaneOpen = true;
};

}  // namespace pellix::ui
