// The analysis page's three exports: the student record, the ranking and
// the analysis data, on a real database under Xvfb.
#include "velkor/ui/pages/analysis.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/analysis_fixture.hpp"
#include "tests/support/page_app.hpp"
#include "velkor/core/analytics.hpp"
#include "velkor/core/db.hpp"
#include "velkor/ui/tk.hpp"

namespace tk = velkor::tk;
namespace an = velkor::pages::analysis;
namespace analytics = velkor::analytics;
using velkor::pages::AnalysisPage;
using velkor::pages::FileTypes;
using velkor::testing::AnalysisTest;
using velkor::testing::Toast;

namespace {

// ---- the student record export

TEST_F(AnalysisTest, TheStudentRecordHoldsEveryExamAndSubject) {
  seed();
  open();
  // An empty answer stands for a cancelled save dialog. The dialog is still recorded, so its
  // options can be checked.
  answer.clear();
  page->_export_student();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "导出学生成绩");
  EXPECT_EQ(dialogs[0].ext, ".csv");
  EXPECT_EQ(dialogs[0].initial, "张三-成绩档案.csv");
  EXPECT_EQ(dialogs[0].types, (FileTypes{{"CSV 文件", "*.csv"}}));
  EXPECT_EQ(dialogs[0].parent, page->path());
  EXPECT_EQ(toast_count(), 0u);  // cancelled

  // The folder "out" is not made by the test, so the export has to create it before it writes.
  answer = dir_.file("out/王五.csv");
  pick(0, "王五");
  tk::call(find_button(page->body(), "导出该生成绩"), "invoke");
  // Missing marks become empty fields, not zeros. In the first exam 王五 has only 数学, so the total
  // is 60.0 and still ranks third; in the second there is no mark at all, and total and rank stay
  // empty.
  EXPECT_EQ(csv_lines(answer), (std::vector<std::string>{"考试,日期,语文,数学,总分,总分名次",
                                                          "期中考试,2024-11-10,,60.0,60.0,3",
                                                          "期末考试,2025-01-15,,,,"}));
  EXPECT_EQ(last_toast(), (Toast{"已导出该生成绩档案", "success"}));
}

// ---- the ranking export

TEST_F(AnalysisTest, TheRankingExportWritesTheRankingOrder) {
  seed();
  // A number with leading zeros must reach the file as text: 007, not 7.
  db().update_student(zs, "张三", "007", "", "");
  open("ranking");
  // Reorders only the table on screen. The file below must still follow the ranks.
  page->built().tables[0]->sort_by("name");
  answer = dir_.file("排名.csv");
  tk::call(find_button(page->body(), "导出排名"), "invoke");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "导出排名");
  EXPECT_EQ(dialogs[0].initial, "期末考试-总分-排名.csv");
  // The file carries plain signed numbers where the screen shows arrows: 170 - 202.5 = -32.5
  // against the mean and 170 - 215 = -45.0 against the last exam. The absent student comes last
  // without a rank, yet keeps the earlier 60.0.
  EXPECT_EQ(csv_lines(answer),
            (std::vector<std::string>{"名次,姓名,学号,分数,等级,与班均分差,上次分数,分数变化,名次变化",
                                      "1,张三,007,235.0,优秀,32.5,210.0,25.0,1",
                                      "2,李四,2024002,170.0,及格,-32.5,215.0,-45.0,-1", ",王五,,,-,,60.0,,"}));
  EXPECT_EQ(last_toast(), (Toast{"排名已导出", "success"}));

  // The subject is picked before the exam, so the file name below also shows that changing the
  // exam keeps the subject.
  pick(1, "数学");
  pick(0, "期中考试");
  page->_export_ranking();
  EXPECT_EQ(dialogs.back().initial, "期中考试-数学-排名.csv");
  // Ranks are worked out again for the one subject: 135 is 30.0 above a mean of 105. The first
  // exam has nothing to compare with, so the last three fields are empty.
  EXPECT_EQ(csv_lines(answer).at(1), "1,李四,2024002,135.0,优秀,30.0,,,");
}

