// The Tcl/Tk binding under a real display.
#include "velkor/ui/tk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>
#include <string>

#include "velkor/ui/test_hooks.hpp"

namespace tk = velkor::tk;

namespace {

// Runs once before the first test. All tests here share the one interpreter it starts, so Tcl
// variables, commands and settings made in one test are still there in the next.
class TkEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    tk::init();
    tk::call("wm", "geometry", ".", "400x300+0+0");
    tk::update();
  }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// so that the registration runs during static initialisation, before the tests start.
const auto* const env = ::testing::AddGlobalTestEnvironment(new TkEnv);

class TkTest : public ::testing::Test {
 protected:
  // The locals of a test are already gone when this runs. A handler that captures them and would
  // fire on destruction therefore needs its widget destroyed inside the test body.
  void TearDown() override {
    tk::destroy_children(".");
    // Lets events left over from the destroyed widgets run out here instead of in the next test.
    tk::update();
  }
};

// Each text would change or fail if it were pasted into a script or an unquoted list: command and
// variable substitution, unbalanced braces, a trailing backslash, blanks, quotes, a character
// beyond U+FFFF, and nothing at all.
const char* const kHostile[] = {"[exec false]", "{", "$x \\", "a b", "𠮷", "张三 \"引号\"", "}{", ""};

TEST_F(TkTest, TextsReachWidgetsUnchanged) {
  std::string label = tk::make("ttk::label", ".");
  std::string entry = tk::make("ttk::entry", ".");
  // The inner vector goes in as one argument, a Tcl list, so -columns receives both names as a
  // single word.
  std::string tree = tk::make("ttk::treeview", ".", {"-columns", std::vector<std::string>{"a", "b"}, "-show", "headings"});
  for (const char* text : kHostile) {
    SCOPED_TRACE(text);
    tk::call(label, "configure", "-text", text);
    EXPECT_EQ(tk::call(label, "cget", "-text"), text);

    tk::call(entry, "delete", 0, "end");
    tk::call(entry, "insert", 0, text);
    EXPECT_EQ(tk::call(entry, "get"), text);

    // The text must stay one list element to land in column a. If "a b" were split, column a would
    // read "a" and "b" would push "x" out of its place.
    std::string item = tk::call(tree, "insert", "", "end", "-values", std::vector<std::string>{text, "x"});
    EXPECT_EQ(tk::call(tree, "set", item, "a"), text);
    EXPECT_EQ(tk::call_list(tree, "item", item, "-values").at(0), text);
  }
}

TEST_F(TkTest, ListsAndSurrogatesRoundTrip) {
  std::vector<std::string> items{"𠮷野家", "a b", "{", "", "\\"};
  EXPECT_EQ(tk::call_list("list", items[0], items[1], items[2], items[3], items[4]), items);
  EXPECT_EQ(tk::call("string", "length", "𠮷a"), "3");  // Tcl itself counts a surrogate pair
  EXPECT_EQ(tk::call("string", "cat", "𠮷", "a"), "𠮷a");

  // Text that Tcl holds as it is and text it must convert: each comes back
  // whole, as as many characters as it has.
  struct Case {
    std::string text;
    // The length as Tcl counts it, in UTF-16 units: the last case has one unit for the first
    // character and two for the one beyond U+FFFF, which makes 3.
    int length;
  };
  // The case with a NUL inside passes its size explicitly, because a string built from the bare
  // literal would end at the NUL and hold only "a". The others sit on the edges of the two-byte
  // and three-byte UTF-8 ranges.
  const Case cases[] = {{"张三", 2},
                        {std::string("a\0b", 3), 3},
                        {"\xEF\xBF\xBF", 1},       // U+FFFF
                        {"\xE0\xA0\x80", 1},       // U+0800
                        {"\xC2\x80", 1},            // U+0080
                        {"李\xF0\x9F\x98\x80", 3}};  // a surrogate pair again
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tk::call("string", "length", c.text), std::to_string(c.length));
    EXPECT_EQ(tk::call("string", "cat", c.text), c.text);
  }
}

TEST_F(TkTest, TextWidthsAreThoseOfFontMeasure) {
  // Chinese, a character beyond U+FFFF, a named font, a description, the
  // same text again (remembered).
  const std::pair<std::string, std::string> cases[] = {
      {"TkDefaultFont", "班级概览"}, {"TkDefaultFont", "𠮷野家 2024-09-01"}, {"{Helvetica} 14 bold", "高一(1)班"},
      {"{Helvetica} 14 bold", ""},   {"TkDefaultFont", "班级概览"}};
  // Tk's own measurement is the expected value, so the test holds with whatever fonts the machine
  // has.
  for (const auto& [font, text] : cases)
    EXPECT_EQ(tk::text_width(font, text), tk::call_int("font", "measure", font, text)) << font << " " << text;
  EXPECT_THROW(tk::text_width("-nosuchoption 1", "x"), tk::Error);
}

