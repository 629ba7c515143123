/*
 * Supplies fixed header texts for two pages; they read no state, so a header refresh shows them
 * unchanged.
 */
#include "velkor/pages/placeholders.hpp"

namespace velkor::pages {

std::string ScoresPage::title() const { return "成绩录入"; }
std::string ScoresPage::subtitle() const { return "逐生录入分数，回车自动保存并跳到下一位，可标记缺考，支持批量粘贴"; }

std::string AnalysisPage::title() const { return "成绩分析"; }
std::string AnalysisPage::subtitle() const { return "学生进退步、排名、趋势与科目对比"; }

}  // namespace velkor::pages