// The three CSV exports offer CSV only: whatever name the teacher types, the
// file gets the suffix .csv and so opens as what it is, and the toast names
// it when its name is not the one typed.
TEST_F(AnalysisTest, CsvExportsWriteUnderACsvNameAndSaySo) {
  seed();
  auto* roster = roster_page();
  // The lambdas capture by reference and read the page pointer only when run, after open() has
  // switched to the view they need.
  const struct {
    const char* name;
    const char* view;  // the analysis view the export starts from
    std::function<void()> run;
    const char* done;
  } exports[] = {
      {"ranking", "ranking", [&] { page->_export_ranking(); }, "排名已导出"},
      {"student", "student", [&] { page->_export_student(); }, "已导出该生成绩档案"},
      {"roster", nullptr, [&] { roster->_export(); }, "已导出 3 名学生名单"},
  };
  // The suffix test ignores case, so .CSV is left alone. Only a final part that looks like a file
  // type is replaced, and earlier dots in the name survive.
  const struct {
    const char* chosen;
    const char* written;
  } names[] = {
      {"排名.xlsx", "排名.csv"},
      {"排名", "排名.csv"},
      {"排名.csv", "排名.csv"},
      {"排名.CSV", "排名.CSV"},
      {"排名.txt", "排名.csv"},
      {"高一.3班.期中.xlsx", "高一.3班.期中.csv"},
      {"2024.11.10 期中", "2024.11.10 期中.csv"},  // dots, but no file type to replace
  };
  for (const auto& x : exports) {
    if (x.view) open(x.view);
    // A first run under a plain .csv name gives the content that each renamed file must match.
    answer = dir_.file(std::string(x.name) + ".csv");
    x.run();
    const std::vector<std::string> expected = csv_lines(answer);
    // Requires a heading and at least one row. Otherwise the comparisons below could pass on empty
    // files.
    ASSERT_GT(expected.size(), 1u) << x.name;
    for (size_t i = 0; i < std::size(names); ++i) {
      SCOPED_TRACE(std::string(x.name) + " " + names[i].chosen);
      // Each case gets a folder of its own, so the listing below shows exactly what that one run
      // wrote.
      const std::filesystem::path folder = dir_.file(std::string(x.name) + "-" + std::to_string(i));
      answer = (folder / names[i].chosen).string();
      x.run();
      std::vector<std::string> in_folder;
      for (const auto& e : std::filesystem::directory_iterator(folder)) in_folder.push_back(e.path().filename());
      // Comparing the whole listing also catches a stray second file under the name that was
      // typed.
      EXPECT_EQ(in_folder, std::vector<std::string>{names[i].written});
      EXPECT_EQ(csv_lines((folder / names[i].written).string()), expected);
      std::string said = x.done;
      // The string_view makes this a comparison of text. Two plain char pointers would be compared
      // by address.
      if (std::string_view(names[i].chosen) != names[i].written)
        said += std::string("\n文件已保存为“") + names[i].written + "”";
      EXPECT_EQ(last_toast(), (Toast{said, "success"}));
    }
  }
}

