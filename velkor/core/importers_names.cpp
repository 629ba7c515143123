// The characters of Chinese personal names and how common each is: family
// names by the share of the people who bear them (in the mainland for the
// simplified forms, in Taiwan and Hong Kong for the traditional ones, the
// larger for a form both write), and the characters of given names by their
// share among all characters of given names, in tiers.  The shares are
// rounded to a tier: what tells two readings of the same bytes apart is the
// order of magnitude, and a reading that lands on a frequent name character
// now and then is told by the characters around it.
#include "velkor/core/importers_names.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor/core/text.hpp"

namespace velkor::importers {

namespace {

struct Tier {
  float share;
  std::string_view chars;
};

// Family names.  Where a simplified form differs from the traditional one,
// both are listed; surnames keep forms of their own (于, 范 and 鍾, not 於,
// 範 and 鐘 as in other words, though 鐘, 塗 and 凃 are surnames in Taiwan).
constexpr Tier FAMILY_TIERS[] = {
    {0.05f, "王李张刘陈張陳林黃"},
    {0.02f, "杨黄赵吴周徐孙楊吳劉蔡許"},
    {0.01f, "马朱胡郭何高罗郑梁谢宋唐许鄭謝洪賴邱廖曾葉蘇呂江莊蕭羅孫趙"},
    {0.005f, "韩邓冯曹彭肖田董潘袁蒋余于杜叶程魏苏吕丁任卢姚沈钟姜崔谭韓鄧馮蔣盧鍾簡游詹施顏柯翁戴馬"},
    {0.002f,
     "陆范汪石金韦贾夏付傅方邹熊白孟秦侯尹薛闫阎段雷龙黎史陶贺毛郝顾龚邵万覃武钱严莫孔向常汤康易乔赖"
     "陸韋賈鄒閆閻龍賀顧龔萬錢嚴湯喬譚古凃塗涂鐘溫歐"},
    {0.001f,
     "文辛庄岳欧牛左葛耿关章兰倪尚温殷纪麦盛聂单季祝谷舒齐焦华管申鲁包甘柴梅翟童郁凌庞景颜蓝伍房柳卓宁萧"
     "霍符骆俞關蘭紀麥聶單齊華魯龐藍寧駱巫阮連"},
    {0.0004f,
     "丛戚裴褚伏苗农姬滕邢鲍司晏闵窦时安刁鞠蔺昌仇隋邬荣裘匡卞宫富习冉饶桂苟屈简解宗晋仲丘蒲瞿戈缪卜池"
     "连米仝廉芦谈云沙尤宦查帅苑阳茅蒙勾邸贝穆樊鄢靳郜邝鄂全卫明宣封席钮宿乐娄晁麻桑敖储官谌岑冼区练揭"
     "郦鲜奚阙佟佘杭柏湛艾应车边燕寇满甄禹荆幸雍厉计籍荀羊敬闻居冀臧扈栾尉芮巩阚邰衣费毕项党喻祁成路曲强"
     "郎費畢項黨強"
     "叢農鮑閔竇時藺鄔榮宮習饒晉繆蘆談雲帥陽貝鄺衛鈕樂婁儲諶區練酈鮮闕應車邊滿荊厲計聞欒鞏闞"},
    {0.0001f, "糜粘亓逯禚訾眭璩濮郗隗钭鈄羿蒯笪宓郏郟乜仉琚嵇滑雒蹇芈羋庹缑緱逄逢阴陰墨侍"},
};

// Family names of two characters, two by two.
constexpr std::u32string_view COMPOUND_FAMILY_NAMES =
    U"欧阳歐陽司马司馬上官诸葛諸葛东方東方夏侯皇甫尉迟尉遲公孙公孫慕容令狐长孙長孫宇文司徒端木";
constexpr float COMPOUND_SHARE = 0.0003f;

// Characters of given names.
constexpr Tier GIVEN_TIERS[] = {
    {0.008f,
     "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉萍红文建国志海宇浩子轩涵欣怡雨婷雅佳俊嘉晨思琪"
     "梓慧美淑惠玲君宏家辉鹏偉靜麗強軍艷傑濤華紅國軒輝鵬剛豪翔冠廷"},
    {0.003f,
     "一诺铭睿泽昊然瑞凯晓雪颖琳倩悦宁伦芬如婉宜庭柏翰承育诗心安彦哲威维信仁德正民东春金云龙光荣成新兰"
     "凤燕小丹亮斌飞鑫波彬坤晶月蕾薇琴莉梅璐露瑶菲妍蓉秋彤茜媛楠帆航旭阳峰健立天乐鸿振伯霖林博欢兴学永"
     "清良生福贵山江諾銘澤凱曉穎悅寧倫詩彥維東雲龍榮蘭鳳飛陽樂鴻歡興學貴瑤佩珮瑋筱郁馨萱"},
    {0.0008f,
     "才灿昌诚驰纯聪翠迪冬栋朵恩方丰锋风富钢歌功广果瀚好和荷恒弘厚虎环焕吉坚剑娇洁锦瑾晋京菁精婧敬菊峻"
     "骏楷康可克岚蓝雷黎利力连莲灵隆洛萌梦鸣茗墨沐妮凝朋琦奇启千乔勤青晴庆全泉冉容榕融汝锐润若森杉珊善"
     "尚少绍深胜石世书舒帅双爽顺松嵩素腾桐童玮卫蔚雯武西曦熙溪贤娴香祥潇笑星雄璇勋亚岩扬耀业叶伊依仪义"
     "艺亦奕益逸毅懿音银寅莹盈影优友有毓钰煜裕元源远苑越跃芸韵增展章昭峥铮之芝智忠中舟珠竹紫宗均"
     "燦誠馳純聰棟豐鋒風鋼廣環煥堅劍嬌潔錦晉駿嵐藍連蓮靈夢鳴喬慶銳潤紹勝書帥雙順騰衛賢嫻瀟勳亞揚業葉儀"
     "義藝銀瑩優鈺遠躍韻錚崢恆啟啓禕琇珺昇旻瑄琍堃喆祎玥禎"},
    {0.0003f,
     "鹤婕筠翊昱晟炜烨颢骞珩琰祺禾苒荟蓓沁泓澜湘漪灏弈彧恺悠歆珈琬璟皓砚竣笙绮缇羲翎聿臻芊蕙蘅谦轶钧霏"
     "靖颐骁黛崇巍昕晗暄朗棠樾橙淳渊滢澄熠燊珏珂琛瑜瑛璞甜畅眉瞳砺禄秉穗绣缘芯苓茹薰蝶贝赫辰达邦醇铎阔"
     "隽霄飒麒凡宝彩楚道登定发法根汉河虹基季加进景镜久铠兵炳昶澈宸川旦端尔斐奉甫阁庚公寒衡湖花怀桓继俭"
     "疆劲井炯九举开奎昆礼理励廉烈令柳六路满茂玫门孟淼名默木牧乃南年农培沛坪朴普齐其岐器乾巧钦卿群三上"
     "申圣盛实士仕寿曙树水硕四颂泰田铁通同万旺为希喜夏仙先显向孝效修宣言炎杨尧以亿殷咏佑余语园岳运再载"
     "湛照真征政知直治钟仲洲柱卓祖尊作"
     "鶴燁煒顥騫薈瀾灝愷硯綺緹謙軼鈞頤驍暢礪祿繡緣貝達鐸闊雋颯鎧寶發漢進鏡懷繼儉勁開禮勵楊億詠園嶽運載"
     "徵鐘聖實壽樹碩頌鐵萬為顯閣門欽淵瀅堯語爾舉滿農樸齊"},
};

// Words of a roster other than names that stand alone in a cell of one
// character: the genders.
constexpr std::string_view ROSTER_WORDS = "男女";
constexpr float ROSTER_WORD_SHARE = 0.3f;

struct Entry {
  char32_t cp;
  NameShare share;
};

const std::vector<Entry>& table() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> all;
    auto add = [&all](std::string_view chars, float share, float NameShare::*field) {
      for (char32_t cp : text::to_u32(chars)) {
        NameShare s;
        s.*field = share;
        all.push_back({cp, s});
      }
    };
    for (const Tier& t : FAMILY_TIERS) add(t.chars, t.share, &NameShare::family);
    for (const Tier& t : GIVEN_TIERS) add(t.chars, t.share, &NameShare::given);
    add(ROSTER_WORDS, ROSTER_WORD_SHARE, &NameShare::word);
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.cp < b.cp; });
    // One entry a character, with the largest share of each kind.
    std::vector<Entry> merged;
    for (const Entry& e : all) {
      if (merged.empty() || merged.back().cp != e.cp) {
        merged.push_back(e);
        continue;
      }
      NameShare& m = merged.back().share;
      m.family = std::max(m.family, e.share.family);
      m.given = std::max(m.given, e.share.given);
      m.word = std::max(m.word, e.share.word);
    }
    return merged;
  }();
  return entries;
}

}  // namespace

NameShare name_share(char32_t cp) {
  const std::vector<Entry>& t = table();
  auto it = std::lower_bound(t.begin(), t.end(), cp, [](const Entry& e, char32_t c) { return e.cp < c; });
  return it != t.end() && it->cp == cp ? it->share : NameShare{};
}

float compound_family_share(char32_t first, char32_t second) {
  for (size_t i = 0; i + 1 < COMPOUND_FAMILY_NAMES.size(); i += 2)
    if (COMPOUND_FAMILY_NAMES[i] == first && COMPOUND_FAMILY_NAMES[i + 1] == second) return COMPOUND_SHARE;
  return 0;
}

bool is_common_family_name(char32_t cp) { return name_share(cp).family >= 0.0004f; }

}  // namespace velkor::importers
