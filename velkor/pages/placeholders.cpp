#include "velkor/pages/placeholders.hpp"

namespace velkor::pages {

std::string TermsPage::title() const { return "学期管理"; }
std::string TermsPage::subtitle() const { return "按学期归档成绩，默认只看当前学期"; }

std::string ClassesPage::title() const { return "班级管理"; }
std::string ClassesPage::subtitle() const { return "创建班级并维护年级、班主任等信息"; }

std::string StudentsPage::title() const { return "学生名单"; }
std::string StudentsPage::subtitle() const { return "支持导入 Excel / CSV / 文本，或直接手动录入"; }

std::string SubjectsPage::title() const { return "科目管理"; }
std::string SubjectsPage::subtitle() const { return "全局建立科目，班级按需启用；同一科目可跨班级横向对比成绩"; }

std::string ExamsPage::title() const { return "考试批次"; }
std::string ExamsPage::subtitle() const { return "全局建立批次，班级按需启用，可跨班对比"; }

std::string ScoresPage::title() const { return "成绩录入"; }
std::string ScoresPage::subtitle() const { return "逐生录入分数，回车自动保存并跳到下一位，可标记缺考，支持批量粘贴"; }

std::string AnalysisPage::title() const { return "成绩分析"; }
std::string AnalysisPage::subtitle() const { return "学生进退步、排名、趋势与科目对比"; }

}  // namespace velkor::pages
