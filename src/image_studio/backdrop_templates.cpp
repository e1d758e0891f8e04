/*
 * Picks backdrop texts for a product by keyword: backdrop_category joins the product's facts and
 * name into one profile string and tests it against four word lists in a fixed order, and
 * plan_backdrop_templates copies the matching category's three text lists into vectors the caller
 * owns. The tables are constant and nothing is kept between calls, so equal input gives equal
 * output. A further category needs a word list, its texts, an enumerator, a test at the right
 * place in the order and a case in the switch.
 */
#include "image_studio/backdrop_templates.h"

#include <array>
#include <span>

namespace lumora::image_studio {

namespace {

// Words are matched as they are written: "U盘" matches, "u盘" does not.
constexpr std::array<std::string_view, 16> kDigitalWords = {
    "鼠标", "键盘", "外设", "键鼠", "耳机", "音箱", "音响", "数码",
    "电脑", "手机", "充电", "数据线", "摄像头", "显示器", "硬盘", "U盘"};
// One-character words match inside longer ones, so "衣" also covers "雨衣" and "衣架". This list is
// tried once no digital word was found.
constexpr std::array<std::string_view, 10> kApparelWords = {"服装", "衣", "裤", "裙", "鞋",
                                                            "帽",   "包", "袜", "围巾", "内衣"};
// "杯" is enough to place "保温杯" here, unless a digital or apparel word occurs elsewhere in the
// profile.
constexpr std::array<std::string_view, 10> kHomeWords = {"家居", "厨房", "收纳", "杯",   "锅",
                                                         "餐具", "床品", "清洁", "毛巾", "灯"};
constexpr std::array<std::string_view, 9> kFoodWords = {"食品", "零食", "茶",   "咖啡", "饮",
                                                        "坚果", "调料", "粮油", "水果"};

// The order of the texts matters because they are taken by position. The size is fixed in the
// type: one text too many does not compile, while one too few would leave an empty text at the
// end.
constexpr std::array<std::string_view, 6> kDefaultScene = {
    "浅胡桃木色桌面，右后方一台打开的银色笔记本电脑，左上角一盆小绿植，左前方 45 度暖白窗光，桌面有柔和投影，背景轻微景深虚化",
    "浅灰色大号桌垫铺在木桌上，右侧一杯白瓷咖啡与一本摊开的笔记本，左上侧柔和自然光，视角约为俯视 30 度",
    "白色岩板台面，右侧一本摊开的浅色笔记本与一支钢笔，正上方柔光箱光线，阴影短而柔和",
    "浅灰色水泥质感桌面，背景是虚化的木质层架，左侧暖白光，桌面干净但保留材质颗粒感",
    "原木色桌面一角，右侧一杯氤氲热茶与一块浅灰棉麻布，左前方窗光斜射，画面安静克制",
    "米白色布艺台面，右侧一株小绿植与一个浅色陶罐，顶侧柔光，画面柔和有层次",
};

constexpr std::array<std::string_view, 4> kDefaultSelling = {
    "浅胡桃木色桌面，右后方笔记本电脑与浅色便签本虚化，左前方暖白窗光，充分照出商品表面材质与结构细节",
    "浅灰桌垫上，商品侧向摆放，右后方一杯白瓷咖啡虚化，顶侧柔光把材质打透",
    "白色岩板台面，商品四分之三侧向摆放，右侧一支钢笔，正上方柔光，突出结构与做工",
    "浅灰色水泥桌面，商品正面摆放，背景虚化的木质层架，左侧柔光箱勾出边缘轮廓",
};

// These texts ask for one background, light and framing within a set, so that pictures of
// different variants can stand side by side.
constexpr std::array<std::string_view, 4> kDefaultSku = {
    "统一浅灰摄影棚背景，正上方柔光，商品水平摆正居中，同一构图与同一光线，便于多规格并列",
    "统一纯白背景，顶侧柔光，商品严格居中，投影方向一致，便于多颜色并列对比",
    "统一浅色原木台面，正上方柔光，所有规格用完全相同机位与光线拍摄",
    "统一浅灰背景，商品四分之三侧面固定机位，光线一致，便于规格并列",
};

constexpr std::array<std::string_view, 6> kDigitalScene = {
    "浅胡桃木色办公桌面，右后方一台打开的银色笔记本电脑，左上角一盆小绿植，左前方 45 度暖白窗光，桌面有柔和投影，背景轻微景深虚化",
    "浅灰色大号办公桌垫铺在木桌上，右侧一支深灰机械键盘的一角与一杯白瓷咖啡，左上侧柔和自然光，视角约为俯视 30 度",
    "深胡桃木桌面，右后方一台显示器的支架与线材整理盒，左上角窗光带轻微光斑，桌面反光自然",
    "白色岩板桌面，右侧一本摊开的浅色笔记本与一支钢笔，正上方柔光箱光线，阴影短而柔和",
    "浅灰色水泥质感桌面，背景是虚化的书架，左侧暖白光，桌面干净但保留材质颗粒感",
    "原木色升降桌一角，右侧一杯冒着热气的白瓷茶杯与一副耳机，左前方窗光斜射，画面安静克制",
};

constexpr std::array<std::string_view, 4> kDigitalSelling = {
    "浅胡桃木色桌面，右侧打开一台银色笔记本电脑与浅色便签本，左前方暖白窗光，充分照出商品表面材质与侧键细节",
    "浅灰桌垫上，商品侧向摆放，右后方一支深灰机械键盘与白色咖啡杯虚化，顶侧柔光把材质与做工打透",
    "白色岩板桌面，商品四分之三侧向摆放，右侧一支钢笔与浅色便签，正上方柔光，突出结构与按键布局",
    "浅灰色水泥桌面，商品正面摆放，背景虚化的书架与暖光台灯，左侧柔光箱勾出边缘轮廓",
};

constexpr std::array<std::string_view, 6> kApparelScene = {
    "浅色原木衣架旁，背景是虚化的明亮卧室与白纱窗帘，左前方柔和窗光，暖白偏暖",
    "浅灰色水泥墙前，右侧一株绿植与一张木凳，侧逆光勾出布料轮廓，画面有生活气息",
    "米白色布艺沙发一角，右侧一杯咖啡与一本摊开的书，左上侧窗光，暖调舒适",
    "木质地板上铺一块浅灰地毯，背景虚化的落地窗，晨光斜射，画面通透",
    "咖啡馆木质长桌上，右侧一杯拿铁与一副墨镜，顶侧暖光，背景虚化",
    "户外浅色石墙与藤编椅，午后侧光，背景虚化的绿植，画面明亮自然",
};

constexpr std::array<std::string_view, 4> kApparelSelling = {
    "浅色原木衣架旁，左前方柔和窗光，镜头贴近商品充分照出面料纹理、走线与五金细节",
    "米白色布艺沙发一角，右侧一杯咖啡虚化，左上侧窗光，突出商品的轮廓与配色",
    "浅灰水泥墙前，侧逆光勾勒商品轮廓，正面柔光补细节，突出结构与做工",
    "木质地板上浅灰地毯，顶侧柔光，商品平铺，突出面料与纹样细节",
};

constexpr std::array<std::string_view, 4> kApparelSku = {
    "统一纯白背景，正上方柔光，同一机位与光线，商品严格居中，便于多颜色并列",
    "统一浅灰背景，顶侧柔光，相同构图与裁剪，便于多规格并列对比",
    "统一浅米色背景，柔和顶光，固定机位，所有颜色用同一光线拍摄",
    "统一白色摄影台，同一角度与光线，商品平铺并列",
};

constexpr std::array<std::string_view, 6> kHomeScene = {
    "浅色原木餐桌上铺一块浅灰棉麻桌旗，右侧一杯清水与一小碟坚果，左上侧窗光，暖白自然",
    "白色厨房台面，右后方虚化的白色橱柜与一盆香草，顶侧柔光，画面清爽",
    "客厅浅灰水泥墙前，右侧一张原木边几与一株绿植，侧逆光，画面有生活气息",
    "卧室床头柜一角，右侧一盏暖光小台灯与一本摊开的书，左上侧光，画面温暖安静",
    "浅灰色水泥台面，背景虚化的木质层架，左侧暖白光，材质颗粒感清晰",
    "浅米色布艺沙发旁的原木地板，右侧一块折叠的针织毯，午后侧光，画面柔和",
};

constexpr std::array<std::string_view, 4> kHomeSelling = {
    "浅色原木餐桌，右后方虚化的餐具与绿植，左上侧窗光，充分照出商品表面材质与做工",
    "白色厨房台面，右侧一杯清水与一小碟食材，顶侧柔光，突出商品细节",
    "浅灰水泥台面，侧逆光勾出轮廓，正面柔光补细节，突出结构与质感",
    "米白色布艺环境，左上暖光，商品居中偏右，突出配色与手感",
};

constexpr std::array<std::string_view, 4> kHomeSku = {
    "统一浅灰摄影棚背景，正上方柔光，商品居中摆正，同一构图便于多规格并列",
    "统一纯白背景，顶侧柔光，固定机位与光线，便于多颜色并列",
    "统一浅色原木台面，正上方柔光，所有规格同一角度与光线",
    "统一浅米色背景，柔和顶光，商品并列摆放，便于对比",
};

constexpr std::array<std::string_view, 6> kFoodScene = {
    "浅色原木餐桌上铺一块浅灰棉麻桌旗，右侧一杯热茶与一小碟配料，左上侧窗光，暖白自然",
    "白色厨房台面，右后方虚化的白色橱柜与一盆香草，顶侧柔光，画面清爽",
    "早餐餐桌，右侧一块切开的面包与一杯牛奶，晨光斜射，画面明亮温暖",
    "下午茶场景，右侧一杯咖啡与一本摊开的书，左上侧柔光，背景虚化",
    "中式木质茶席，右侧一只白瓷茶盏与一小碟点心，侧逆光，画面安静",
    "浅灰色水泥台面，背景虚化的木质层架，左侧暖白光，画面有质感",
};

constexpr std::array<std::string_view, 4> kFoodSelling = {
    "浅色原木餐桌，右侧摆出原料与成品对比，左上侧窗光，突出包装信息与用料",
    "白色厨房台面，右侧虚化的餐具，顶侧柔光，突出商品外观与份量",
    "浅灰水泥台面，侧逆光勾出包装轮廓，正面柔光补细节，突出质感",
    "米白色布艺环境，左上暖光，商品居中偏右，突出配色与分量感",
};

constexpr std::array<std::string_view, 4> kFoodSku = {
    "统一浅灰摄影棚背景，正上方柔光，商品居中摆正，同一构图便于多规格并列",
    "统一纯白背景，顶侧柔光，固定机位与光线，便于多口味并列",
    "统一浅色原木台面，正上方柔光，所有规格同一角度与光线",
    "统一浅米色背景，柔和顶光，商品并列摆放，便于对比",
};

// Digital products share the default SKU backdrops.
constexpr std::span<const std::string_view> kDigitalSku = kDefaultSku;

// An empty word would be found in every profile, so the lists must not contain one. In UTF-8 a
// whole character matches only at a character boundary, so a word is not found halfway through
// another character.
bool mentions_any(std::string_view profile, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (profile.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Builds a string from each view, so the result no longer refers to the tables.
std::vector<std::string> owned(std::span<const std::string_view> texts) {
  return std::vector<std::string>(texts.begin(), texts.end());
}

// The three parameters share one type, so swapped arguments would still compile; the order must be
// scene, selling, sku, as in CategoryBackdrops.
CategoryBackdrops lists(std::span<const std::string_view> scene, std::span<const std::string_view> selling,
                        std::span<const std::string_view> sku) {
  return CategoryBackdrops{owned(scene), owned(selling), owned(sku)};
}

}  // namespace

BackdropCategory backdrop_category(const ImageStudioFacts& facts, std::string_view product_name) {
  // Each part as stored; empty parts keep their separating spaces.
  std::string profile = facts.category;
  // The spaces keep a word from forming across two parts: a category ending in "手" followed by a
  // name starting with "机" would otherwise read as "手机" and make the product digital.
  profile += ' ';
  profile += product_name;
  profile += ' ';
  profile += facts.function;
  profile += ' ';
  profile += facts.material;
  profile += ' ';
  for (std::size_t i = 0; i < facts.selling_points.size(); ++i) {
    if (i > 0) profile += ' ';
    profile += facts.selling_points[i];
  }
  // The order settles profiles that match several lists: "耳机收纳包" holds the digital word "耳机", the
  // apparel word "包" and the home word "收纳", and comes out digital.
  if (mentions_any(profile, kDigitalWords)) return BackdropCategory::kDigital;
  if (mentions_any(profile, kApparelWords)) return BackdropCategory::kApparel;
  if (mentions_any(profile, kHomeWords)) return BackdropCategory::kHome;
  if (mentions_any(profile, kFoodWords)) return BackdropCategory::kFood;
  return BackdropCategory::kDefault;
}

CategoryBackdrops plan_backdrop_templates(const ImageStudioFacts& facts, std::string_view product_name) {
  switch (backdrop_category(facts, product_name)) {
    case BackdropCategory::kDigital:
      return lists(kDigitalScene, kDigitalSelling, kDigitalSku);
    case BackdropCategory::kApparel:
      return lists(kApparelScene, kApparelSelling, kApparelSku);
    case BackdropCategory::kHome:
      return lists(kHomeScene, kHomeSelling, kHomeSku);
    case BackdropCategory::kFood:
      return lists(kFoodScene, kFoodSelling, kFoodSku);
    // The switch names each enumerator and has no default label, so a compiler can warn when a new
    // category is not handled. This case leaves the switch for the final return.
    case BackdropCategory::kDefault:
      break;
  }
  return lists(kDefaultScene, kDefaultSelling, kDefaultSku);
}

}  // namespace lumora::image_studio
