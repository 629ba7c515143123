// Text in the encodings that rosters come in, and short rosters of random
// but realistic names to write in them: for the decoding tests and for the
// decoding measurement of bench/tool_roster_decoding.cpp (which is why it
// all lives in this header).
#pragma once

#include <iconv.h>
#include <unicode/uchar.h>

#include <cstddef>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velkor/core/text.hpp"

namespace velkor::testing {

// `utf8` in another encoding (an iconv name), as a spreadsheet or text
// editor saves it; throws when a character has no form in that encoding.
inline std::string encoded(std::string_view utf8, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(to);
  std::string out(utf8.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size(), out_left = out.size();
  char* dst = out.data();
  size_t rc = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error(std::string("cannot encode in ") + to);
  out.resize(out.size() - out_left);
  return out;
}

// `name` with every character mapped by `to` (u_tolower, u_toupper): a name
// as it may be typed in small letters or in capitals.
inline std::string recased(std::string_view name, UChar32 (*to)(UChar32)) {
  std::string out;
  for (char32_t cp : text::to_u32(name)) text::append_utf8(out, static_cast<char32_t>(to(static_cast<UChar32>(cp))));
  return out;
}

// ---- names ------------------------------------------------------------------------

// Family names by their share of the people, per thousand, in the mainland
// and in Taiwan (rounded; the hundred or so most frequent, which name some
// nine in ten people).
struct FamilyName {
  const char* simplified;
  const char* traditional;
  double mainland, taiwan;
};
inline const FamilyName FAMILY_NAMES[] = {
    {"王", "王", 71, 41},  {"李", "李", 70, 51},  {"张", "張", 67, 53},  {"刘", "劉", 55, 32},  {"陈", "陳", 46, 111},
    {"杨", "楊", 31, 27},  {"黄", "黃", 22, 60},  {"赵", "趙", 20, 6},   {"吴", "吳", 20, 40},  {"周", "周", 19, 13},
    {"徐", "徐", 15, 13},  {"孙", "孫", 15, 5},   {"马", "馬", 13, 3},   {"朱", "朱", 13, 8},   {"胡", "胡", 13, 7},
    {"郭", "郭", 12, 17},  {"何", "何", 12, 10},  {"林", "林", 11, 83},  {"高", "高", 11, 9},   {"罗", "羅", 9, 9},
    {"郑", "鄭", 9, 19},   {"梁", "梁", 9, 6},    {"谢", "謝", 8, 18},   {"宋", "宋", 8, 3},    {"唐", "唐", 8, 2},
    {"许", "許", 7, 23},   {"韩", "韓", 7, 2},    {"邓", "鄧", 7, 2},    {"冯", "馮", 7, 2},    {"曹", "曹", 7, 3},
    {"彭", "彭", 7, 7},    {"曾", "曾", 6, 15},   {"肖", "肖", 6, 1},    {"萧", "蕭", 1, 10},   {"田", "田", 6, 2},
    {"董", "董", 5, 2},    {"潘", "潘", 5, 8},    {"袁", "袁", 5, 2},    {"蔡", "蔡", 5, 29},   {"蒋", "蔣", 5, 3},
    {"余", "余", 5, 6},    {"于", "于", 5, 2},    {"杜", "杜", 5, 3},    {"叶", "葉", 5, 13},   {"程", "程", 4, 2},
    {"魏", "魏", 4, 5},    {"苏", "蘇", 4, 12},   {"吕", "呂", 4, 10},   {"丁", "丁", 4, 3},    {"任", "任", 4, 2},
    {"卢", "盧", 4, 6},    {"姚", "姚", 4, 3},    {"沈", "沈", 4, 6},    {"钟", "鍾", 4, 8},    {"姜", "姜", 4, 2},
    {"崔", "崔", 4, 1},    {"谭", "譚", 4, 1},    {"陆", "陸", 3, 1},    {"范", "范", 3, 3},    {"汪", "汪", 3, 2},
    {"廖", "廖", 3, 14},   {"石", "石", 3, 3},    {"金", "金", 3, 1},    {"韦", "韋", 3, 1},    {"贾", "賈", 3, 1},
    {"夏", "夏", 3, 1},    {"付", "付", 3, 0.5},  {"傅", "傅", 1, 2},    {"方", "方", 3, 3},    {"邹", "鄒", 3, 1},
    {"熊", "熊", 3, 1},    {"白", "白", 3, 1},    {"孟", "孟", 3, 1},    {"秦", "秦", 3, 1},    {"邱", "邱", 3, 15},
    {"侯", "侯", 3, 2},    {"江", "江", 3, 10},   {"尹", "尹", 3, 1},    {"薛", "薛", 2, 2},    {"闫", "閆", 2, 0.2},
    {"段", "段", 2, 1},    {"雷", "雷", 2, 1},    {"龙", "龍", 2, 1},    {"黎", "黎", 2, 1},    {"史", "史", 2, 1},
    {"陶", "陶", 2, 1},    {"贺", "賀", 2, 1},    {"毛", "毛", 2, 1},    {"郝", "郝", 2, 0.5},  {"顾", "顧", 2, 1},
    {"龚", "龔", 2, 1},    {"邵", "邵", 2, 1},    {"万", "萬", 2, 1},    {"覃", "覃", 2, 0.1},  {"武", "武", 2, 1},
    {"钱", "錢", 2, 1},    {"戴", "戴", 2, 5},    {"严", "嚴", 2, 1},    {"莫", "莫", 2, 1},    {"孔", "孔", 2, 1},
    {"向", "向", 2, 0.5},  {"常", "常", 2, 1},    {"汤", "湯", 2, 2},    {"康", "康", 2, 1},    {"易", "易", 2, 0.5},
    {"乔", "喬", 2, 1},    {"赖", "賴", 1, 14},   {"洪", "洪", 1, 16},   {"游", "游", 1, 7},    {"詹", "詹", 1, 7},
    {"施", "施", 1, 6},    {"颜", "顏", 1, 6},    {"柯", "柯", 1, 6},    {"翁", "翁", 1, 5},    {"庄", "莊", 1, 11},
    {"简", "簡", 1, 8},
};

// Family names that few people bear, or whose bytes in one encoding are a
// family name in the other (廖 in Big5 is 郭 in GBK, 韓 is 龙), simplified
// and traditional.
inline const char* const RARE_FAMILY_NAMES[][2] = {
    {"糜", "糜"}, {"俞", "俞"}, {"古", "古"}, {"粘", "粘"}, {"廖", "廖"}, {"韩", "韓"}, {"麻", "麻"}, {"谭", "譚"},
    {"尉", "尉"}, {"靳", "靳"}, {"亓", "亓"}, {"逯", "逯"}, {"禚", "禚"}, {"訾", "訾"}, {"眭", "眭"}, {"璩", "璩"},
    {"濮", "濮"}, {"闻", "聞"}, {"居", "居"}, {"郗", "郗"}, {"冀", "冀"}, {"隗", "隗"}, {"应", "應"}, {"臧", "臧"},
    {"车", "車"}, {"边", "邊"}, {"扈", "扈"}, {"燕", "燕"}, {"寇", "寇"}, {"满", "滿"}, {"栾", "欒"}, {"甄", "甄"},
    {"禹", "禹"}, {"荆", "荊"}, {"幸", "幸"}, {"雍", "雍"}, {"厉", "厲"}, {"钭", "鈄"}, {"巫", "巫"}, {"阮", "阮"},
    {"连", "連"}, {"卓", "卓"}, {"湛", "湛"}, {"蓝", "藍"}, {"闵", "閔"}, {"晏", "晏"}, {"芮", "芮"}, {"羿", "羿"},
    {"计", "計"}, {"伏", "伏"}, {"籍", "籍"}, {"蒯", "蒯"}, {"荀", "荀"}, {"羊", "羊"}, {"甘", "甘"}, {"钮", "鈕"},
    {"敬", "敬"}, {"聂", "聶"}, {"佘", "佘"}, {"缪", "繆"}, {"区", "區"}, {"温", "溫"}, {"鄢", "鄢"}, {"笪", "笪"},
    {"宓", "宓"}, {"蒙", "蒙"}, {"邝", "鄺"}, {"冼", "冼"}, {"麦", "麥"}, {"池", "池"}, {"欧阳", "歐陽"},
    {"司马", "司馬"}, {"上官", "上官"}, {"诸葛", "諸葛"},
};

// Family names that the decoder's own table of name characters does not
// hold, simplified and traditional: rosters of them show what it does with
// names beyond its table.
inline const char* const OUTSIDE_FAMILY_NAMES[][2] = {
    {"皮", "皮"}, {"吉", "吉"}, {"惠", "惠"}, {"井", "井"}, {"巴", "巴"}, {"班", "班"}, {"祖", "祖"}, {"薄", "薄"},
    {"印", "印"}, {"从", "從"}, {"索", "索"}, {"屠", "屠"}, {"胥", "胥"}, {"劳", "勞"}, {"容", "容"}, {"国", "國"},
    {"利", "利"}, {"师", "師"}, {"那", "那"}, {"相", "相"}, {"盖", "蓋"}, {"桓", "桓"}, {"虞", "虞"}, {"和", "和"},
    {"平", "平"}, {"元", "元"}, {"伊", "伊"}, {"秋", "秋"}, {"寿", "壽"}, {"通", "通"}, {"茹", "茹"}, {"衡", "衡"},
    {"步", "步"}, {"蔚", "蔚"}, {"隆", "隆"}, {"红", "紅"}, {"权", "權"}, {"丰", "豐"}, {"东", "東"}, {"双", "雙"},
};

// Characters of given names in common use, in either script: the same
// characters, then a few that names favour and that GBK has only in its
// extension (玥, 堃) or Big5 only on its second level (琇, 珺).
inline const std::u32string GIVEN_SIMPLIFIED = text::to_u32(
    "伟芳娜敏静丽强磊军洋勇杰娟涛明超秀霞平刚桂英华玉萍红鹏辉建文林宇浩子轩梓涵欣怡雨博晨思琪佳一诺嘉俊铭睿泽昊然瑞"
    "凯晓婷雪慧颖琳倩悦宁志伦宏家美淑惠玲君雅芬如婉宜庭柏翰承冠廷育诗心安彦哲豪威维信仁德正国民东海春金云龙光荣成新"
    "兰凤燕小丹亮斌飞鑫波彬坤晶月蕾薇琴莉梅璐露瑶菲妍蓉秋彤茜媛楠帆航旭阳峰健立天乐鸿振伯翔霖玥昇珺琇旻琍堃喆祎");
inline const std::u32string GIVEN_TRADITIONAL = text::to_u32(
    "偉芳娜敏靜麗強磊軍洋勇傑娟濤明超秀霞平剛桂英華玉萍紅鵬輝建文林宇浩子軒梓涵欣怡雨博晨思琪佳一諾嘉俊銘睿澤昊然瑞"
    "凱曉婷雪慧穎琳倩悅寧志倫宏家美淑惠玲君雅芬如婉宜庭柏翰承冠廷育詩心安彥哲豪威維信仁德正國民東海春金雲龍光榮成新"
    "蘭鳳燕小丹亮斌飛鑫波彬坤晶月蕾薇琴莉梅璐露瑤菲妍蓉秋彤茜媛楠帆航旭陽峰健立天樂鴻振伯翔霖玥昇珺琇旻琍");
// Less frequent characters of given names, simplified then traditional, two
// by two: the long tail that no short list of name characters holds.
inline const std::u32string GIVEN_TAIL = text::to_u32(
    "琦琦瑾瑾璇璇骏駿鹤鶴钰鈺铮錚婕婕筠筠翊翊昱昱晟晟炜煒烨燁颢顥骞騫珩珩琰琰祺祺禾禾苒苒茗茗荟薈莹瑩蔚蔚蓓蓓沁沁"
    "泓泓澜瀾湘湘溪溪漪漪潇瀟灏灝弈弈彧彧恺愷悠悠懿懿歆歆毓毓珈珈琬琬瑄瑄璟璟皓皓砚硯竣竣笙笙绮綺缇緹羲羲翎翎聿聿"
    "臻臻芊芊蕙蕙蘅蘅裕裕谦謙贤賢轶軼逸逸钧鈞锦錦霏霏靖靖韵韻颐頤馨馨骁驍黛黛岚嵐崇崇嵩嵩巍巍昕昕暄暄曦曦朗朗桐桐"
    "棠棠楷楷樾樾橙橙檬檬沐沐泊泊洵洵淳淳渊淵滢瀅澄澄焕煥煜煜熠熠燊燊玮瑋珂珂琛琛瑜瑜瑛瑛璞璞甜甜畅暢盈盈眉眉瞳瞳"
    "砺礪祥祥禄祿秉秉穗穗童童紫紫纯純绣繡缘緣翠翠耀耀胜勝舟舟艺藝芝芝芯芯苓苓茹茹荷荷菁菁萱萱薰薰蝶蝶贝貝赫赫跃躍"
    "辰辰迪迪达達远遠邦邦醇醇铎鐸锐銳阔闊隽雋雯雯霄霄青青音音顺順飒颯驰馳鸣鳴麟麟");
// Characters that GBK lacks and GB18030 has, as in 刘䶮: why a roster is
// saved as GB18030 at all.
inline const char* const BEYOND_GBK[] = {"䶮", "𠮷", "㛃", "䂙"};

enum class Script { SIMPLIFIED, TRADITIONAL };
enum class Families { COMMON, RARE, OUTSIDE };

// A character of the common level of GB2312 (B0A1-D7F9) or of Big5
// (A440-C67E), evenly: the characters that no list of name characters
// holds, for names beyond every list.
inline std::string common_level_hanzi(Script script, std::mt19937& random) {
  static const auto level = [](const char* encoding, unsigned first, unsigned last, bool low_trails) {
    std::vector<std::string> all;
    iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(encoding);
    for (unsigned code = first; code <= last; ++code) {
      unsigned trail = code & 0xFF;
      if (!(trail >= 0xA1 && trail <= 0xFE) && !(low_trails && trail >= 0x40 && trail <= 0x7E)) continue;
      char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}, out[8];
      char *src = in, *dst = out;
      size_t in_left = 2, out_left = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &src, &in_left, &dst, &out_left) != static_cast<size_t>(-1)) all.emplace_back(out, dst);
    }
    iconv_close(cd);
    return all;
  };
  static const std::vector<std::string> gb = level("GBK", 0xB0A1, 0xD7F9, false);
  static const std::vector<std::string> big5 = level("BIG5", 0xA440, 0xC67E, true);
  const std::vector<std::string>& all = script == Script::SIMPLIFIED ? gb : big5;
  return all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(random)];
}