TEST_F(TkTest, PackPaddingAddsBothSides) {
  const struct {
    std::vector<tk::Arg> pack;
    // The totals of both sides. A single number counts twice, so -padx 5 gives 10; a pair is added
    // up, so "3 7" gives 10 and "0 4" gives 4. An option not given counts as 0.
    int x, y;
  } cases[] = {
      {{}, 0, 0},
      {{"-padx", 5}, 10, 0},
      {{"-padx", "3 7", "-pady", "0 4"}, 10, 4},
      {{"-pady", 6, "-fill", "x"}, 0, 12},
  };
  for (const auto& c : cases) {
    std::string f = tk::make("frame", ".");
    // The number of options differs from case to case, so the command is built as a vector of
    // words and run whole.
    std::vector<tk::Arg> words = {"pack", f};
    words.insert(words.end(), c.pack.begin(), c.pack.end());
    tk::callv(words);
    EXPECT_EQ(tk::pack_padding(f, "-padx"), c.x);
    EXPECT_EQ(tk::pack_padding(f, "-pady"), c.y);
    tk::destroy(f);
  }
}

TEST_F(TkTest, ErrorsCarryTheInterpreterMessage) {
  try {
    tk::call("no_such_command", "x");
    // Without this the test would pass silently if the call returned normally.
    FAIL() << "expected an error";
  } catch (const tk::Error& e) {
    EXPECT_NE(std::string(e.what()).find("invalid command name"), std::string::npos) << e.what();
  }
  EXPECT_EQ(tk::call("set", "::probe", "ok"), "ok");  // the interpreter goes on
}

TEST_F(TkTest, ThrowingHandlerIsReportedAndLoopGoesOn) {
  std::string button = tk::make("ttk::button", ".");
  int after_throw = 0;
  tk::call(button, "configure", "-command", tk::cmd(button, [] { throw std::runtime_error("boom"); }));
  testing::internal::CaptureStderr();
  // This call has to return normally: the handler's exception ends inside the binding, and the
  // captured standard error is the only trace of it. Capturing therefore starts before the button
  // is invoked.
  tk::call(button, "invoke");
  tk::after(button, 1, [&] { ++after_throw; });
  tk::run_until([&] { return after_throw > 0; });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("boom"), std::string::npos);
  EXPECT_EQ(after_throw, 1);
}

TEST_F(TkTest, BackgroundErrorsGoToStandardError) {
  testing::internal::CaptureStderr();
  tk::eval("after 0 {error bg-oops}");
  // The script fails inside a timer and Tcl reports the failure later from the event loop, so
  // several passes give both steps time to happen.
  for (int i = 0; i < 20; ++i) tk::update();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bg-oops"), std::string::npos);
}

TEST_F(TkTest, TheReporterGetsEveryErrorThatEndsAHandler) {
  std::vector<std::string> reported;
  tk::set_error_reporter([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      // Recorded before the reporter throws, so the list is complete even though each report ends
      // in an error.
      reported.push_back(x.what());
    }
    // An error of the reporter itself goes no further.
    throw std::runtime_error("reporter failed");
  });
  std::string button = tk::make("ttk::button", ".");
  tk::call(button, "configure", "-command", tk::cmd(button, [] { throw std::runtime_error("boom"); }));
  testing::internal::CaptureStderr();
  tk::call(button, "invoke");
  tk::after(button, 0, [] { throw std::logic_error("in a timer"); });
  tk::eval("after 0 {error bg-oops}");
  for (int i = 0; i < 20; ++i) tk::update();
  std::string err = testing::internal::GetCapturedStderr();
  // The reporter refers to a local vector, so it must be taken out before the test ends.
  tk::set_error_reporter(nullptr);
  // Invoking the button runs its handler at once, so "boom" is first. The other two come from the
  // event loop and their order is not part of the test, so only they are sorted.
  std::sort(reported.begin() + 1, reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"boom", "bg-oops", "in a timer"}));
  EXPECT_NE(err.find("velkor: error while reporting an error: reporter failed"), std::string::npos) << err;

  // Without a reporter the error only goes to standard error.
  testing::internal::CaptureStderr();
  tk::call(button, "invoke");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("boom"), std::string::npos);
  EXPECT_EQ(reported.size(), 3u);
}

// An object that owns a frame and a button whose handler destroys the frame,
// and with it this object.
struct SelfDestroying {
  std::string frame;
  std::string button;
  // Heap storage that on_click reads and writes after destroying the frame, so an object released
  // too early would be touching freed memory. With 7 in every element, the first becomes 8.
  std::vector<int> data = std::vector<int>(64, 7);
  // Points at a counter in the test, which outlives this object and can still be read once it is
  // gone.
  int* destroyed;
  explicit SelfDestroying(int* d) : destroyed(d) {}
  ~SelfDestroying() { ++*destroyed; }
  void on_click() {
    tk::destroy(frame);
    // Still alive until the handler returns: touching members is safe.
    data[0] = data[63] + 1;
  }
};

