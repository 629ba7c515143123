// The pages whose content is not built yet.  Each has its header title and
// subtitle and shows an empty page, so that navigation, the header and the
// term and class selectors work end to end.  A real page replaces its class
// here: delete the class below (and its lines in placeholders.cpp) and
// include the page's own header in app.cpp.
#pragma once

#include <string>

#include "velkor/page_base.hpp"

namespace velkor::pages {

class ScoresPage : public Page {
 public:
  using Page::Page;
  std::string title() const override;
  std::string subtitle() const override;
  void build() override {}
};

class AnalysisPage : public Page {
 public:
  using Page::Page;
  std::string title() const override;
  std::string subtitle() const override;
  void build() override {}
};

}  // namespace velkor::pages
