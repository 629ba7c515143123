// roster_decoding [rosters per cell] [--show]: how often a short roster file without a
// header comes back in another encoding than it was written in.
//
// Three tables of random rosters (2000 a cell by default), each written in
// its encoding and counted when its decoding differs from the text written
// (in brackets: how many of them were read as UTF-8, in another script):
//
//   1. one-name rosters by the length of the name (two or three
//      characters), in GBK, GB18030 and Big5: the rosters most easily taken
//      for another encoding, since the bytes of one short name may be valid
//      UTF-8 of one script ("001,肖一" in GBK is "001,Фһ"); given names
//      drawn as below, or every character of them from anywhere in the
//      encoding's common level;
//   2. rosters of 1, 2, 3 and 5 names in GBK, GB18030, Big5 and UTF-8;
//   3. UTF-8 rosters of real names in other scripts, short ones among them,
//      which must always stay as they are: written in full, as given names
//      alone, and in scripts with capitals in small letters and in capitals.
//
// The Chinese names take their family names from the common ones (by their
// share of the people), from rare ones, or from those outside the decoder's
// own table of name characters; one given-name character in ten comes from
// a long tail and one in twenty from anywhere in the encoding's common level,
// so that many names hold characters that the table does not.  With --show,
// every misread roster of the Chinese cells is printed first, as written and
// as read.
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
constexpr Families FAMILIES[] = {Families::COMMON, Families::RARE, Families::OUTSIDE};
bool show = false;

const char* families_name(Families f) {
  return f == Families::COMMON ? "common" : f == Families::RARE ? "rare" : "outside";
}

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

// Misread rosters: all of them, and those read as UTF-8 (in another script).
struct Misread {
  size_t all = 0, as_utf8 = 0;
};

// Misread rosters out of `rosters`, each of `size` names; every name of
// `given` given-name characters, or of one or two when `given` is 0, each
// from the whole common level of the encoding when `anywhere`.
Misread misread(const char* encoding, Families families, size_t size, int given, bool anywhere, size_t rosters) {
  const bool big5 = std::string(encoding) == "BIG5";
  const bool gb18030 = std::string(encoding) == "GB18030";
  NameDrawer draw(big5 ? Script::TRADITIONAL : Script::SIMPLIFIED,
                  101 + static_cast<unsigned>(size * 7 + given * 1000 + anywhere * 10000), families,
                  anywhere ? 0 : 0.10, anywhere ? 1 : 0.05);
  Misread wrong;
  for (size_t r = 0; r < rosters; ++r) {
    std::vector<std::string> names;
    for (size_t i = 0; i < size; ++i) names.push_back(given ? draw.name(given) : draw());
    // GB18030 is chosen for the characters GBK lacks: one name holds one.
    if (gb18030) names[r % size] += BEYOND_GBK[r % std::size(BEYOND_GBK)];
    const std::string text = roster(names, LAYOUTS[r % std::size(LAYOUTS)]);
    const std::string bytes = encoded(text, encoding);
    const std::string read = velkor::importers::decode(bytes);
    if (read == text) continue;
    ++wrong.all;
    wrong.as_utf8 += read == bytes;
    if (show)
      std::printf("%s %s %s%s: %s -> %s\n", encoding, families_name(families),
                  given ? (given == 1 ? "two" : "three") : "", anywhere ? " any" : "", one_line(text).c_str(),
                  one_line(read).c_str());
  }
  return wrong;
}