// A name: a family name, common ones drawn by their share of the people
// where the script is written, rare ones and those outside the decoder's
// table evenly, then one given-name
// character (one name in three) or two, drawn evenly from the common ones
// or, `tail` of the time, from the long tail, or, `unlisted` of the time,
// from all of the encoding's common level.
class NameDrawer {
 public:
  NameDrawer(Script script, unsigned seed, Families families = Families::COMMON, double tail = 0,
             double unlisted = 0)
      : script_(script), families_(families), random_(seed), tail_(tail), unlisted_(unlisted) {
    std::vector<double> weights;
    if (families == Families::COMMON)
      for (const FamilyName& f : FAMILY_NAMES) weights.push_back(script == Script::SIMPLIFIED ? f.mainland : f.taiwan);
    else if (families == Families::RARE) weights.assign(std::size(RARE_FAMILY_NAMES), 1.0);
    else weights.assign(std::size(OUTSIDE_FAMILY_NAMES), 1.0);
    family_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }
  std::string operator()() {
    const size_t f = family_(random_);
    return make(f, std::uniform_int_distribution<int>(0, 2)(random_) == 0 ? 1 : 2);
  }
  // A name of `given_count` given-name characters.
  std::string name(int given_count) { return make(family_(random_), given_count); }
  std::mt19937& random() { return random_; }