// A name the export changes may lead to a file the save dialog never asked
// about: the teacher is asked before it is replaced.
TEST_F(AnalysisTest, AnExportAsksBeforeReplacingTheFileItsSuffixLeadsTo) {
  seed();
  auto* roster = roster_page();
  const struct {
    const char* name;
    std::function<void()> run;
    const char* chosen;
    const char* written;
  } exports[] = {
      {"ranking", [&] { open("ranking")->_export_ranking(); }, "排名.xlsx", "排名.csv"},
      {"roster", [&] { roster->_export(); }, "名单.txt", "名单.csv"},
      {"analysis", [&] { open("student")->_export_analysis(); }, "报告.txt", "报告.xlsx"},
  };
  for (const auto& x : exports) {
    SCOPED_TRACE(x.name);
    const std::string existing = dir_.file(x.written);
    // The file sits at the corrected name, not the typed one, so the save dialog itself would have
    // had no reason to ask about it.
    std::ofstream(existing) << "kept";
    answer = dir_.file(x.chosen);
    std::string message;
    // Sets the reply for the question box and captures the text it shows. It has to be in place
    // before the export runs.
    velkor::testing::answer_box(&message, "no");
    const size_t toasts_before = toast_count();
    x.run();
    // The question names both files, since the user typed one and is about to lose the other.
    EXPECT_EQ(message, std::string("“") + x.written + "”已存在（所选的“" + x.chosen + "”将保存为该文件）。\n是否替换它？");
    EXPECT_EQ(read_file(existing), "kept");
    // Declining is treated like a cancelled dialog: the file is untouched and no toast appears,
    // neither success nor error.
    EXPECT_EQ(toast_count(), toasts_before);
    velkor::testing::answer_box(&message, "yes");
    x.run();
    EXPECT_NE(read_file(existing), "kept");
    // The typed name must not exist even after a yes, because only the corrected name is written.
    EXPECT_FALSE(std::filesystem::exists(answer));
  }
  // Nothing is asked where the name stays, or the file is new.
  answer = dir_.file("新排名.xlsx");
  open("ranking")->_export_ranking();
  EXPECT_TRUE(std::filesystem::exists(dir_.file("新排名.csv")));
}

// Both CSV exports tell the user when their file cannot be written, and
// never claim success then.
TEST_F(AnalysisTest, CsvExportsThatCannotWriteSaySo) {
  seed();
  // Two obstacles for two different steps: a plain file where a folder is needed stops the
  // creation of the folder, and a folder with the name of the target stops the opening of the
  // file.
  std::ofstream(dir_.file("blocker")) << "a file where a folder should be";
  std::filesystem::create_directories(dir_.file("taken.csv"));
  const struct {
    const char* mode;
    std::function<void(AnalysisPage*)> run;
  } exports[] = {
      {"student", [](AnalysisPage* p) { p->_export_student(); }},
      {"ranking", [](AnalysisPage* p) { p->_export_ranking(); }},
  };
  for (const auto& x : exports) {
    SCOPED_TRACE(x.mode);
    open(x.mode);
    answer = dir_.file("blocker/out.csv");
    x.run(page);
    Toast t = last_toast();
    EXPECT_EQ(t.kind, "error");
    // rfind with position 0 tests for a prefix. The rest of the message is the cause and is left
    // open here.
    EXPECT_EQ(t.text.rfind("导出失败：无法创建文件夹“", 0), 0u) << t.text;

    answer = dir_.file("taken.csv");
    x.run(page);
    t = last_toast();
    EXPECT_EQ(t.kind, "error");
    // The message names the full path and ends in a colon, so a reason must follow it.
    EXPECT_EQ(t.text.rfind("导出失败：无法写入文件“" + answer + "”：", 0), 0u) << t.text;
    EXPECT_TRUE(std::filesystem::is_directory(answer));  // no success toast followed the error
  }
}

TEST_F(AnalysisTest, ARankingWithoutStudentsIsNotExported) {
  cls = db().create_class("班");
  app.class_id_ = cls;
  // Subject and exam exist, so the view itself can be built and only the students are missing.
  db().add_subject(cls, "语文");
  db().add_exam(cls, "考");
  open("ranking");
  answer = dir_.file("x.csv");
  page->_export_ranking();
  // The check comes before the dialog, so nobody is asked for a file name when there is nothing to
  // save.
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(last_toast(), (Toast{"暂无可导出的成绩", "warn"}));
}

// ---- the analysis data export