TEST_F(TkTest, HandlerMayDestroyItsOwnWidgetAndOwner) {
  int destroyed = 0;
  auto obj = std::make_unique<SelfDestroying>(&destroyed);
  obj->frame = tk::make("ttk::frame", ".");
  obj->button = tk::make("ttk::button", obj->frame);
  // A copy, because the member dies with the object and the path is still needed for the last
  // check.
  std::string frame = obj->frame;
  // From here the frame owns the object. The raw pointer is good only until the frame is
  // destroyed, so the checks after the click use locals alone.
  SelfDestroying* raw = tk::adopt(frame, std::move(obj));
  tk::call(raw->button, "configure", "-command", tk::cmd(raw->button, [raw] { raw->on_click(); }));
  tk::call(raw->button, "invoke");
  // Exactly one: the object is released by the time the outermost call returns, and not twice.
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(tk::exists(frame));
}

TEST_F(TkTest, BoundEventDestroyingTheWidgetRunsClean) {
  int destroyed = 0;
  auto obj = std::make_unique<SelfDestroying>(&destroyed);
  obj->frame = tk::make("ttk::frame", ".", {"-width", 50, "-height", 50});
  std::string frame = obj->frame;
  tk::call("pack", frame);
  SelfDestroying* raw = tk::adopt(frame, std::move(obj));
  tk::on(raw->frame, "<<Kill>>", [raw] { raw->on_click(); });
  tk::update();
  // The event is handled within this call, so the frame is destroyed while its own binding is
  // still running.
  tk::call("event", "generate", raw->frame, "<<Kill>>");
  tk::update();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(TkTest, TimerOfDestroyedWidgetNeverFires) {
  std::string frame = tk::make("ttk::frame", ".");
  int fired = 0;
  tk::after(frame, 5, [&] { ++fired; });
  tk::after_idle(frame, [&] { ++fired; });
  tk::destroy(frame);
  // A timer due after both: once it has fired, theirs would have.
  int other = 0;
  tk::after("", 30, [&] { ++other; });
  tk::run_until([&] { return other > 0; });
  EXPECT_EQ(other, 1);
  // Both the timer and the idle task add to this count, so zero clears both.
  EXPECT_EQ(fired, 0);
}

TEST_F(TkTest, TimerCanBeCancelledAndFiresOnce) {
  std::string frame = tk::make("ttk::frame", ".");
  int a = 0, b = 0;
  std::string id = tk::after(frame, 1, [&] { ++a; });
  tk::cancel(id);
  tk::after(frame, 1, [&] { ++b; });
  // A timer due after both: once it has fired, theirs would have.
  int later = 0;
  tk::after(frame, 5, [&] { ++later; });
  tk::run_until([&] { return later > 0; });
  EXPECT_EQ(a, 0);
  // One also means that it did not repeat, since the loop went on running until the later timer.
  EXPECT_EQ(b, 1);
}

TEST_F(TkTest, WheelButtonsGiveSignedDeltas) {
  std::string frame = tk::make("frame", ".", {"-width", 100, "-height", 100});
  tk::call("pack", frame);
  tk::update();
  std::vector<int> deltas;
  // X11 reports the wheel as buttons 4 and 5, which must arrive as 120 and -120, while a real
  // wheel event keeps its own delta of 240.
  tk::bind_wheel(frame, [&](int delta, int, int) { deltas.push_back(delta); });
  tk::call("event", "generate", frame, "<Button-4>", "-x", 5, "-y", 5);
  tk::call("event", "generate", frame, "<Button-5>", "-x", 5, "-y", 5);
  tk::call("event", "generate", frame, "<MouseWheel>", "-delta", 240);
  tk::update();
  EXPECT_EQ(deltas, (std::vector<int>{120, -120, 240}));
}

TEST_F(TkTest, ReturnAndKeypadEnterReachTheSameHandler) {
  std::string entry = tk::make("ttk::entry", ".");
  tk::call("pack", entry);
  tk::update();
  // Tk sends key events to the window that has the focus, so the generated keys would miss the
  // entry without this.
  tk::call("focus", "-force", entry);
  tk::update();
  int hits = 0;
  tk::bind_return(entry, [&](const tk::Args&) { ++hits; });
  tk::call("event", "generate", entry, "<Return>");
  tk::call("event", "generate", entry, "<KP_Enter>");
  tk::update();
  EXPECT_EQ(hits, 2);
}

TEST_F(TkTest, OnlyWidgetsThatTakeTextGetAnInputContext) {
  using velkor::test_hooks::has_input_context;
  if (!velkor::test_hooks::skips_input_contexts())
    GTEST_SKIP() << "Tk " << tk::call("package", "present", "Tk") << " makes every context itself (or has no input "
                 << "method here); tk_layout_test checks that";
  std::vector<std::string> typing{tk::make("entry", "."), tk::make("ttk::entry", "."), tk::make("ttk::combobox", "."),
                                  tk::make("text", ".", {"-height", 2})};
  std::vector<std::string> passive{tk::make("frame", ".", {"-width", 20, "-height", 20}),
                                   tk::make("label", ".", {"-text", "张三"}),
                                   tk::make("button", ".", {"-text", "缺考"}), tk::make("canvas", "."),
                                   tk::make("ttk::button", ".", {"-text", "保存"}), tk::make("ttk::treeview", "."),
                                   tk::make("ttk::scrollbar", ".")};
  for (const auto& w : typing) tk::call("pack", w);
  for (const auto& w : passive) tk::call("pack", w);
  // Tk makes an input context while it handles a window's events, so the widgets must be on the
  // screen before they are asked about.
  tk::update();
  for (const auto& w : typing) EXPECT_TRUE(has_input_context(w)) << tk::call("winfo", "class", w);
  for (const auto& w : passive) EXPECT_FALSE(has_input_context(w)) << tk::call("winfo", "class", w);

  // Typed keys still reach the entry, and a passive widget with the focus
  // still gets its keys.
  tk::call("focus", "-force", typing[0]);
  tk::update();
  for (const char* key : {"a", "8", "period", "5"})
    tk::call("event", "generate", typing[0], "<KeyPress>", "-keysym", key);
  tk::update();
  EXPECT_EQ(tk::call(typing[0], "get"), "a8.5");
  // The canvas is found by its place in the list above, so reordering that list changes which
  // widget is tested.
  std::string canvas = passive[3];
  std::vector<std::string> keys;
  // The %K substitution hands the handler the key's name as its first argument.
  tk::bind(canvas, "<KeyPress>", [&](const tk::Args& a) { keys.push_back(a.at(0)); }, "%K");
  tk::call("focus", "-force", canvas);
  tk::update();
  tk::call("event", "generate", canvas, "<KeyPress>", "-keysym", "Down");
  tk::update();
  EXPECT_EQ(keys, std::vector<std::string>{"Down"});
}

TEST_F(TkTest, HandlerCanBreakAndReturnAResult) {
  std::string cmd = tk::command("", [](const tk::Args& a) {
    tk::set_result(a.at(0) + "!");
  });
  EXPECT_EQ(tk::call(cmd, "张"), "张!");
  std::string brk = tk::command("", [](const tk::Args&) { tk::break_event(); });
  // The catch command returns the completion code as a number, so the break shows up as a result
  // instead of ending the script.
  EXPECT_EQ(tk::eval(("set r [catch {" + brk + "}]").c_str()), "3");  // TCL_BREAK
}

TEST_F(TkTest, VariablesBelongToTheirWidget) {
  std::string entry = tk::make("ttk::entry", ".");
  tk::Var var(entry, "𠮷 [x]");
  tk::call(entry, "configure", "-textvariable", var.name());
  EXPECT_EQ(tk::call(entry, "get"), "𠮷 [x]");
  tk::destroy(entry);
  // The variable goes with its widget although the C++ object is still in scope; only its name is
  // used here.
  EXPECT_EQ(tk::call("info", "exists", var.name()), "0");
}

TEST_F(TkTest, HandlersGoAwayWithTheirWidget) {
  std::string button = tk::make("ttk::button", ".");
  std::string cmd = tk::cmd(button, [] {});
  int destroy_handler = 0;
  tk::on(button, "<Destroy>", [&] { ++destroy_handler; });  // must not replace the release
  // With an exact name as its pattern, the query returns that name while the command exists and
  // nothing once it is gone.
  EXPECT_EQ(tk::call("info", "commands", cmd), cmd);
  tk::destroy(button);
  EXPECT_EQ(destroy_handler, 1);
  EXPECT_EQ(tk::call("info", "commands", cmd), "");
}

TEST_F(TkTest, PathsAreNeverReused) {
  std::string a = tk::make("ttk::frame", ".");
  tk::destroy(a);
  std::string b = tk::make("ttk::frame", ".");
  // A path kept from a destroyed widget can therefore not reach a newer one by accident.
  EXPECT_NE(a, b);
  // A search allowed to match only at position 0 is a test for a prefix: the child's path starts
  // with its parent's and the given name, and more may follow.
  EXPECT_EQ(tk::child(b, "x").rfind(b + ".x", 0), 0u);
}

}  // namespace
