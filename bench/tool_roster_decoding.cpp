// roster_decoding [rosters per cell] [--show]: how often a short roster file without a
// header comes back in another encoding than it was written in.
//
// For each encoding (GBK, GB18030, Big5, UTF-8), each set of names (common
// family names by their share of the people, or rare family names; one
// given-name character in ten from a long tail, one in twenty from anywhere
// in the encoding's common level) and each size (1, 2, 3 and 5 names), it
// writes random rosters (2000 by default) in that encoding and counts those
// whose decoding differs from the text written; then the same for UTF-8
// rosters of names in other scripts, which must always stay as they are.
// Prints one table; with --show, first every misread roster of the Chinese
// cells, as written and as read.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/text_encoding.hpp"
#include "velkor/core/importers.hpp"
#include "velkor/core/text.hpp"

namespace {

using namespace velkor::testing;

constexpr size_t SIZES[] = {1, 2, 3, 5};
constexpr Layout LAYOUTS[] = {Layout::NUMBER_NAME, Layout::NAME, Layout::NUMBER_NAME_GENDER};
bool show = false;

// One line for a roster: its lines joined by " / ".
std::string one_line(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += " / ";
    else out += c;
  }
  return out;
}

// Misread rosters of `size` names out of `rosters`.
size_t misread(const char* encoding, Families families, size_t size, size_t rosters) {
  const bool big5 = std::string(encoding) == "BIG5";
  const bool gb18030 = std::string(encoding) == "GB18030";
  NameDrawer draw(big5 ? Script::TRADITIONAL : Script::SIMPLIFIED, 101 + static_cast<unsigned>(size * 7), families,
                  0.10, 0.05);
  size_t wrong = 0;
  for (size_t r = 0; r < rosters; ++r) {
    std::vector<std::string> names;
    for (size_t i = 0; i < size; ++i) names.push_back(draw());
    // GB18030 is chosen for the characters GBK lacks: one name holds one.
    if (gb18030) names[r % size] += BEYOND_GBK[r % std::size(BEYOND_GBK)];
    const std::string text = roster(names, LAYOUTS[r % std::size(LAYOUTS)]);
    const std::string read = velkor::importers::decode(encoded(text, encoding));
    if (read == text) continue;
    ++wrong;
    if (show) std::printf("%s: %s -> %s\n", encoding, one_line(text).c_str(), one_line(read).c_str());
  }
  return wrong;
}