TEST_F(AnalysisTest, TheAnalysisExportAsksForAFileAndWritesTheChosenFormat) {
  seed();
  open();
  // Cancelled again, to look at the dialog alone. With no subject chosen as scope, the proposed
  // name has only the class in it.
  answer.clear();
  page->_export_analysis();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "导出分析数据");
  EXPECT_EQ(dialogs[0].ext, ".xlsx");
  EXPECT_EQ(dialogs[0].initial, "高一（3）班-分析数据.xlsx");
  EXPECT_EQ(dialogs[0].types, (FileTypes{{"Excel 工作簿（推荐）", "*.xlsx"}, {"CSV 文件", "*.csv"}}));
  EXPECT_EQ(toast_count(), 0u);

  // Computed directly from the same data, so the expected counts of sections and rows follow the
  // fixture instead of being fixed numbers.
  analytics::ExportResult expected = analytics::analysis_export(db(), cls, sx);
  size_t rows = 0;
  for (const auto& s : expected.sections) rows += s.rows.size();
  // The scope is chosen by subject name and must lead to the same subject as the id passed above.
  page->export_scope().set("数学");
  // The suffix selects the format whatever its case, although the dialog proposes .xlsx. The
  // folder is again left for the export to create.
  answer = dir_.file("导出/分析.CSV");
  tk::call(page->export_btn(), "invoke");
  EXPECT_EQ(dialogs.back().initial, "高一（3）班-数学-分析数据.xlsx");
  std::vector<std::string> lines = csv_lines(answer);
  ASSERT_FALSE(lines.empty());
  // A CSV file has no sheets, so each section is introduced by its title in brackets, beginning
  // with the first line.
  EXPECT_EQ(lines[0], "【" + expected.sections[0].title + "】");
  EXPECT_EQ(last_toast(), (Toast{an::analysis_success_message("数学", expected.sections.size(), rows), "success"}));

  // This export knows two formats. A suffix that is neither falls back to .xlsx, not to .csv as in
  // the other exports.
  answer = dir_.file("报告.txt");
  page->_export_analysis();
  EXPECT_TRUE(std::filesystem::exists(dir_.file("报告.xlsx")));
  EXPECT_FALSE(std::filesystem::exists(answer));
  EXPECT_EQ(last_toast(), (Toast{an::analysis_success_message("数学", expected.sections.size(), rows) +
                                     "\n文件已保存为“报告.xlsx”",
                                 "success"}));
}

TEST_F(AnalysisTest, TheAnalysisExportReportsWhatStopsIt) {
  // Opened before seed(), so there is no class yet. The export has to stop with a warning before
  // it shows a dialog.
  open();
  page->_export_analysis();
  EXPECT_EQ(last_toast(), (Toast{"请先选择班级", "warn"}));
  EXPECT_TRUE(dialogs.empty());

  // The page is not opened again: the same page must find the class when the export runs.
  seed();
  std::ofstream(dir_.file("blocker")) << "a file where a folder should be";
  answer = dir_.file("blocker/分析.csv");
  page->_export_analysis();
  Toast t = last_toast();
  EXPECT_EQ(t.kind, "error");
  // The system's reason comes from strerror, as its wording can differ between platforms. The
  // message names the folder that failed, not the file inside it.
  EXPECT_EQ(t.text, "导出失败：无法创建文件夹“" + dir_.file("blocker") + "”：路径中有一项不是文件夹（" +
                        std::strerror(ENOTDIR) + "）");

  // A loop of links where the file should go is named as the file that
  // cannot be written, whichever writer meets it.
  std::filesystem::create_symlink("loop2", dir_.file("loop1.xlsx"));
  std::filesystem::create_symlink("loop1.xlsx", dir_.file("loop2"));
  std::filesystem::create_symlink("loop4", dir_.file("loop3.csv"));
  std::filesystem::create_symlink("loop3.csv", dir_.file("loop4"));
  // One name per format, so both the workbook and the CSV writer run into a loop and must report
  // it in the same words.
  for (const char* name : {"loop1.xlsx", "loop3.csv"}) {
    answer = dir_.file(name);
    page->_export_analysis();
    EXPECT_EQ(last_toast(), (Toast{"导出失败：无法写入文件“" + answer + "”：文件链接形成了循环（" +
                                       std::strerror(ELOOP) + "）",
                                   "error"}));
  }
}

}  // namespace
