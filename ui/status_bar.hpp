// The status bar of the main window: panel 0 shows a text, panel 1 is drawn
// by the window (it holds the progress bar).
#pragma once

#include <QStatusBar>
#include <QString>

namespace tolvanek::ui {

class StatusBar : public QStatusBar {
  Q_OBJECT
 public:
  static constexpr int kPanel0Width = 100;

  explicit StatusBar(QWidget* parent = nullptr);

  // The text of panel 0. The bar's own temporary messages (such as the empty
  // status tips of menu items) never replace it.
  QString PanelText() const { return text_; }
  void SetPanelText(const QString& text);

  // The rectangle of panel `panel` (0 or 1) in the bar's coordinates.
  QRect PanelRect(int panel) const;
  // When true, panel 1 is drawn by the owner through drawPanel.
  bool panel1_owner_drawn = false;
  // Asks the owner to draw panel 1 now, wherever it is.
  void RedrawPanel1();

 signals:
  // Asks the owner to draw panel 1 into `rect`.
  void drawPanel(int panel, const QRect& rect);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void AskOwner();
  QString text_;
  QRect last_panel1_;
};

}  // namespace tolvanek::ui