// Names in other scripts: given names and family names drawn apart, so that
// no two rosters are alike; short ones among them, since a name of two or
// three letters beyond ASCII is what the bytes of a short GBK name look like.
struct OtherScript {
  const char* what;
  std::vector<const char*> given, family;
  bool family_first, joined;  // the order of the two, and whether a space stands between
  bool cased;                 // whether the script has capitals
};
const OtherScript OTHER_SCRIPTS[] = {
    {"Cyrillic",
     {"Александр", "Дмитрий", "Сергей", "Андрей", "Алексей", "Наталья", "Елена", "Ольга", "Татьяна", "Ирина",
      "Мария", "Юлия", "Айгерім", "Нұрлан", "Әлия", "Ерлан", "Ғалым", "Қайрат", "Өмірзақ", "Үміт", "Олександр",
      "Ґалина", "Євген", "Їжак", "Батзориг", "Өлзий", "Түвшин", "Фёдор", "Артём", "Ян", "Ия", "Лев", "Ева", "Яна",
      "Эля", "Юрий", "Юя", "Ада", "Ида", "Ина", "Юна", "Тим", "Ая", "Әли", "Нұр"},
     {"Иванов", "Смирнова", "Кузнецов", "Попова", "Васильев", "Петрова", "Соколов", "Михайлова", "Новиков",
      "Фёдоров", "Шевченко", "Коваленко", "Бондаренко", "Ткаченко", "Нұрланұлы", "Сейітқызы", "Әбдірахманов",
      "Жұмабаев", "Ёлкин", "Щукина", "Ли", "Ким", "Пак", "Цой", "Хан", "Юн", "Дэн", "Ан", "Сон", "Тен"},
     false, false, true},
    {"Greek",
     {"Γιώργος", "Δημήτρης", "Κωνσταντίνος", "Νίκος", "Ελένη", "Μαρία", "Αικατερίνη", "Βασιλική", "Σοφία",
      "Ιωάννης", "Ευαγγελία", "Δέσποινα", "Αλέξανδρος", "Χρήστος", "Παναγιώτης", "Αθηνά", "Ζωή", "Ρέα", "Ίων",
      "Ήρα", "Λήδα", "Ιώ", "Ίδα", "Ίρις"},
     {"Παπαδόπουλος", "Παπαδοπούλου", "Οικονόμου", "Γεωργίου", "Νικολάου", "Αθανασίου", "Χριστοδούλου",
      "Βλάχος", "Ζαφειρίου", "Καραγιάννης", "Ψαρρός", "Ξυδάκη", "Ρος", "Πάνου"},
     false, false, true},
    {"Hebrew",
     {"דוד", "משה", "יוסף", "אברהם", "יצחק", "יעקב", "שרה", "רחל", "לאה", "מרים", "נועה", "תמר", "אביגיל",
      "יונתן", "אורי", "שירה", "דן", "גל", "טל", "רון", "עדי", "נוי", "בן", "שי", "חן", "לי", "אור"},
     {"כהן", "לוי", "מזרחי", "פרץ", "ביטון", "דהן", "אברהמי", "פרידמן", "שלום", "בן־דוד", "גולדשטיין", "אזולאי",
      "רז", "צור", "בר", "כץ"},
     false, false, false},
    {"Latin",
     {"José", "María", "Jürgen", "Björn", "Åsa", "Søren", "François", "Hélène", "Gülşen", "Łukasz", "Żaneta",
      "Šimon", "Jiří", "Ştefan", "Árpád", "Ildikó", "Ömer", "Zhāng Wěi", "Lǚ Xīn", "Chén Jìng", "Élise", "Zoë", "Ýr",
      "Øy", "Åse", "Ída"},
     {"Núñez", "Muñoz", "Peña", "Müller", "Dvořák", "Çelik", "Şahin", "Öztürk", "Wiśniewski", "Ţepeş", "Kovács",
      "Ørsted", "Ibáñez", "Ó", "Øie"},
     false, false, true},
    {"Vietnamese",
     {"Văn Đức", "Thị Lan", "Minh Anh", "Ngọc Hà", "Hữu Phúc", "Thị Hằng", "Bảo Châu", "Quân", "Thảo", "Ý", "Vy",
      "Đức", "Ngân", "Hương"},
     {"Nguyễn", "Trần", "Lê", "Phạm", "Hoàng", "Huỳnh", "Phan", "Vũ", "Võ", "Đặng", "Bùi", "Đỗ", "Hồ", "Ngô",
      "Dương", "Lý"},
     true, false, true},
    {"Armenian",
     {"Արամ", "Անի", "Արա", "Լիա", "Նարե", "Հայկ", "Մարիամ", "Տիգրան", "Գոռ", "Էլեն", "Սոնա", "Ռուբեն"},
     {"Պետրոսյան", "Հովհաննիսյան", "Սարգսյան", "Խաչատրյան", "Գրիգորյան", "Ավագյան", "Վարդանյան"},
     false, false, true},
    {"Arabic",
     {"مۇھەممەت", "ئەخمەت", "ئايگۈل", "نۇر", "علي", "گۈلنار", "ئابدۇللا", "مريم", "زينب"},
     {"ئەمەت", "تۇرسۇن", "قادىر", "ياسىن", "حسن"},
     false, false, false},
    {"Hangul",
     {"민준", "서연", "지훈", "수아", "우진", "하은", "현우", "서윤", "예준", "지아", "준", "현", "윤", "도윤", "시우",
      "지우", "하준", "채원", "유나", "소율"},
     {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임", "한", "오", "신", "남궁", "황보", "제갈"},
     true, true, false},
    {"Kana",
     {"さくら", "ゆい", "はると", "ひなた", "あおい", "りこ", "そうた", "ユイ", "ハルト", "サクラ", "エマ", "レン", "まり子", "ゆき子"},
     {"さとう", "すずき", "たなか", "いとう", "やまだ", "サトウ", "タナカ", "オノ", "いい"},
     true, false, false},
};

// How the names of a roster are written: in full as the script writes them,
// the given name alone, and in small letters or in capitals, as a teacher
// may type them (in full in one roster, the given name alone in the next).
enum class Written { FULL, GIVEN, SMALL, CAPITALS };
constexpr Written WRITTEN[] = {Written::FULL, Written::GIVEN, Written::SMALL, Written::CAPITALS};
const char* written_name(Written w) {
  return w == Written::FULL ? "full" : w == Written::GIVEN ? "given" : w == Written::SMALL ? "small" : "capitals";
}

size_t misread_other(const OtherScript& script, Written written, size_t size, size_t rosters) {
  std::mt19937 random(7 + static_cast<unsigned>(size));
  std::uniform_int_distribution<size_t> given(0, script.given.size() - 1), family(0, script.family.size() - 1);
  size_t wrong = 0;
  for (size_t r = 0; r < rosters; ++r) {
    std::vector<std::string> names;
    for (size_t i = 0; i < size; ++i) {
      std::string g = script.given[given(random)], f = script.family[family(random)];
      const std::string space = script.joined ? "" : " ";
      const bool given_alone = written == Written::GIVEN || (written != Written::FULL && r % 2);
      std::string name = given_alone ? g : script.family_first ? f + space + g : g + space + f;
      if (written == Written::SMALL) name = recased(name, u_tolower);
      if (written == Written::CAPITALS) name = recased(name, u_toupper);
      names.push_back(name);
    }
    const std::string text = roster(names, LAYOUTS[r % std::size(LAYOUTS)]);
    const std::string read = velkor::importers::decode(text);
    if (read == text) continue;
    ++wrong;
    if (show) std::printf("UTF-8 %s: %s -> %s\n", script.what, one_line(text).c_str(), one_line(read).c_str());
  }
  return wrong;
}

void print_row(const char* first, const char* second, const std::vector<Misread>& wrong, size_t rosters) {
  std::printf("| %-10s | %-8s |", first, second);
  for (const Misread& w : wrong) {
    std::printf(" %4zu (%5.2f %%)", w.all, 100.0 * static_cast<double>(w.all) / static_cast<double>(rosters));
    if (w.as_utf8) std::printf(" [%zu UTF-8]", w.as_utf8);
    std::printf(" |");
  }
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
  std::printf("misread one-name rosters of %zu per cell, by the length of the name\n\n", rosters);
  std::printf("| encoding   | families |  two characters | two, any given  | three characters | three, any given |\n"
              "|---|---|---|---|---|---|\n");
  for (const char* encoding : {"GBK", "GB18030", "BIG5"}) {
    for (Families families : FAMILIES) {
      std::vector<Misread> wrong;
      for (int given : {1, 2})
        for (bool anywhere : {false, true}) wrong.push_back(misread(encoding, families, 1, given, anywhere, rosters));
      print_row(encoding, families_name(families), wrong, rosters);
    }
  }
  std::printf("\nmisread rosters of %zu per cell, by number of names\n\n", rosters);
  std::printf("| encoding   | families |");
  for (size_t size : SIZES) std::printf("     %zu name%s     |", size, size == 1 ? " " : "s");
  std::printf("\n|---|---|---|---|---|---|\n");
  for (const char* encoding : {"GBK", "GB18030", "BIG5", "UTF-8"}) {
    for (Families families : FAMILIES) {
      std::vector<Misread> wrong;
      for (size_t size : SIZES) wrong.push_back(misread(encoding, families, size, 0, false, rosters));
      print_row(encoding, families_name(families), wrong, rosters);
    }
  }
  std::printf("\nUTF-8 rosters of names in other scripts re-read, of %zu per cell, by number of names\n\n", rosters);
  std::printf("| script     | written  |");
  for (size_t size : SIZES) std::printf("     %zu name%s     |", size, size == 1 ? " " : "s");
  std::printf("\n|---|---|---|---|---|---|\n");
  for (const OtherScript& script : OTHER_SCRIPTS) {
    for (Written written : WRITTEN) {
      if (!script.cased && (written == Written::SMALL || written == Written::CAPITALS)) continue;
      std::vector<Misread> wrong;
      for (size_t size : SIZES) {
        const size_t n = misread_other(script, written, size, rosters);
        wrong.push_back({n, n});
      }
      print_row(script.what, written_name(written), wrong, rosters);
    }
  }
  return 0;
}
