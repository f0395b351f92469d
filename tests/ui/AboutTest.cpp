#include <gtest/gtest.h>

#include <QDate>
#include <QLabel>
#include <QLocale>

#include "ui/views/About.h"

namespace pellix::ui::views {
namespace {

TEST(AboutTest, DaySuffixes) {
  // 11 to 13 take "th" although 21 to 23 do not, so a rule on the last digit alone would fail here
  // with "11st".
  const std::pair<int, const char*> cases[] = {
      {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {10, "10th"},
      {11, "11th"}, {12, "12th"}, {13, "13th"}, {20, "20th"}, {21, "21st"},
      {22, "22nd"}, {23, "23rd"}, {24, "24th"}, {30, "30th"}, {31, "31st"}};
  for (const auto& [day, text] : cases) {
    EXPECT_EQ(About::DayText(day), text) << day;
  }
}

TEST(AboutTest, BuildLines) {
  EXPECT_EQ(About::BuildText(QDate(2019, 6, 22)), "Build: 22nd June 2019");
  EXPECT_EQ(About::BuildText(QDate(2020, 7, 4)), "Build: 4th July 2020");
  EXPECT_EQ(About::BuildText(QDate(2021, 12, 31)), "Build: 31st December 2021");
  EXPECT_EQ(About::BuildText(QDate(2023, 1, 13)), "Build: 13th January 2023");
  EXPECT_EQ(About::CopyrightText(2026), "2016-2026 Vandrel");
}

class GermanLocale : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
  // The default locale is process-wide: left German, it would carry over into whichever test runs
  // next.
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(GermanLocale, MonthNamesStayEnglish) {
  const char* const names[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
  for (int month = 1; month <= 12; ++month) {
    EXPECT_EQ(About::MonthName(month), names[month - 1]);
    EXPECT_EQ(About::BuildText(QDate(2024, month, 2)),
              QString("Build: 2nd %1 2024").arg(names[month - 1]));
  }
}

TEST_F(GermanLocale, PageShowsTodayAndTheRights) {
  const QDate today = QDate::currentDate();
  About page;
  const auto text = [&page](const char* name) {
    const auto* label = page.findChild<QLabel*>(name);
    // A missing label gives a marker text instead of a null dereference, so the empty text
    // expected of WebLink also proves that its label exists.
    return label != nullptr ? label->text() : QString("<missing %1>").arg(name);
  };
  // A page built across midnight may show either day.
  const QString build = text("Build");
  EXPECT_TRUE(build == About::BuildText(today) || build == About::BuildText(today.addDays(1)))
      << build.toStdString();
  // Tomorrow can fall in another month or year: on 31 December 2025 both December and January
  // pass, and below both 2025 and 2026.
  EXPECT_TRUE(build.contains(About::MonthName(today.month())) ||
              build.contains(About::MonthName(today.addDays(1).month())));
  const QString rights = text("Copyright");
  EXPECT_TRUE(rights == About::CopyrightText(today.year()) ||
              rights == About::CopyrightText(today.addDays(1).year()))
      << rights.toStdString();
  EXPECT_EQ(text("CompanyName"), "Vandrel");
  EXPECT_EQ(text("ApplicationName"), "Pellix Client");
  EXPECT_EQ(text("Version"), "1.0.100");
  EXPECT_EQ(text("WebLink"), "");
  EXPECT_NE(page.findChild<QLabel*>("Logo"), nullptr);
}

}  // namespace
}  // namespace pellix::ui::views