 private:
  std::string make(size_t f, int given_count) {
    const bool simplified = script_ == Script::SIMPLIFIED;
    const int side = simplified ? 0 : 1;
    std::string out = families_ == Families::COMMON ? (simplified ? FAMILY_NAMES[f].simplified : FAMILY_NAMES[f].traditional)
                      : families_ == Families::RARE ? RARE_FAMILY_NAMES[f][side]
                                                    : OUTSIDE_FAMILY_NAMES[f][side];
    const std::u32string& given = simplified ? GIVEN_SIMPLIFIED : GIVEN_TRADITIONAL;
    for (int i = 0; i < given_count; ++i) {
      double draw = tail_ + unlisted_ > 0 ? std::uniform_real_distribution<double>(0, 1)(random_) : 1;
      if (draw < unlisted_) {
        out += common_level_hanzi(script_, random_);
      } else if (draw < unlisted_ + tail_) {
        size_t pair = std::uniform_int_distribution<size_t>(0, GIVEN_TAIL.size() / 2 - 1)(random_);
        text::append_utf8(out, GIVEN_TAIL[2 * pair + (simplified ? 0 : 1)]);
      } else {
        text::append_utf8(out, given[std::uniform_int_distribution<size_t>(0, given.size() - 1)(random_)]);
      }
    }
    return out;
  }

  Script script_;
  Families families_;
  std::mt19937 random_;
  std::discrete_distribution<size_t> family_;
  double tail_, unlisted_;
};

// How a roster without a header lays out its lines, ended by CR LF as a
// spreadsheet program saves them.
enum class Layout { NUMBER_NAME, NAME, NUMBER_NAME_GENDER };

// The lines of a roster of `names`: "001,张三", "张三" or "001,张三,男".
inline std::string roster(const std::vector<std::string>& names, Layout layout = Layout::NUMBER_NAME) {
  std::string text;
  char number[32];
  for (size_t i = 0; i < names.size(); ++i) {
    std::snprintf(number, sizeof number, "%03zu,", i + 1);
    if (layout != Layout::NAME) text += number;
    text += names[i];
    if (layout == Layout::NUMBER_NAME_GENDER) text += i % 2 ? ",女" : ",男";
    text += "\r\n";
  }
  return text;
}

}  // namespace velkor::testing
