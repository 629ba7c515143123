// Tk's private window record against what tk.cpp writes into it.
//
// To spare passive widgets their X input context, tk.cpp writes two fields of
// Tk's window record through the public Tk_FakeWin (the flags, and the int
// after minReqHeight), on the one Tk patch level it was written for.  These
// tests hold that against the installed Tk's own private header, so that a Tk
// whose record has moved fails here instead of having its memory overwritten.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "velkor/ui/test_hooks.hpp"
#include "velkor/ui/tk.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#define USE_TK_STUBS
#include <tkInt.h>

namespace tk = velkor::tk;
namespace hooks = velkor::test_hooks;

namespace {

TkWindow* record_of(const std::string& path) {
  Tk_Window w = Tk_NameToWindow(tk::interp(), path.c_str(), Tk_MainWindow(tk::interp()));
  EXPECT_NE(w, nullptr) << path;
  return reinterpret_cast<TkWindow*>(w);
}

std::vector<unsigned char> bytes_of(const TkWindow* win) {
  const auto* p = reinterpret_cast<const unsigned char*>(win);
  return {p, p + sizeof(TkWindow)};
}

// The public record lays out the fields written where the private one keeps
// the fields Tk reads, and the header is that of the Tk that runs.
TEST(TkLayout, TheFieldsWrittenAreTheOnesTkReads) {
  tk::init();
  EXPECT_EQ(tk::call("package", "present", "Tk"), TK_PATCH_LEVEL) << "the private header is not the running Tk's";
  EXPECT_EQ(sizeof(Tk_FakeWin), sizeof(TkWindow));
  EXPECT_EQ(offsetof(Tk_FakeWin, flags), offsetof(TkWindow, flags));
  EXPECT_EQ(sizeof(Tk_FakeWin::flags), sizeof(TkWindow::flags));
  EXPECT_EQ(offsetof(Tk_FakeWin, dummy9), offsetof(TkWindow, inputContext));
  EXPECT_EQ(offsetof(Tk_FakeWin, dummy20), offsetof(TkWindow, ximGeneration));
  EXPECT_EQ(sizeof(Tk_FakeWin::dummy20), sizeof(TkWindow::ximGeneration));
}

// Marking a window sets the flag and the display's generation and touches no
// other byte of its record; Tk then trusts the mark and makes no context,
// while a window left alone gets one.  On any other Tk the mark writes
// nothing.
TEST(TkLayout, TheMarkChangesTheTwoFieldsAndTkTrustsIt) {
  tk::init();
  std::string marked = tk::child(".", "marked"), plain = tk::child(".", "plain");
  for (const std::string& w : {marked, plain}) {
    tk::call("frame", w, "-width", 20, "-height", 20);
    tk::call("winfo", "id", w);  // the X window exists
  }
  TkWindow* win = record_of(marked);
  TkWindow* other = record_of(plain);
  ASSERT_TRUE(win && other);
  std::vector<unsigned char> before = bytes_of(win);
  hooks::skip_input_context(marked);
  std::vector<unsigned char> after = bytes_of(win);

  bool skips = hooks::skips_input_contexts();
  if (!skips) {
    EXPECT_EQ(after, before) << "written on Tk " << tk::call("package", "present", "Tk");
  } else {
    EXPECT_TRUE(win->flags & TK_CHECKED_IC);
    EXPECT_EQ(win->ximGeneration, win->dispPtr->ximGeneration);
    TkWindow restored;
    std::memcpy(&restored, after.data(), sizeof restored);
    std::memcpy(&restored.flags, before.data() + offsetof(TkWindow, flags), sizeof restored.flags);
    std::memcpy(&restored.ximGeneration, before.data() + offsetof(TkWindow, ximGeneration),
                sizeof restored.ximGeneration);
    EXPECT_EQ(bytes_of(&restored), before);
  }

  tk::call("pack", marked);
  tk::call("pack", plain);
  tk::update();
  bool contexts = (win->dispPtr->flags & TK_DISPLAY_USE_IM) && win->dispPtr->inputMethod != nullptr;
  if (skips) {
    EXPECT_EQ(win->inputContext, nullptr);
  }
  if (contexts) {
    EXPECT_NE(other->inputContext, nullptr);
    if (!skips) {
      EXPECT_NE(win->inputContext, nullptr);
    }
  }
  tk::call("destroy", marked);
  tk::call("destroy", plain);
}

}  // namespace
