// Hooks that exist only for the tests and the benchmarks, gathered here so
// that nothing else comes to lean on them.  In a normal run each is inert.
#pragma once

#include <string>
#include <vector>

namespace velkor {
class MainWindow;
}
namespace velkor::pages {
class ScoresPage;
}
namespace velkor::widgets {
class ScrollFrame;
}

namespace velkor::test_hooks {

// ---- X input contexts (defined in tk.cpp, beside Tk's private layout) ------------

// Whether widgets that never take typed text go without an X input context
// in this run (see tk::make): Tk uses input methods, and it is the patch level
// whose private window layout the shortcut was written for.  On any other Tk
// every window gets its context from Tk as usual.
bool skips_input_contexts();
// What tk::make does to a passive widget, for window `path` made otherwise:
// marks it as having been given its context.  Does nothing when
// skips_input_contexts() is false.
void skip_input_context(const std::string& path);
// Whether Tk has given window `path` an X input context.  Throws tk::Error
// when skips_input_contexts() is false: the answer is in the private layout.
bool has_input_context(const std::string& path);

// ---- toasts (widgets.cpp) -----------------------------------------------------------

// While held, a toast stays until the next one takes its place or it is
// dismissed: its timer is not started.  The page tests read the toast an
// action showed, and on a loaded machine an action can outlast the toast's
// few seconds.
void hold_toasts(bool held);
bool toasts_held();

// ---- texts and figures that must fit (widgets_fit.cpp) ---------------------------------

// The whole text of a label made by widgets::elide_label; its -text otherwise.
std::string full_text(const std::string& label);
// widgets::figure_row's fitting of fonts alone, for labels without a strip
// of boxes around them: they never move onto two lines.
void fit_figures(const std::vector<std::string>& labels, std::vector<std::string> fonts);

// ---- the score page's layout (scores.cpp) ----------------------------------------

// The parts of the score page that only the tests of its layout look at.
struct ScoresLayout {
  // The page's own scroll frame, around all of its content.
  static widgets::ScrollFrame* page_scroll(const pages::ScoresPage& page);
  // The frame of the grid's name columns (heading and cells), the canvas
  // that shows the score columns beside them and scrolls them sideways, and
  // that canvas's scrollbar.
  static const std::string& names_frame(const pages::ScoresPage& page);
  static const std::string& columns_view(const pages::ScoresPage& page);
  static const std::string& columns_bar(const pages::ScoresPage& page);
};

// ---- the start-up benchmark's signal (test_hooks.cpp) ------------------------------

// For bench/startup.py, and inert without it: when the environment variable
// VELKOR_READY_FD names an open file descriptor, waits until the window is
// mapped and the overview's figures are viewable in it, lets Tk draw what is
// pending, then writes one line to the descriptor and closes it.  Returns at
// once when the variable is unset.  run_program calls it.
void announce_first_overview(MainWindow& window);

}  // namespace velkor::test_hooks