// Names in other scripts: given names and family names drawn apart, so that
// no two rosters are alike.
struct OtherScript {
  const char* what;
  std::vector<const char*> given, family;
};
const OtherScript OTHER_SCRIPTS[] = {
    {"Cyrillic",
     {"Александр", "Дмитрий", "Сергей", "Андрей", "Алексей", "Наталья", "Елена", "Ольга", "Татьяна", "Ирина",
      "Мария", "Юлия", "Айгерім", "Нұрлан", "Әлия", "Ерлан", "Ғалым", "Қайрат", "Өмірзақ", "Үміт", "Олександр",
      "Ґалина", "Євген", "Їжак", "Батзориг", "Өлзий", "Түвшин", "Фёдор", "Артём"},
     {"Иванов", "Смирнова", "Кузнецов", "Попова", "Васильев", "Петрова", "Соколов", "Михайлова", "Новиков",
      "Фёдоров", "Шевченко", "Коваленко", "Бондаренко", "Ткаченко", "Нұрланұлы", "Сейітқызы", "Әбдірахманов",
      "Жұмабаев", "Ёлкин", "Щукина"}},
    {"Greek",
     {"Γιώργος", "Δημήτρης", "Κωνσταντίνος", "Νίκος", "Ελένη", "Μαρία", "Αικατερίνη", "Βασιλική", "Σοφία",
      "Ιωάννης", "Ευαγγελία", "Δέσποινα", "Αλέξανδρος", "Χρήστος", "Παναγιώτης", "Αθηνά"},
     {"Παπαδόπουλος", "Παπαδοπούλου", "Οικονόμου", "Γεωργίου", "Νικολάου", "Αθανασίου", "Χριστοδούλου",
      "Βλάχος", "Ζαφειρίου", "Καραγιάννης", "Ψαρρός", "Ξυδάκη"}},
    {"Hebrew",
     {"דוד", "משה", "יוסף", "אברהם", "יצחק", "יעקב", "שרה", "רחל", "לאה", "מרים", "נועה", "תמר", "אביגיל",
      "יונתן", "אורי", "שירה"},
     {"כהן", "לוי", "מזרחי", "פרץ", "ביטון", "דהן", "אברהמי", "פרידמן", "שלום", "בן־דוד", "גולדשטיין", "אזולאי"}},
    {"Latin",
     {"José", "María", "Jürgen", "Björn", "Åsa", "Søren", "François", "Hélène", "Gülşen", "Łukasz", "Żaneta",
      "Šimon", "Jiří", "Ştefan", "Árpád", "Ildikó", "Ömer", "Thị Lan", "Văn Đức", "Zhāng Wěi", "Lǚ Xīn", "Chén Jìng"},
     {"Núñez", "Muñoz", "Peña", "Müller", "Dvořák", "Çelik", "Şahin", "Öztürk", "Wiśniewski", "Nguyễn", "Trần",
      "Lê", "Phạm", "Hoàng", "Đặng", "Bùi", "Ţepeş", "Kovács", "Ørsted", "Ibáñez"}},
    {"Hangul",
     {"민준", "서연", "지훈", "수아", "우진", "하은", "현우", "서윤", "예준", "지아"},
     {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임"}},
};

size_t misread_other(const OtherScript& script, size_t size, size_t rosters) {
  std::mt19937 random(7 + static_cast<unsigned>(size));
  std::uniform_int_distribution<size_t> given(0, script.given.size() - 1), family(0, script.family.size() - 1);
  const bool hangul = std::string(script.what) == "Hangul";
  size_t wrong = 0;
  for (size_t r = 0; r < rosters; ++r) {
    std::vector<std::string> names;
    for (size_t i = 0; i < size; ++i) {
      std::string g = script.given[given(random)], f = script.family[family(random)];
      names.push_back(hangul ? f + g : g + " " + f);
    }
    const std::string text = roster(names, LAYOUTS[r % std::size(LAYOUTS)]);
    wrong += velkor::importers::decode(text) != text;
  }
  return wrong;
}

void print_row(const char* encoding, const char* names, const std::vector<size_t>& wrong, size_t rosters) {
  std::printf("| %-8s | %-9s |", encoding, names);
  for (size_t w : wrong) std::printf(" %4zu (%5.2f %%) |", w, 100.0 * static_cast<double>(w) / rosters);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rosters = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  show = argc > 2 && std::string(argv[2]) == "--show";
  if (rosters == 0 || argc > 3 || (argc == 3 && !show)) {
    std::fprintf(stderr, "usage: %s [rosters per cell] [--show]\n", argv[0]);
    return 2;
  }
  std::printf("misread rosters of %zu per cell, by number of names\n\n", rosters);
  std::printf("| encoding | names     |");
  for (size_t size : SIZES) std::printf("     %zu name%s     |", size, size == 1 ? " " : "s");
  std::printf("\n|---|---|---|---|---|---|\n");
  for (const char* encoding : {"GBK", "GB18030", "BIG5", "UTF-8"}) {
    for (Families families : {Families::COMMON, Families::RARE}) {
      std::vector<size_t> wrong;
      for (size_t size : SIZES) wrong.push_back(misread(encoding, families, size, rosters));
      print_row(encoding, families == Families::COMMON ? "realistic" : "rare", wrong, rosters);
    }
  }
  for (const OtherScript& script : OTHER_SCRIPTS) {
    std::vector<size_t> wrong;
    for (size_t size : SIZES) wrong.push_back(misread_other(script, size, rosters));
    print_row("UTF-8", script.what, wrong, rosters);
  }
  return 0;
}
