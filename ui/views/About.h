#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

class QLabel;

namespace pellix::ui::views {

// Product information, with a "Build: " line and a rights line from the date of construction.
class About : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* COMPANY_NAME = "Vandrel";
  static constexpr const char* APPLICATION_NAME = "Pellix Client";
  static constexpr int FIRST_YEAR = 2016;

  explicit About(QWidget* parent = nullptr);

  // "1st", "2nd", "3rd", "4th", ... "11th", ... "21st", ...
  static QString DayText(int day);
  // English whatever the locale.
  static QString MonthName(int month);
  static QString BuildText(const QDate& date);
  static QString CopyrightText(int year);

 private:
  QLabel* AddLabel(const char* name, const QString& text);
};

}  // namespace pellix::ui::views
