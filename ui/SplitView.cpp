/*
 * Lays a pane and a content widget in one row without margins, the pane first whichever is set
 * first.
 */
#include "ui/SplitView.h"

#include <QHBoxLayout>

namespace pellix::ui {

SplitView::SplitView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void SplitView::SetPane(QWidget* pane) {
  mPane = pane;
  static_cast<QHBoxLayout*>(layout())->insertWidget(0, pane);
  // Applies a state that was chosen before there was a pane.
  mPane->setVisible(mPaneOpen);
}

void SplitView::SetContent(QWidget* content) {
  // Stretch 1 against the pane's 0 gives the content the spare width.
  static_cast<QHBoxLayout*>(layout())->addWidget(content, 1);
}

bool SplitView::IsPaneOpen() const { return mPaneOpen; }

void SplitView::IsPaneOpen(bool open) {
  mPaneOpen = open;
  if (mPane != nullptr) {
    mPane->setVisible(open);
  }
}

}  // namespace pellix::ui
