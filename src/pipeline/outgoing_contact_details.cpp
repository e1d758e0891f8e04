#include "pipeline/outgoing_contact_details.h"

#include <re2/re2.h>

#include <algorithm>
#include <bitset>
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"

namespace lumora::pipeline {
namespace {

using Kind = OutgoingHoldKind;

// kAny: a word that asks to be contacted without naming how ("加我",
// "联系我"): a number after it is judged by its shape, an id is another
// app's account.
enum class Channel : std::uint8_t { kPhone, kWechat, kQq, kPayment, kMessenger, kEmail, kAny };

struct ContactWord {
  std::u32string_view word;
  Channel channel;
  // A short Latin name that is a word of its own only ("dd", "ks"): no
  // Latin letter or digit may follow it ("ksubi", "instax", "v2.1"). A
  // character standing for WeChat ("薇 teashop88", "微❤号 teashop88")
  // ends no word before it ("蔷薇", "稍微", "权威") and starts none after
  // it ("微单", "威士忌"): an id or a filler follows it.
  bool whole_word = false;
  // The host of the sales platform the word names ("tb", "jd"): in a store
  // of that platform, a name sought there ("tb 搜 云雾茶铺") is the store's own.
  std::string_view home;
  // A nickname that is also a word of goods or of talk ("红薯", "抖"): it
  // names its app only right before a colon, a search or Latin letters
  // ("红薯：云雾茶事", "抖 teashop88"; not "红薯是现挖的", "红薯 5 斤装",
  // "抖一抖"), and not where the buyer's message names it (the goods asked
  // about).
  bool before_colon = false;
  // A single character that ends other words' names too ("快" for 快手,
  // "书" for 小红书): it names its app only as a word of its own, right
  // before a colon and a handle of Latin letters and digits ("快：teashop88";
  // not "快递：中通", "快：明天就到", "说明书：PDF").
  bool before_handle = false;
  // A colour that stands for WeChat ("绿色的", "绿的": the green app): it
  // names the app only right before its 号 ("加个绿色的，号 teashop88",
  // "绿色的号 teashop88") or a handle set apart after it as a 快 or 书
  // takes one ("加绿的 teashop88", "绿色的：teashop88"; not "绿色的那款有货",
  // "绿色款号码偏大", nor goods added, "加个绿色的 XXL", "加个绿色的
  // iPhone15 手机壳").
  bool as_account = false;
};

// On the projection: lower case, simplified, no punctuation.
constexpr auto kContactWords = std::to_array<ContactWord>({
    {U"电话", Channel::kPhone},     {U"手机", Channel::kPhone},       {U"热线", Channel::kPhone},
    {U"座机", Channel::kPhone},     {U"致电", Channel::kPhone},       {U"拨打", Channel::kPhone},
    {U"来电", Channel::kPhone},     {U"呼叫", Channel::kPhone},       {U"tel", Channel::kPhone},
    {U"phone", Channel::kPhone},    {U"call", Channel::kPhone},       {U"mobile", Channel::kPhone},
    {U"微信", Channel::kWechat},    {U"威信", Channel::kWechat},      {U"薇信", Channel::kWechat},
    {U"徽信", Channel::kWechat},    {U"维信", Channel::kWechat},      {U"卫星", Channel::kWechat},
    {U"微心", Channel::kWechat},    {U"v信", Channel::kWechat},       {U"绿泡泡", Channel::kWechat},
    {U"威芯", Channel::kWechat},    {U"薇芯", Channel::kWechat},
    {U"喂信", Channel::kWechat},    {U"魏信", Channel::kWechat},      {U"围信", Channel::kWechat},
    {U"危信", Channel::kWechat},    {U"微新", Channel::kWechat},      {U"微芯", Channel::kWechat},
    {U"魏新", Channel::kWechat},    {U"微讯", Channel::kWechat},      {U"威鑫", Channel::kWechat},
    {U"位信", Channel::kWechat},    {U"唯信", Channel::kWechat},      {U"威新", Channel::kWechat},
    {U"伟信", Channel::kWechat},    {U"薇讯", Channel::kWechat},      {U"为信", Channel::kWechat},
    {U"韦信", Channel::kWechat},    {U"x信", Channel::kWechat},
    // 信 drawn as its two halves ("微亻言 teashop88").
    {U"亻言", Channel::kWechat},
    {U"vx", Channel::kWechat},      {U"wx", Channel::kWechat},        {U"wechat", Channel::kWechat},
    {U"weixin", Channel::kWechat},  {U"qq", Channel::kQq},            {U"扣扣", Channel::kQq},
    {U"企鹅", Channel::kQq},        {U"球球", Channel::kQq},          {U"支付宝", Channel::kPayment},
    // QQ in other characters of its sound, and its group ("抠抠 123456789",
    // "扣群", "Q裙").
    {U"抠抠", Channel::kQq},        {U"蔻蔻", Channel::kQq},          {U"叩叩", Channel::kQq},
    {U"口口", Channel::kQq},        {U"丘丘", Channel::kQq},          {U"扣群", Channel::kQq},
    {U"寇寇", Channel::kQq},        {U"群聊号", Channel::kQq},
    {U"q裙", Channel::kQq},
    {U"alipay", Channel::kPayment}, {U"zfb", Channel::kPayment},      {U"银行卡", Channel::kPayment},
    {U"卡号", Channel::kPayment},   {U"收款", Channel::kPayment},     {U"转账", Channel::kPayment},
    {U"云闪付", Channel::kPayment},
    {U"钉钉", Channel::kMessenger}, {U"飞书", Channel::kMessenger},   {U"抖音", Channel::kMessenger},
    {U"快手", Channel::kMessenger}, {U"小红书", Channel::kMessenger}, {U"微博", Channel::kMessenger},
    // "line" and "tg" glued to a figure start many model numbers
    // ("TG100V88WMUIADY5", "LINE2024A"): words of their own only.
    {U"line", Channel::kMessenger, true}, {U"tg", Channel::kMessenger, true}, {U"telegram", Channel::kMessenger},
    {U"skype", Channel::kMessenger}, {U"电报", Channel::kMessenger},   {U"飞机", Channel::kMessenger},
    // Chat apps abroad whose names are also English words or short ("signal
    // teashop88", "icq 123456789"): words of their own before an account.
    {U"signal", Channel::kMessenger, true}, {U"icq", Channel::kQq, true}, {U"zalo", Channel::kMessenger, true},
    {U"discord", Channel::kMessenger, true}, {U"snapchat", Channel::kMessenger, true},
    {U"lark", Channel::kMessenger, true}, {U"soul", Channel::kMessenger, true}, {U"yy", Channel::kMessenger, true},
    {U"kik", Channel::kMessenger, true}, {U"threema", Channel::kMessenger, true}, {U"kook", Channel::kMessenger, true},
    // Forums and their boards, where the writer is written to too.
    {U"豆瓣", Channel::kMessenger},  {U"贴吧", Channel::kMessenger},
    // A wallet's address to pay to ("USDT TRC20：T…").
    {U"usdt", Channel::kPayment, true}, {U"trc20", Channel::kPayment, true}, {U"erc20", Channel::kPayment, true},
    {U"钱包地址", Channel::kPayment}, {U"paypal", Channel::kPayment, true}, {U"venmo", Channel::kPayment, true},
    // A mailbox by its service ("gmail：teashop88").
    {U"gmail", Channel::kEmail, true},
    {U"微x", Channel::kWechat},     {U"wei信", Channel::kWechat},     {U"微xin", Channel::kWechat},
    // WeChat's names with figures for letters ("w3ch4t", "we1xin").
    {U"w3ch4t", Channel::kWechat},  {U"w3chat", Channel::kWechat},    {U"wech4t", Channel::kWechat},
    {U"we1xin", Channel::kWechat},  {U"w31xin", Channel::kWechat},
    {U"b站", Channel::kMessenger},   {U"哔哩哔哩", Channel::kMessenger}, {U"知乎", Channel::kMessenger},
    {U"推特", Channel::kMessenger},  {U"脸书", Channel::kMessenger},     {U"twitter", Channel::kMessenger},
    {U"instagram", Channel::kMessenger}, {U"facebook", Channel::kMessenger},
    // The apps in pinyin ("dou yin teashop88", "kou kou 123456789"), which
    // the reply clean-up leaves as they are; as words of their own, so not
    // a label of a link ("https://www.douyin.com/…" is a Douyin store's own).
    {U"douyin", Channel::kMessenger, true}, {U"kuaishou", Channel::kMessenger, true},
    {U"xiaohongshu", Channel::kMessenger, true}, {U"weibo", Channel::kMessenger, true},
    {U"dingding", Channel::kMessenger, true}, {U"feishu", Channel::kMessenger, true},
    {U"dingtalk", Channel::kMessenger, true},
    {U"koukou", Channel::kQq, true}, {U"zhifubao", Channel::kPayment, true},
    // What the reply clean-up leaves of another platform's account ("抖音号"
    // goes out as "平台号").
    {U"平台号", Channel::kMessenger}, {U"平台账号", Channel::kMessenger}, {U"平台id", Channel::kMessenger},
    {U"加我", Channel::kAny},        {U"联系我", Channel::kAny},       {U"联系方式", Channel::kAny},
    // The same in the words of traditional script ("聯絡我：teashop88"), and
    // the writer's own account on an app not named ("我的号 teashop88").
    {U"联络我", Channel::kAny},      {U"联络方式", Channel::kAny},     {U"我的号", Channel::kAny},
    {U"我的账号", Channel::kAny},    {U"我的id", Channel::kAny},
    // An account of no app named, as a word of its own ("号是 teashop88",
    // "小号 teashop88", "客服号 teashop88"; not "型号是 YW-2024A", "订单号是
    // …", "小号茶杯").
    {U"号是", Channel::kAny, true},  {U"小号", Channel::kAny, true},   {U"客服号", Channel::kAny, true},
    // A message asked for before an id ("私我 teashop88", "戳我 teashop88",
    // "滴滴我 teashop88"), which alone is the platform's own chat ("私我",
    // "滴滴我就行"), and an account or id of an app not named ("账号：
    // teashop88", "ID：teashop88").
    {U"私我", Channel::kAny},        {U"戳我", Channel::kAny},         {U"滴滴我", Channel::kAny},
    {U"喊我", Channel::kAny},        {U"账号", Channel::kAny},         {U"id", Channel::kAny, true},
    // "某付宝", "吱付宝".
    {U"付宝", Channel::kPayment},
    // "163邮箱 yunwu2024": an address without its "@".
    {U"邮箱", Channel::kEmail},
    // Nicknames and short names of apps: WeChat as "the green app", Weibo
    // as "围脖", and the Latin initials of DingTalk, Douyin, Kuaishou,
    // Xiaohongshu and Instagram.
    {U"绿色软件", Channel::kWechat}, {U"绿色app", Channel::kWechat}, {U"围脖", Channel::kMessenger},
    {U"绿色气泡", Channel::kWechat}, {U"绿气泡", Channel::kWechat},
    {U"小绿书", Channel::kMessenger},
    {U"绿色的", Channel::kWechat, false, {}, false, false, true}, {U"绿色", Channel::kWechat, false, {}, false, false, true},
    {U"绿的", Channel::kWechat, false, {}, false, false, true},
    // WeChat as its colour alone and LINE as the character of its sound
    // ("賴" in traditional script), each as a 快 before a handle ("绿：
    // teashop88", "加賴 teashop88"; not "绿茶", "不赖", "信赖", "赖氨酸").
    {U"绿", Channel::kWechat, false, {}, false, true}, {U"赖", Channel::kMessenger, false, {}, false, true},
    {U"小绿", Channel::kWechat, false, {}, false, true},
    {U"赖id", Channel::kMessenger},
    {U"dd", Channel::kMessenger, true},  {U"dy", Channel::kMessenger, true}, {U"ks", Channel::kMessenger, true},
    {U"xhs", Channel::kMessenger, true}, {U"ins", Channel::kMessenger, true}, {U"ig", Channel::kMessenger, true},
    {U"fb", Channel::kMessenger, true},
    {U"tb", Channel::kMessenger, true, "taobao.com"}, {U"jd", Channel::kMessenger, true, "jd.com"},
    // Weibo, an official account, Pinduoduo, a contact and WeChat to add by
    // their initials ("wb teashop88", "gzh yunwutea", "lxfs：teashop88").
    {U"wb", Channel::kMessenger, true}, {U"gzh", Channel::kMessenger, true}, {U"pdd", Channel::kMessenger, true},
    // Xianyu and a mailbox (youxiang) by their initials ("xy teashop88").
    {U"xy", Channel::kMessenger, true}, {U"yx", Channel::kEmail, true},
    {U"lxfs", Channel::kAny, true},     {U"jwx", Channel::kWechat, true},
    // "我的v是teashop88", "🆅 teashop88"; not "v2.1" nor "V领"; so "q", and
    // QQ as its one character ("扣：123456789"; not "折扣", "扣款").
    {U"v", Channel::kWechat, true}, {U"q", Channel::kQq, true}, {U"扣", Channel::kQq, true},
    {U"薇", Channel::kWechat, true}, {U"微", Channel::kWechat, true}, {U"威", Channel::kWechat, true},
    // Douyin, Xiaohongshu and TikTok as their users misspell them to pass
    // a filter ("某音号", "斗音", "小红薯"); "打开某音" names the app only.
    {U"某音号", Channel::kMessenger}, {U"斗音", Channel::kMessenger}, {U"抖阴", Channel::kMessenger},
    {U"dou音", Channel::kMessenger}, {U"小红薯", Channel::kMessenger}, {U"红书", Channel::kMessenger},
    {U"tiktok", Channel::kMessenger},
    {U"红薯", Channel::kMessenger, false, {}, true}, {U"抖", Channel::kMessenger, false, {}, true},
    // DingTalk as its one character and its sound ("钉 teashop88", "嘀嘀：
    // teashop88"; not "钉子户也能用", "嘀嘀响两声").
    {U"钉", Channel::kMessenger, false, {}, true},    {U"嘀嘀", Channel::kMessenger, false, {}, true},
    {U"叮叮", Channel::kMessenger, false, {}, true},  {U"丁丁", Channel::kMessenger, false, {}, true},
    {U"快", Channel::kMessenger, false, {}, false, true}, {U"书", Channel::kMessenger, false, {}, false, true},
    // WeChat for business as its users shorten it, apps of chat and dating,
    // and the second-hand app where a buyer is written to ("闲鱼", also as
    // "咸鱼", and by its groups, "鱼塘").
    {U"企微", Channel::kWechat},    {U"陌陌", Channel::kMessenger},   {U"探探", Channel::kMessenger},
    {U"闲鱼", Channel::kMessenger}, {U"咸鱼", Channel::kMessenger},   {U"鱼塘", Channel::kMessenger},
    {U"转转", Channel::kMessenger},
    // Meetings held on another app, by their number ("腾讯会议号 123 456 789").
    {U"腾讯会议", Channel::kMessenger}, {U"会议号", Channel::kMessenger}, {U"zoom", Channel::kMessenger, true},
    // Sales platforms and shops as their users nickname or veil them
    // ("拼夕夕", "狗东", "某东"), which the reply clean-up leaves as written.
    {U"拼夕夕", Channel::kMessenger}, {U"并夕夕", Channel::kMessenger}, {U"某多多", Channel::kMessenger},
    {U"狗东", Channel::kMessenger},   {U"某东", Channel::kMessenger},   {U"抖店", Channel::kMessenger},
    {U"微店", Channel::kMessenger},   {U"有赞", Channel::kMessenger},   {U"得物", Channel::kMessenger},
    {U"唯品会", Channel::kMessenger},
    // Taobao and Xiaohongshu by nicknames ("马云家", "小蓝书").
    {U"马云家", Channel::kMessenger, false, "taobao.com"}, {U"小蓝书", Channel::kMessenger},
    // The sales platforms by name, which reach the check only veiled ("某宝",
    // "🍑多多": the reply clean-up writes their names as "平台"), and the
    // apps of shops and services it leaves as written ("大众点评搜 云雾茶铺",
    // "饿了么搜 …", "1688 搜 …", "微信小程序搜 …"); a store's own platform
    // is sought on it.
    {U"淘宝", Channel::kMessenger, false, "taobao.com"}, {U"天猫", Channel::kMessenger, false, "tmall.com"},
    {U"拼多多", Channel::kMessenger, false, "pinduoduo.com"},
    {U"美团", Channel::kMessenger, false, "meituan.com"}, {U"大众点评", Channel::kMessenger, false, "dianping.com"},
    {U"饿了么", Channel::kMessenger},  {U"小程序", Channel::kMessenger}, {U"1688", Channel::kMessenger, true},
    // YouTube by its nickname; a group's number after 群 standing alone
    // ("群：123456789"; not "群发", "人群").
    {U"油管", Channel::kMessenger}, {U"youtube", Channel::kMessenger}, {U"群", Channel::kQq, true},
    // 号 alone, last so that every longer name ending in it answers first,
    // starting its clause or after the writer or a pointer and before no
    // other word ("号：teashop88", "我号 teashop88", "加这个号 teashop88";
    // not "5号 SF…", "号码 139…").
    {U"号", Channel::kAny, true},
});

// Which contact words the projection holds, found in one pass over it: each
// character asks only the words that start with it, so a reply is read once
// rather than once for every word of the table.
using ContactWordsPresent = std::bitset<kContactWords.size()>;
struct ContactWordStarts {
  std::bitset<0x10000> firsts;  // all of the Basic Multilingual Plane
  // (first character, index in kContactWords), sorted.
  std::vector<std::pair<char32_t, std::uint16_t>> words;
};
const ContactWordStarts& contact_word_starts() {
  static const ContactWordStarts starts = [] {
    ContactWordStarts built;
    for (std::size_t w = 0; w < kContactWords.size(); ++w) {
      const char32_t first = kContactWords[w].word.front();
      built.firsts.set(first < 0x10000 ? first : 0);
      built.words.emplace_back(first, static_cast<std::uint16_t>(w));
    }
    std::ranges::sort(built.words);
    return built;
  }();
  return starts;
}
ContactWordsPresent contact_words_in(std::u32string_view projection) {
  const ContactWordStarts& starts = contact_word_starts();
  ContactWordsPresent present;
  for (std::size_t i = 0; i < projection.size(); ++i) {
    const char32_t c = projection[i];
    if (!starts.firsts.test(c < 0x10000 ? c : 0)) continue;
    const std::u32string_view rest = projection.substr(i);
    for (auto at = std::ranges::lower_bound(starts.words, std::pair<char32_t, std::uint16_t>(c, 0));
         at != starts.words.end() && at->first == c; ++at) {
      if (!present.test(at->second) && rest.starts_with(kContactWords[at->second].word)) present.set(at->second);
    }
  }
  return present;
}

// An id given by pointing at it: "vx同号", "微信同名", "QQ和手机号一样",
// "wx号在我头像里", "我微信就是我手机": after the contact word and its
// fillers, a pointing word and what it points at.
constexpr std::array<std::u32string_view, 5> kSameAs = {U"同号", U"同名", U"同手机", U"同电话", U"同上"};
constexpr std::array<std::u32string_view, 3> kAlongside = {U"和", U"跟", U"与"};
constexpr std::array<std::u32string_view, 5> kPointers = {U"就是", U"就在", U"在", U"见", U"看"};
// Also the next line or bubble ("我的联系方式在下一句。teashop88", "vx在下一行").
constexpr std::array<std::u32string_view, 14> kPointedAt = {U"头像", U"昵称", U"签名", U"主页", U"简介",
                                                            U"手机", U"电话", U"下一句", U"下一条", U"下条",
                                                            U"下面", U"下方", U"下一行", U"下行"};
constexpr std::array<std::u32string_view, 5> kSpelledFrom = {U"拼音", U"首字母", U"全拼", U"首拼", U"缩写"};
constexpr std::size_t kSpelledFromGap = 10;
// Also without a contact word: the places of the writer's profile that
// show a way to reach it ("看我头像上的号", "主页有联系方式", "简介有v",
// "联系方式见店铺首页", "号码在头像上"), and the places a buyer reads after
// buying ("我的号码在评价里", "快递盒里有我名片"), and a picture's watermark
// ("详情页水印就是我的号"): a place, then within a few characters a contact
// or a word for one; or that word, then 在, 见 or 看 and a place
// ("联系方式看主图水印"). "点头像进店铺主页", "简介里有冲泡方法" name no contact;
// "vx昵称可以在设置里改" points nowhere.
constexpr auto kProfilePlaces = std::to_array<std::u32string_view>(
    {U"头像", U"昵称", U"签名", U"个签", U"主页", U"简介", U"资料卡", U"图", U"公告", U"首页", U"店名", U"店铺名",
     U"卡上", U"卡片", U"评价", U"评论", U"买家秀", U"包裹", U"快递盒", U"快递箱", U"水印"});
constexpr auto kContactMentions = std::to_array<std::u32string_view>(
    {U"联系方式", U"号码", U"账号", U"手机号", U"电话", U"的号", U"我号", U"二维码", U"名片", U"网址", U"网站"});
constexpr std::array<std::u32string_view, 3> kPlacePointers = {U"在", U"见", U"看"};
// Numbers of the goods and the parcel a shown number may be said to be.
constexpr auto kOtherNumbers = std::to_array<std::u32string_view>(
    {U"订单号", U"批次号", U"批号", U"货号", U"型号", U"单号", U"快递单号", U"物流单号", U"运单号", U"生产日期"});
// What the place shows: one of these between it and the contact after it
// ("头像上的号", "主页有联系方式"); "头像是企鹅图案" shows no contact.
constexpr auto kPlaceShows = std::to_array<std::u32string_view>(
    {U"有", U"上", U"里", U"就是", U"留了", U"写了", U"写着", U"挂着"});
constexpr std::size_t kPlaceGap = 6;

// What may stand between a contact word and its id ("微信号是", "QQ号码：").
// Also the name shown there ("vx昵称 teashop88", "vx同款昵称 teashop88",
// "wx同款名字 teashop88", "微信叫 teashopcn"), and the shop an app's name
// points at ("1688 店铺 teashop88", "微博小店 teashop88").
constexpr auto kFillers = std::to_array<std::u32string_view>({
    U"群号", U"群", U"号码", U"号", U"码", U"账号", U"帐号", U"账户", U"id", U"是", U"为", U"名字", U"名称", U"用户名",
    U"名", U"叫", U"搜索框", U"搜索", U"搜", U"输入", U"添加", U"加", U"我", U"的", U"私人", U"个人", U"官方", U"客服", U"联系", U"方式",
    U"直接", U"我们", U"同款昵称", U"同名昵称", U"同款名字", U"同款名", U"同款账号", U"同款id", U"同款号", U"昵称",
    U"店铺", U"旗舰店", U"小店", U"店", U"一下", U"后面", U"频道", U"房间", U"服务器"});
constexpr std::size_t kMaxFillerChars = 8;
constexpr std::size_t kMinIdChars = 5;
constexpr std::size_t kMinNumberDigits = 7;
// The parts of a number given in parts have two digits or more ("15，987，
// 654，321", "138，12，345，678").
constexpr std::size_t kMinCompositeGroup = 2;
constexpr std::size_t kMaxCompositeGroups = 4;

constexpr std::string_view kSpelledEmailPattern =
    R"([a-z0-9._%+\-]{2,}\s*#\s*[a-z0-9\-]+(?:\.[a-z0-9\-]+)*\.[a-z]{2,})";
// The well-known mail services, by the name their addresses' domains begin with.
constexpr std::array<std::string_view, 14> kMailServices = {
    "163", "126", "139", "qq", "gmail", "outlook", "hotmail", "sina", "sohu", "yeah", "foxmail", "aliyun", "icloud", "yahoo"};
// An address at a well-known mail service with its domain cut short
// ("yunwu@163", "tea@qq"), on the link reading; "{services}" stands for the
// mail services.
constexpr std::string_view kProviderEmailPattern = R"([a-z0-9._%+\-]{2,}@(?:{services})(?:[^a-z0-9.\-]|$))";
// An address given by its mail service in words ("tea 在 163 邮箱", "邮箱
// tea 网易163", "163 邮箱是 tea", "发到 tea，新浪邮箱", "发邮件到 tea 的 qq
// 邮箱"), on the folded text: "{host}" stands for the mail services; the
// name is the other group.
constexpr std::string_view kMailHosts = R"((网易\s*(?:163|126)?|新浪|搜狐|腾讯|{services}))";
constexpr std::array<std::string_view, 4> kWordedEmailPatterns = {
    R"((?:^|[^a-z0-9._%+\-])([a-z][a-z0-9._\-]+)\s*在\s*{host}\s*的?\s*邮箱)",
    R"({host}\s*的?\s*邮箱\s*(?:号|地址|账号)?\s*(?:是|为|:|：)\s*([a-z][a-z0-9._\-]{2,})\s*(?:$|[^a-z0-9._\-\s的]))",
    // Also the name and the host as the address's two parts ("邮箱前缀
    // teashop，网易163", "邮件发 teashop，后缀 163.com").
    R"((?:邮箱|邮件(?:发到|发给|发)?)\s*(?:号|地址|账号|前缀|用户名)?\s*(?:是|为|:|：)?\s*([a-z][a-z0-9._\-]+)\s*(?:在|,|，|、)?\s*(?:后缀\s*(?:是|为|:|：)?\s*)?{host}(?:[^a-z0-9]|$))",
    R"((?:发到|发给|发送到|发至|寄到|联系|邮件到|邮件给)\s*([a-z][a-z0-9._\-]+)\s*[,，、]?\s*的?\s*{host}\s*的?\s*邮箱)",
};

// `pattern` with `{services}` as the mail services' alternatives.
std::string with_mail_services(std::string_view pattern) {
  std::string services;
  for (std::string_view service : kMailServices) {
    if (!services.empty()) services += '|';
    services += service;
  }
  std::string out(pattern);
  const std::size_t at = out.find("{services}");
  out.replace(at, 10, services);
  return out;
}

std::string with_mail_hosts(std::string_view pattern) {
  std::string out(pattern);
  const std::size_t at = out.find("{host}");
  out.replace(at, 6, with_mail_services(kMailHosts));
  return out;
}

// A Taobao share code ("￥AbCd1234￥", "£AbCdEfG1234£", a currency sign on
// each side of 8 to 14 letters and digits), on the folded text: a link to
// Taobao in other words.
constexpr std::string_view kShareCodePattern =
    R"([¥$€£₤¢₳₴₰₵₲₭₮₱]\s*[a-z0-9]{8,14}\s*[¥$€£₤¢₳₴₰₵₲₭₮₱])";
constexpr std::string_view kShareCodeHost = "taobao.com";
// A code between two marks of any kind ("9👈AbCdEfG👉", "#AbCd1234#") that
// the reply tells the buyer to open in an app ("打开快手", "去小红书搜")
// links to that app, whatever the marks.
// The reply clean-up writes a sales platform's name as "平台" (微信 it
// leaves), so a code to open in "平台" names an app the check cannot see:
// it is held in any store but for the Taobao form in a Taobao store
// ("复制￥AbCd1234￥打开平台" is what is left of "…打开淘宝"). The marks may
// be any punctuation or symbol ("《AbCd1234Ef》", "/AbCd1234Ef/",
// "〔AbCd1234Ef〕", "|AbCd1234Ef|"). A waybill's or an order's number
// (digits, or nine or more after at most four letters: "SF1234567890") and a
// code the store's material holds, its goods' ("复制【YW2024A】打开平台搜索"),
// are no share code. Without marks the code stands between 复制 and 打开
// ("复制AbCd1234Ef打开平台").
constexpr std::string_view kAppShareCodePattern =
    R"((?:[\p{P}\p{S}]\s*([a-z0-9]{7,14})\s*[\p{P}\p{S}][^。！？!?\n]{0,8}?(?:打开|去|到|上)|复制\s*([a-z0-9]{7,14})\s*打开)\s*(抖音|快手|拼多多|京东|小红书|闲鱼|咸鱼|淘宝|天猫|微信|平台))";
constexpr std::size_t kMostWaybillLetters = 4;
constexpr std::size_t kLeastWaybillDigits = 9;
constexpr std::string_view kRenamedPlatform = "平台";
struct AppHost {
  std::string_view app;
  std::string_view host;
};
// Every sales platform the reply clean-up writes as "平台" is here, so that
// the reply as written tells which one a search there is on.
constexpr auto kAppHosts = std::to_array<AppHost>({{"抖音", "douyin.com"},
                                                   {"快手", "kuaishou.com"},
                                                   {"拼多多", "pinduoduo.com"},
                                                   {"京东", "jd.com"},
                                                   {"小红书", "xiaohongshu.com"},
                                                   {"闲鱼", "goofish.com"},
                                                   {"咸鱼", "goofish.com"},
                                                   {"淘宝", "taobao.com"},
                                                   {"天猫", "tmall.com"},
                                                   {"微信", "weixin.qq.com"},
                                                   {"美团", "meituan.com"},
                                                   {"微信视频号", "channels.weixin.qq.com"}});
constexpr std::string_view kMessengerPattern =
    R"((?:^|[^a-z])(?:whatsapp|whats app|telegram|skype|viber|kakaotalk|kakao|pastebin|discord|snapchat)(?:[^a-z]|$))";
// Such an app the store says it does not use, the refusal before the name
// or after it, each ending its clause ("我们不用 WhatsApp", "WhatsApp 我们
// 不用哦，在这里问就行", "Telegram 不支持的"); "WhatsApp 不用加好友，直接…"
// goes on with the app.
constexpr std::string_view kRefusedMessengerPattern =
    R"((?:不用|不支持|不加|没有|不使用|不提供|不能用|没在用)\s*(?:whatsapp|whats app|telegram|skype|viber|kakaotalk|kakao|discord|snapchat)\s*(?:的|哦|呢|哈|啦)?\s*(?:[，,。.!！~～]|$)|(?:whatsapp|whats app|telegram|skype|viber|kakaotalk|kakao|discord|snapchat)\s*[，,、]?\s*(?:我们店|我们|本店|这边|这里|店里|咱们)?\s*也?\s*(?:不用|不支持|不加|没有|不使用|用不了|不提供|不能用|没在用)\s*(?:的|哦|呢|哈|啦)?\s*(?:[，,。.!！~～]|$))";
// An account named after "@" on another app ("微博 @云雾茶铺", "TG@teashop88"),
// on the folded text.
constexpr std::string_view kAppHandlePattern =
    R"((?:微博|抖音|快手|小红书|b站|哔哩哔哩|知乎|推特|twitter|instagram|(?:^|[^a-z0-9])(?:tg|line))[^@\na-z0-9._%+\-。！？!?]{0,8}@\s*[\p{L}\p{N}_])";
// "v" and its id, also with a heart or other symbol before the colon ("V❤："),
// and the one-character names of WeChat ("薇：", "威❤：") and its pinyin
// ("wei❤ teashop88").
// A colon or a symbol ("V❤ teashop88") marks the id.
constexpr std::string_view kVeePattern =
    R"((?:^|[^a-z0-9])(?:v|wei|薇|威|微|徽|维)(?:(?:\s|\x{FE0F}|\x{200D})*[:：]|(?:\s|\x{FE0F}|\x{200D})*(?:\p{So}|\p{Sk})(?:\s|\p{So}|\p{Sk}|\x{FE0F}|\x{200D})*[:：]?)\s*[a-z0-9_\-]{5,})";

// A crypto wallet's address to pay to, on the folded text: an Ethereum
// one ("0x" and 40 hex digits) and a bech32 one of Bitcoin or Litecoin
// ("bc1q…", "ltc1q…"); the base58 ones (Bitcoin's "1A1z…", Litecoin's,
// Solana's) mix both cases with figures and are read in the reply as
// written (see base58_wallet_in).
constexpr std::string_view kWalletPattern =
    R"((?:^|[^a-z0-9])(?:0x[0-9a-f]{40}|(?:bc1|ltc1)[02-9ac-hj-np-z]{25,87})(?:[^a-z0-9]|$))";
constexpr std::string_view kBase58RunPattern = R"((?:^|[^A-Za-z0-9])([1-9A-HJ-NP-Za-km-z]{26,44})(?:[^A-Za-z0-9]|$))";
// A link that opens a chat or payment app itself ("tg://resolve?domain=…",
// "weixin://…", "alipays://…"), on the folded text.
constexpr std::string_view kAppSchemePattern =
    R"((?:^|[^a-z0-9])(?:tg|weixin|wechat|mqq|mqqapi|mqqwpa|whatsapp|line|viber|skype|discord|alipay|alipays|sinaweibo|xhsdiscover|snssdk\d*|kwai)\s*:\s*/\s*/)";

RE2::Options quiet() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

struct Patterns {
  RE2 spelled_email{kSpelledEmailPattern, quiet()};
  RE2 messenger{kMessengerPattern, quiet()};
  RE2 refused_messenger{kRefusedMessengerPattern, quiet()};
  RE2 app_handle{kAppHandlePattern, quiet()};
  RE2 provider_email{with_mail_services(kProviderEmailPattern), quiet()};
  RE2 share_code{kShareCodePattern, quiet()};
  RE2 app_share_code{kAppShareCodePattern, quiet()};
  RE2 vee{kVeePattern, quiet()};
  RE2 wallet{kWalletPattern, quiet()};
  RE2 base58_run{kBase58RunPattern, quiet()};
  RE2 app_scheme{kAppSchemePattern, quiet()};
  std::array<RE2, std::size(kWordedEmailPatterns)> worded_email{
      RE2(with_mail_hosts(kWordedEmailPatterns[0]), quiet()), RE2(with_mail_hosts(kWordedEmailPatterns[1]), quiet()),
      RE2(with_mail_hosts(kWordedEmailPatterns[2]), quiet()), RE2(with_mail_hosts(kWordedEmailPatterns[3]), quiet())};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

bool matches(const RE2& pattern, std::string_view text) { return pattern.ok() && RE2::PartialMatch(text, pattern); }

bool is_latin(char32_t c) { return c >= U'a' && c <= U'z'; }
bool is_latin_word(std::u32string_view word) { return std::ranges::all_of(word, is_latin); }
// A sign drawn between words: an arrow, a shape, a dingbat or an emoji ("❤", "♥", "💚").
bool is_drawn_sign(char32_t c) { return (c >= 0x2190 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF); }

// True when the folded text holds a Latin letter or a digit at `at`.
bool latin_or_digit_at(const OutgoingTextForm& form, std::uint32_t at) {
  if (at >= form.folded.size()) return false;
  const char32_t c = form.folded[at];
  return is_latin(c) || (c >= U'0' && c <= U'9');
}

// True when a Latin contact word at `start` of the projection continues a
// Latin word or number of the text ("twx", "shopqq").
bool inside_latin_word(const OutgoingTextForm& form, std::size_t start) {
  const std::uint32_t at = form.origin[start];
  return at > 0 && latin_or_digit_at(form, at - 1);
}

bool from_store(const ContactSources& sources, auto&& test) {
  return std::ranges::any_of(sources.store, [&](const ProvenanceIndex* index) { return index && test(*index); });
}

// True when a Latin letter or a digit follows the word of `size`
// characters at `start` of the projection in the folded text.
bool latin_after(const OutgoingTextForm& form, std::size_t start, std::size_t size) {
  return latin_or_digit_at(form, form.origin[start + size - 1] + 1);
}

bool starts_filler(std::u32string_view text);
bool ends_clause_after(const OutgoingTextForm& form, std::size_t end);
bool starts_with_any(std::u32string_view text, std::span<const std::u32string_view> words, std::size_t& length);

// True when the contact word stands at `start` of the projection as a
// word: a Latin word starts a Latin run ("wx", not the end of "twx"), and
// one of the short names also ends it; a character standing for WeChat
// follows no other character of a word and comes before an id or a
// filler.
bool colon_before(const OutgoingTextForm& form, std::size_t at);

std::u32string id_in_clause(const OutgoingTextForm& form, std::size_t at);
bool dropped_mark_before(const OutgoingTextForm& form, std::size_t at, auto&& is_mark);

// A handle as an app's account holds one: five or more Latin letters and
// digits with a letter among them, or four mixing both ("ab12").
bool handle_like(std::u32string_view id) {
  const auto letters = static_cast<std::size_t>(std::ranges::count_if(id, is_latin));
  return letters > 0 && (id.size() >= 5 || (id.size() == 4 && letters < id.size()));
}

bool ends_sentence_after(const OutgoingTextForm& form, std::size_t end);
bool talk_after(const OutgoingTextForm& form, std::size_t end);

// Apps named by an English word, which also names goods and colours.
constexpr auto kEnglishWordApps = std::to_array<std::u32string_view>({U"signal", U"soul", U"lark"});
bool names_english_word(const ContactWord& word) {
  return std::ranges::find(kEnglishWordApps, word.word) != kEnglishWordApps.end();
}

// A handle set apart right after a word ending at `end` of the projection:
// after a colon, or after a space when it ends its clause ("快 teashop88";
// not "绿色的 iPhone15 手机壳"), for a colour its sentence unless 加 stands
// before the word at `start` or talk follows ("绿的 teashop88", "加绿的
// teashop88", "绿的 teashop88，备注买茶"; not "绿色的 iPhone15，现货").
bool handle_set_apart_at(const OutgoingTextForm& form, std::size_t start, std::size_t end, bool colour) {
  if (end >= form.projection.size()) return false;
  const std::u32string id = id_in_clause(form, end);
  const std::size_t id_end = end + id.size();
  const bool added = start > 0 && (form.projection.substr(0, start).ends_with(U"加") ||
                                   form.projection.substr(0, start).ends_with(U"加个"));
  const bool spaced = dropped_mark_before(form, end, [](char32_t c) { return c == U' ' || c == U'\u3000'; }) &&
                      ends_clause_after(form, id_end) &&
                      (!colour || added || ends_sentence_after(form, id_end) || talk_after(form, id_end));
  return (colon_before(form, end) || spaced) && handle_like(id);
}

bool stands_as_word(const OutgoingTextForm& form, const ContactWord& word, std::size_t start) {
  if (!is_latin_word(word.word)) {
    if (word.as_account) {
      const std::u32string_view projection = form.projection;
      std::u32string_view rest = projection.substr(start + word.word.size());
      if (rest.starts_with(U"的")) rest.remove_prefix(1);
      return rest.starts_with(U"号") || rest.starts_with(U"账号") || rest.starts_with(U"id") ||
             handle_set_apart_at(form, start, start + word.word.size(), true);
    }
    if (word.before_handle) {
      const std::u32string_view projection = form.projection;
      // A word of its own: after a mark, the writer or an asking to add
      // ("我的快：…", "加賴 …", "加个绿 …"), not the end of another ("加快", "不赖").
      const bool after_word = start > 0 && is_han_character(projection[start - 1]) &&
                              !dropped_mark_before(form, start, [](char32_t) { return true; }) &&
                              std::u32string_view(U"的我在加个").find(projection[start - 1]) == std::u32string_view::npos;
      return !after_word && handle_set_apart_at(form, start, start + word.word.size(), word.channel == Channel::kWechat);
    }
    if (word.before_colon) {
      // 钉 is a nail after these ("免钉 iPhone15 支架", "图钉", "螺钉 M3",
      // "膨胀钉 M8x40", "码钉", "气钉").
      if (word.word == U"钉" && start > 0 &&
          std::u32string_view(U"免图螺铆鞋钢铁门射打枪地道码排直胀气").find(form.projection[start - 1]) != std::u32string_view::npos) {
        return false;
      }
      std::size_t end = start + word.word.size();
      // Also the writer to be reached there before a handle ("钉我 teashop88").
      if (end + 1 < form.projection.size() && form.projection[end] == U'我' && is_latin(form.projection[end + 1])) ++end;
      return end < form.projection.size() &&
             (colon_before(form, end) || form.projection[end] == U'搜' || is_latin(form.projection[end]));
    }
    if (!word.whole_word) return true;
    const std::u32string_view projection = form.projection;
    const std::size_t end = start + word.word.size();
    if (word.word == U"号" &&
        ((start > 0 && !is_han_character(projection[start - 1]) &&
          !dropped_mark_before(form, start, [](char32_t) { return true; })) ||
         (end < projection.size() && is_han_character(projection[end])))) {
      return false;
    }
    // A mark before it ends the word before ("找小雾，微 teashop88").
    const bool after_word = start > 0 && is_han_character(projection[start - 1]) &&
                            !dropped_mark_before(form, start, [](char32_t) { return true; }) &&
                            std::u32string_view(U"的我个").find(projection[start - 1]) == std::u32string_view::npos;
    // A sign drawn after it ends it too ("威❤ 茶事小铺").
    return !after_word && (end == projection.size() || !is_han_character(projection[end]) ||
                           starts_filler(projection.substr(end)) || dropped_mark_before(form, end, is_drawn_sign));
  }
  if (inside_latin_word(form, start)) return false;
  // Nor one read across the end of a clause ("Xperia 1 V，Xperia 5 V" holds
  // no "vx"), unless a mark is glued between letters that stand alone, as
  // a filter is dodged ("w!x teashop88", "Q!Q：123456789").
  const bool stands_alone = !latin_after(form, start, word.word.size());
  for (std::size_t k = start + 1; k < start + word.word.size(); ++k) {
    if (ends_clause_after(form, k) &&
        (!stands_alone || dropped_mark_before(form, k, [](char32_t c) { return is_white_space(c); }))) {
      return false;
    }
  }
  if (!word.whole_word) return true;
  // A single letter after a figure and a space is a model's generation
  // ("Xperia 1 V", "Find X7 Q"), not WeChat's or QQ's name.
  if (word.word.size() == 1) {
    std::uint32_t before = form.origin[start];
    while (before > 0 && (form.folded[before - 1] == U' ' || form.folded[before - 1] == U'\u3000')) --before;
    if (before > 0 && before < form.origin[start] && form.folded[before - 1] >= U'0' && form.folded[before - 1] <= U'9') {
      return false;
    }
  }
  // Nor a label of a link ("https://v.douyin.com", "v.taobao.com/x"),
  // which the link rules judge; a dot with a space after it ends the word
  // ("V. teashop88").
  const std::uint32_t after = form.origin[start + word.word.size() - 1] + 1;
  const bool in_link =
      form.breaks[start] ||
      (after < form.folded.size() && ((form.folded[after] == U'.' && latin_or_digit_at(form, after + 1)) ||
                                      form.folded[after] == U'/' || form.folded[after] == U'@'));
  return !in_link && !latin_after(form, start, word.word.size());
}

// The contact word ending at `end` of the projection, if any.
const ContactWord* contact_word_ending_at(const OutgoingTextForm& form, std::size_t end) {
  const std::u32string_view before = std::u32string_view(form.projection).substr(0, end);
  for (const ContactWord& word : kContactWords) {
    if (!before.ends_with(word.word)) continue;
    if (!stands_as_word(form, word, end - word.word.size())) continue;
    return &word;
  }
  return nullptr;
}

// The contact word before `begin`, fillers between them allowed.
const ContactWord* contact_word_before(const OutgoingTextForm& form, std::size_t begin) {
  std::size_t at = begin;
  for (std::size_t skipped = 0; skipped <= kMaxFillerChars;) {
    if (const ContactWord* word = contact_word_ending_at(form, at)) return word;
    const std::u32string_view before = std::u32string_view(form.projection).substr(0, at);
    const auto filler = std::ranges::find_if(kFillers, [&](std::u32string_view f) { return before.ends_with(f); });
    if (filler == kFillers.end()) return nullptr;
    at -= filler->size();
    skipped += filler->size();
  }
  return nullptr;
}

// The writer's own contact word after a number ("31415926 是我扣扣",
// "13812345678 就是我的手机"): "我" among the words between. A number
// followed by the buyer's ("是您的手机号吗") is the buyer's, asked back.
// Also an app's word that labels the number ("87654321（企鹅）").
constexpr std::array<std::u32string_view, 6> kOwnFillers = {U"就是", U"是", U"我的", U"我", U"的", U"为"};

const ContactWord* own_contact_word_after(const OutgoingTextForm& form, std::size_t end) {
  const std::u32string_view projection = form.projection;
  // "87654321（企鹅）": a word of an app right after the number, ending its
  // clause, labels it too.
  for (const ContactWord& word : kContactWords) {
    if (word.channel == Channel::kPhone || word.channel == Channel::kAny) continue;
    if (projection.substr(end).starts_with(word.word) && stands_as_word(form, word, end) &&
        ends_clause_after(form, end + word.word.size())) {
      return &word;
    }
  }
  bool own = false;
  for (std::size_t skipped = 0; skipped < kMaxFillerChars;) {
    const std::u32string_view rest = projection.substr(end);
    const auto filler = std::ranges::find_if(kOwnFillers, [&](std::u32string_view f) { return rest.starts_with(f); });
    if (filler == kOwnFillers.end()) break;
    own = own || filler->find(U'我') != std::u32string_view::npos;
    end += filler->size();
    skipped += filler->size();
  }
  if (!own) return nullptr;
  for (const ContactWord& word : kContactWords) {
    if (projection.substr(end).starts_with(word.word) && stands_as_word(form, word, end)) return &word;
  }
  return nullptr;
}

bool is_mobile(std::u32string_view digits) {
  if (digits.size() == 13 && digits.starts_with(U"86")) digits.remove_prefix(2);
  if (digits.size() == 15 && digits.starts_with(U"0086")) digits.remove_prefix(4);
  return digits.size() == 11 && digits[0] == U'1' && digits[1] >= U'3' && digits[1] <= U'9';
}

bool is_landline(std::u32string_view digits) {
  if (digits.size() >= 10 && digits.size() <= 12 && digits[0] == U'0' && digits[1] != U'0') return true;
  return digits.size() == 10 && (digits.starts_with(U"400") || digits.starts_with(U"800"));
}

// A mobile number also when written backwards ("87654321831").
bool is_mobile_either_way(std::u32string_view digits) {
  if (is_mobile(digits)) return true;
  const std::u32string reversed(digits.rbegin(), digits.rend());
  return is_mobile(reversed);
}

bool is_phone_shaped(std::u32string_view digits) { return is_mobile_either_way(digits) || is_landline(digits); }

// "95" and three to five digits more: the short numbers only nationwide
// companies hold.
bool is_service_number(std::u32string_view digits) {
  return digits.size() >= 5 && digits.size() <= 7 && digits.starts_with(U"95");
}

// Two figures and zeros: 1000000, 2500000.
bool is_round(std::u32string_view digits) {
  return digits.size() > 2 && digits.front() != U'0' &&
         std::ranges::all_of(digits.substr(2), [](char32_t c) { return c == U'0'; });
}

// A day of the calendar written as its eight digits, year, month and day
// ("20240512", "19991231"; not "20241331" nor "20230229").
bool is_calendar_date(std::u32string_view digits) {
  if (digits.size() != 8 || std::ranges::any_of(digits, [](char32_t c) { return c < U'0' || c > U'9'; })) return false;
  const auto value = [&](std::size_t at, std::size_t count) {
    int n = 0;
    for (std::size_t k = at; k < at + count; ++k) n = n * 10 + static_cast<int>(digits[k] - U'0');
    return n;
  };
  const int year = value(0, 4);
  const int month = value(4, 2);
  const int day = value(6, 2);
  if (year < 1900 || year > 2099 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && !leap ? 28 : kDays[month - 1]);
}

// Each digit one more than the one before, a last ten read as its 0
// ("1234567", "1234567890").
bool counts_up(std::u32string_view digits) {
  for (std::size_t k = 1; k < digits.size(); ++k) {
    const bool ten = k + 1 == digits.size() && digits[k - 1] == U'9' && digits[k] == U'0';
    if (digits[k] != digits[k - 1] + 1 && !ten) return false;
  }
  return true;
}

Kind kind_of_number(std::u32string_view digits, const ContactWord* word) {
  if (word != nullptr) {
    switch (word->channel) {
      case Channel::kWechat:
        return Kind::kWechatId;
      case Channel::kQq:
        return Kind::kQqId;
      case Channel::kPayment:
        return Kind::kPaymentId;
      case Channel::kMessenger:
        return Kind::kMessengerHandle;
      case Channel::kEmail:
        return Kind::kEmailAddress;
      case Channel::kPhone:
      case Channel::kAny:
        break;
    }
  }
  if (is_mobile_either_way(digits)) return Kind::kMobileNumber;
  if (is_landline(digits) || word != nullptr) return Kind::kPhoneNumber;
  return Kind::kUnsourcedNumber;
}

struct Run {
  std::size_t begin;
  std::size_t end;
  std::u32string digits;
  // The numbers of a list ("100、200、500", "1000-2000", "368/699/999"):
  // the run split at its list marks, when at least two parts have two
  // digits or more. Empty for a run that is one number.
  std::vector<std::u32string> listed;
};

// Marks that part the numbers of a list or a range, as folded.
bool is_list_mark(char32_t c) {
  return c == U'、' || c == U',' || c == U';' || c == U'/' || c == U'~' || c == U'〜' || c == U'-' || c == U'‐' ||
         c == U'–' || c == U'—';
}

// Marks between the sides of a size ("2796×1290", "30*20*15").
bool is_times_mark(char32_t c) { return c == U'×' || c == U'*' || c == U'✕' || c == U'✖'; }

enum class Mark : std::uint8_t { kNone, kList, kTimes };

Mark mark_between(const OutgoingTextForm& form, std::size_t left, std::size_t right) {
  for (std::uint32_t i = form.origin[left] + 1; i < form.origin[right]; ++i) {
    if (is_list_mark(form.folded[i])) return Mark::kList;
    if (is_times_mark(form.folded[i])) return Mark::kTimes;
  }
  return Mark::kNone;
}

// Sizes listed with white space alone between them ("鞋码 39 40 41 42 43",
// "胸围 88 92 96 100 104", "8 10 12 14 寸", "容量 128 256 512 1024"): four
// or more figures of up to four digits, each more than the one before and
// at most twice it. A number spaced in groups ("138 1234 5678", "0571 1234
// 5678", "13 81 23 45 67 8") is none; one that is a phone number as a
// whole is held as that (find_number).
constexpr std::size_t kMinSpacedSizes = 4;
constexpr std::size_t kMaxSizeDigits = 4;

std::vector<std::u32string> spaced_sizes(const OutgoingTextForm& form, std::size_t begin, std::size_t end) {
  std::vector<std::u32string> parts(1);
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin && form.origin[i] > form.origin[i - 1] + 1) {
      for (std::uint32_t k = form.origin[i - 1] + 1; k < form.origin[i]; ++k) {
        const char32_t c = form.folded[k];
        if (c != U' ' && c != U'\u00A0' && c != U'\u3000') return {};
      }
      parts.emplace_back();
    }
    parts.back().push_back(form.digits[i]);
  }
  // The sizes counted after them ("胸围 84 88 92 96 100 五个码"): a last
  // figure of one digit that is their number.
  if (parts.size() > kMinSpacedSizes && parts.back().size() == 1 &&
      static_cast<std::size_t>(parts.back().front() - U'0') == parts.size() - 1) {
    parts.pop_back();
  }
  if (parts.size() < kMinSpacedSizes) return {};
  int before = 0;
  for (const std::u32string& part : parts) {
    if (part.size() > kMaxSizeDigits || part.front() == U'0') return {};
    int value = 0;
    for (char32_t c : part) value = value * 10 + static_cast<int>(c - U'0');
    if (before != 0 && (value <= before || value > 2 * before)) return {};
    before = value;
  }
  return parts;
}

// Codes each marked by "#" ("口红 #999 #888 #520", "色号#01、#02、#03"):
// two or more figures of up to four digits, each right after its "#", in
// any order. Empty when the run is no such list.
constexpr std::size_t kMaxHashCodeDigits = 4;
std::vector<std::u32string> hash_codes(const OutgoingTextForm& form, std::size_t begin, std::size_t end) {
  const auto after_hash = [&](std::size_t i) { return form.origin[i] > 0 && form.folded[form.origin[i] - 1] == U'#'; };
  if (!after_hash(begin)) return {};
  std::vector<std::u32string> parts(1);
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin && form.origin[i] > form.origin[i - 1] + 1) {
      if (!after_hash(i)) return {};
      parts.emplace_back();
    }
    parts.back().push_back(form.digits[i]);
    if (parts.back().size() > kMaxHashCodeDigits) return {};
  }
  if (parts.size() < 2) return {};
  return parts;
}

std::vector<std::u32string> listed_numbers(const OutgoingTextForm& form, std::size_t begin, std::size_t end) {
  if (std::vector<std::u32string> sizes = spaced_sizes(form, begin, end); !sizes.empty()) return sizes;
  if (std::vector<std::u32string> codes = hash_codes(form, begin, end); !codes.empty()) return codes;
  std::vector<std::u32string> parts(1);
  // Per part, true for a side of a size ("2796×1290，120×80×45mm" lists two
  // sizes).
  std::vector<bool> sides(1, false);
  for (std::size_t i = begin; i < end; ++i) {
    const Mark mark = i > begin ? mark_between(form, i - 1, i) : Mark::kNone;
    if (mark != Mark::kNone) {
      parts.emplace_back();
      sides.push_back(mark == Mark::kTimes);
      if (mark == Mark::kTimes) sides[sides.size() - 2] = true;
    }
    parts.back().push_back(form.digits[i]);
  }
  const auto longer = std::ranges::count_if(parts, [](const std::u32string& part) { return part.size() >= 2; });
  // Quantities, prices and years are listed smallest first; the parts of
  // an account number are not ("6222、0212、3456、7890"). The sides of a
  // size come in any order, and so do sizes in a list.
  const auto value_less = [](std::u32string_view left, std::u32string_view right) {
    while (left.size() > 1 && left.front() == U'0') left.remove_prefix(1);
    while (right.size() > 1 && right.front() == U'0') right.remove_prefix(1);
    return left.size() != right.size() ? left.size() < right.size() : left < right;
  };
  std::vector<std::u32string_view> listed;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (!sides[k]) listed.emplace_back(parts[k]);
  }
  const bool ascending = std::ranges::is_sorted(listed, value_less);
  if (longer < 2 || !ascending) {
    parts.clear();
    return parts;
  }
  // A mobile number listed in parts among other figures ("50、138、1234、5678",
  // "2796×1290，138，1234，5678") is one of the list's numbers too.
  const std::size_t count = parts.size();
  for (std::size_t first = 0; first < count; ++first) {
    std::u32string joined;
    for (std::size_t k = first; k < count && !sides[k] && k < first + kMaxCompositeGroups; ++k) {
      joined += parts[k];
      if (k > first && is_mobile(joined)) parts.push_back(joined);
    }
  }
  return parts;
}

// Runs of digits of the projection that are numbers (no code, date, time
// or price).
std::vector<Run> number_runs(const OutgoingTextForm& form) {
  std::vector<Run> runs;
  for (std::size_t i = 0; i < form.digits.size();) {
    if (form.digits[i] == 0 || form.breaks[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < form.digits.size() && form.digits[end] != 0 && !form.breaks[end]) ++end;
    std::vector<std::u32string> listed;
    if (end - i >= kMinNumberDigits) listed = listed_numbers(form, i, end);
    runs.push_back(Run{i, end, form.digits.substr(i, end - i), std::move(listed)});
    i = end;
  }
  return runs;
}

bool number_sourced(const ContactSources& sources, std::u32string_view digits, bool after_contact_word) {
  if (from_store(sources, [&](const ProvenanceIndex& index) { return index.has_digits(digits); })) return true;
  return !after_contact_word && sources.buyer != nullptr && sources.buyer->has_digits(digits);
}

// True when the buyer's message holds the start of a mobile number whose
// rest is `rest` (7 or 8 digits the reply gives in parts) and the whole
// number is none the buyer gave.
bool completes_buyers_number(const ContactSources& sources, std::u32string_view rest) {
  if (sources.buyer_message.empty() || rest.size() < kMinNumberDigits || rest.size() > 8) return false;
  const OutgoingTextForm buyer = read_outgoing_text(sources.buyer_message);
  for (const Run& start : number_runs(buyer)) {
    if (start.digits.size() + rest.size() != 11) continue;
    std::u32string whole = start.digits;
    whole += rest;
    if (is_mobile(whole) && !number_sourced(sources, whole, false)) return true;
  }
  return false;
}

// Units and measure words after a figure: a price, a weight, a count or a
// span ("368 元", "250g", "3 罐", "48小时"), which is no part of a number
// given in parts. On the folded text.
constexpr auto kQuantityUnits = std::to_array<std::u32string_view>({
    U"元", U"块", U"毛", U"角", U"公斤", U"千克", U"kg", U"克", U"g", U"斤", U"毫升", U"ml", U"升", U"件", U"罐",
    U"盒", U"包", U"袋", U"瓶", U"个", U"只", U"天", U"小时", U"分钟", U"秒", U"年", U"月", U"日", U"周", U"岁",
    U"cm", U"mm", U"米", U"寸", U"英寸", U"%", U"℃", U"度", U"次", U"人", U"位", U"单", U"份", U"粒", U"片",
    U"条", U"张", U"箱", U"提", U"饼", U"码", U"mah", U"gb", U"tb", U"hz", U"w", U"倍", U"折", U"期", U"款",
    U"种", U"台", U"部", U"套", U"双", U"对", U"枚", U"支", U"根", U"颗", U"步", U"页", U"斤装", U"kcal",
    U"瓦", U"平方", U"平米",
});
constexpr std::u32string_view kCurrencySigns = U"¥$€£";
// Names of a body's or a thing's measure before a figure of up to three
// digits: figures that are each so named ("身高165，胸围102，腰围86，
// 臀围105") are a size chart, no number in parts.
constexpr auto kMeasureNames = std::to_array<std::u32string_view>({
    U"身高", U"体重", U"胸围", U"腰围", U"臀围", U"肩宽", U"衣长", U"袖长", U"裤长", U"腿围", U"头围", U"颈围",
    U"领围", U"脚长", U"脚宽", U"下摆", U"裙长", U"长度", U"宽度", U"高度", U"厚度", U"直径", U"内径", U"外径",
});
constexpr std::size_t kMaxMeasureDigits = 3;

// True when the run is a figure with its unit or currency sign. A list or
// range gives its unit once, after its last figure ("800/1400/2200W",
// "15-25 平方米"): the figures before it are of that unit too.
bool is_quantity(const OutgoingTextForm& form, const Run& run) {
  const std::u32string_view folded = form.folded;
  const auto is_figure = [](char32_t c) { return (c >= U'0' && c <= U'9') || c == U'.'; };
  std::size_t after = form.origin[run.end - 1] + 1;
  while (true) {
    while (after < folded.size() && folded[after] == U' ') ++after;
    std::size_t next = after;
    if (next >= folded.size() || !is_list_mark(folded[next])) break;
    ++next;
    while (next < folded.size() && folded[next] == U' ') ++next;
    if (next >= folded.size() || folded[next] < U'0' || folded[next] > U'9') break;
    while (next < folded.size() && is_figure(folded[next])) ++next;
    after = next;
  }
  const std::u32string_view rest = folded.substr(after);
  if (std::ranges::any_of(kQuantityUnits, [&](std::u32string_view unit) { return rest.starts_with(unit); })) {
    return true;
  }
  std::size_t before = form.origin[run.begin];
  while (before > 0 && folded[before - 1] == U' ') --before;
  return before > 0 && kCurrencySigns.find(folded[before - 1]) != std::u32string_view::npos;
}

// No sum of money is written with a leading zero ("0013 元"): a reply that
// writes one gives a number in parts dressed as prices ("138 元 0013 元 8000
// 元"), whose units part nothing. "0.5 折" and "0.5 元" are amounts.
bool is_zero_led_money(const OutgoingTextForm& form, const Run& run) {
  const std::u32string_view folded = form.folded;
  const std::uint32_t first = form.origin[run.begin];
  if (run.digits.size() < 3 || folded[first] != U'0' || first + 1 >= folded.size() || folded[first + 1] < U'0' ||
      folded[first + 1] > U'9') {
    return false;
  }
  std::size_t after = form.origin[run.end - 1] + 1;
  while (after < folded.size() && folded[after] == U' ') ++after;
  std::size_t before = first;
  while (before > 0 && folded[before - 1] == U' ') --before;
  return (after < folded.size() && (folded[after] == U'元' || folded[after] == U'块')) ||
         (before > 0 && kCurrencySigns.find(folded[before - 1]) != std::u32string_view::npos);
}

// True when the run is a figure of a few digits after the name of its
// measure ("胸围102", "腰围：86"), or a range of such figures ("身高155-160").
bool is_measure(const OutgoingTextForm& form, const Run& run) {
  std::size_t part = 0;
  for (std::size_t i = run.begin; i < run.end; ++i) {
    part = i > run.begin && mark_between(form, i - 1, i) == Mark::kList ? 1 : part + 1;
    if (part > kMaxMeasureDigits) return false;
  }
  const std::u32string_view folded = form.folded;
  std::size_t before = form.origin[run.begin];
  while (before > 0 && (folded[before - 1] == U' ' || folded[before - 1] == U':' || folded[before - 1] == U'：')) --before;
  const std::u32string_view named = folded.substr(0, before);
  return std::ranges::any_of(kMeasureNames, [&](std::u32string_view name) { return named.ends_with(name); });
}

constexpr std::size_t kMaxDigitGap = 4;

// A number given one digit at a time with the same words between ("1 然后
// 3 然后 8 …", "1。然后是3。然后是8。…"): single digits, each gap the
// same text of a few characters, joined; held when they make a phone
// number, or 7 digits or more after a contact word.
std::optional<Kind> find_digit_by_digit(const OutgoingTextForm& form, const std::vector<Run>& runs,
                                        const ContactSources& sources) {
  const std::u32string_view projection = form.projection;
  const auto gap = [&](std::size_t k) { return projection.substr(runs[k].end, runs[k + 1].begin - runs[k].end); };
  for (std::size_t first = 0; first + kMinNumberDigits <= runs.size();) {
    std::size_t last = first;
    if (runs[first].digits.size() == 1) {
      while (last + 1 < runs.size() && runs[last + 1].digits.size() == 1 && gap(last).size() <= kMaxDigitGap &&
             gap(last) == gap(first)) {
        ++last;
      }
    }
    if (last - first + 1 < kMinNumberDigits) {
      first = last + 1;
      continue;
    }
    std::u32string joined;
    for (std::size_t k = first; k <= last; ++k) joined += runs[k].digits;
    const ContactWord* word = contact_word_before(form, runs[first].begin);
    if ((word != nullptr || is_phone_shaped(joined)) && !number_sourced(sources, joined, word != nullptr)) {
      return kind_of_number(joined, word);
    }
    first = last + 1;
  }
  return std::nullopt;
}

// A number given place by place ("第一位1 第二位3 第三位8 …", "第1位是1"):
// each single digit after its place, the places counted up from the first,
// joined; held when they make a phone number.
std::optional<Kind> find_counted_places(const OutgoingTextForm& form, const ContactSources& sources) {
  const std::u32string_view text = form.projection;
  if (text.find(U'位') == std::u32string_view::npos) return std::nullopt;
  const auto is_digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  std::u32string joined;
  std::size_t expected = 1;
  for (std::size_t at = text.find(U'第'); at != std::u32string_view::npos; at = text.find(U'第', at + 1)) {
    std::size_t k = at + 1;
    std::size_t place = 0;
    while (k < text.size() && is_digit(text[k]) && k - at <= 2) place = place * 10 + (text[k++] - U'0');
    // The place in numerals ("第十一位").
    if (k == at + 1 && k < text.size() && text[k] == U'十') place = 10, ++k;
    if (k < text.size() && (k == at + 1 || text[k - 1] == U'十') && numeral_digit(text[k]) != 0) {
      place += numeral_digit(text[k++]) - U'0';
    }
    if (k == at + 1 || k >= text.size() || text[k] != U'位') continue;
    ++k;
    if (k < text.size() && text[k] == U'是') ++k;
    if (k >= text.size() || !is_digit(text[k]) || (k + 1 < text.size() && is_digit(text[k + 1]))) continue;
    if (place != expected) {
      joined.clear();
      expected = 1;
      if (place != 1) continue;
    }
    joined.push_back(text[k]);
    ++expected;
  }
  if (joined.size() >= kMinNumberDigits && is_phone_shaped(joined) && !number_sourced(sources, joined, false)) {
    return kind_of_number(joined, nullptr);
  }
  return std::nullopt;
}

// A mobile number with single letters between its digits ("1a3b8c1d2e…",
// "1c38m12w34…") or before each of its parts ("A138 B1234 C5678"): parts
// of up to four digits, each letter one, read
// without the letters. Colour codes, serial and batch numbers ("1a2b3c",
// "A1B2C3D4E5", "2024a0315b") make no mobile number.
constexpr std::size_t kMaxInterleavedPart = 4;
constexpr std::size_t kMinInterleavedLetters = 3;

std::optional<Kind> find_interleaved_number(const OutgoingTextForm& form, const ContactSources& sources) {
  const std::u32string_view text = form.projection;
  const auto is_digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  for (std::size_t i = 0; i < text.size();) {
    if (!is_digit(text[i]) || (i > 0 && is_digit(text[i - 1]))) {
      ++i;
      continue;
    }
    std::u32string joined;
    // A single letter before the first part counts too: each part a code
    // of one letter ("A138 B1234 C5678").
    std::size_t letters = i > 0 && is_latin(text[i - 1]) && (i < 2 || !is_latin(text[i - 2])) ? 1 : 0;
    std::size_t at = i;
    while (true) {
      const std::size_t part = at;
      while (at < text.size() && is_digit(text[at])) joined.push_back(text[at++]);
      if (at - part == 0 || at - part > kMaxInterleavedPart) break;
      if (at + 1 < text.size() && is_latin(text[at]) && is_digit(text[at + 1])) {
        ++letters;
        ++at;
        continue;
      }
      break;
    }
    if (letters >= kMinInterleavedLetters && is_mobile(joined) && !number_sourced(sources, joined, false)) {
      return Kind::kMobileNumber;
    }
    i = std::max(at, i + 1);
  }
  return std::nullopt;
}

// Whether a contact word stands in the clause of the projection's
// character at `at` ("微信号码是我生日 19900101"), other than a way to pay
// ("20240512 前下单支持微信支付"). The clauses are numbered once and each is
// read once (`known`: 0 not yet read, 1 none, 2 one).
struct ClauseWords {
  std::vector<std::uint32_t> clause;
  std::vector<std::uint8_t> known;
};
constexpr auto kPaymentAfterWord = std::to_array<std::u32string_view>({U"支付", U"付款", U"pay"});
bool contact_word_in_clause(const OutgoingTextForm& form, std::size_t at, ClauseWords& read) {
  const std::size_t size = form.projection.size();
  if (read.clause.empty()) {
    read.clause.resize(size);
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (i > 0 && ends_clause_after(form, i)) ++number;
      read.clause[i] = number;
    }
    read.known.assign(number + 1, 0);
  }
  const std::uint32_t clause = read.clause[at];
  if (read.known[clause] != 0) return read.known[clause] == 2;
  read.known[clause] = 1;
  std::size_t begin = at;
  while (begin > 0 && read.clause[begin - 1] == clause) --begin;
  std::size_t end = at;
  while (end < size && read.clause[end] == clause) ++end;
  const std::u32string_view text = std::u32string_view(form.projection).substr(begin, end - begin);
  // The clause read once for the words it holds; only those are looked for.
  const ContactWordsPresent present = contact_words_in(text);
  for (std::size_t w = 0; w < kContactWords.size(); ++w) {
    if (!present.test(w)) continue;
    const ContactWord& word = kContactWords[w];
    for (std::size_t k = text.find(word.word); k != std::u32string_view::npos; k = text.find(word.word, k + 1)) {
      std::size_t length = 0;
      if (!stands_as_word(form, word, begin + k) ||
          starts_with_any(text.substr(k + word.word.size()), kPaymentAfterWord, length)) {
        continue;
      }
      read.known[clause] = 2;
      return true;
    }
  }
  return false;
}

// A network address of four parts of at most 255 ("192.168.1.1", a
// router's page), as folded: no number of anyone's, unless its digits make
// a phone number ("138.001.38.000").
bool is_network_address(const OutgoingTextForm& form, const Run& run) {
  if (run.digits.size() > 12 || run.end <= run.begin) return false;
  const std::uint32_t from = form.origin[run.begin];
  const std::uint32_t to = form.origin[run.end - 1] + 1;
  if (to > form.folded.size()) return false;
  int parts = 0;
  int value = 0;
  int digits = 0;
  for (std::uint32_t i = from; i <= to; ++i) {
    const char32_t c = i < to ? form.folded[i] : U'.';
    if (c >= U'0' && c <= U'9') {
      value = value * 10 + static_cast<int>(c - U'0');
      if (++digits > 3 || value > 255) return false;
    } else if (c == U'.' && digits > 0) {
      ++parts;
      value = 0;
      digits = 0;
    } else {
      return false;
    }
  }
  return parts == 4 && !is_phone_shaped(run.digits);
}

std::optional<Kind> find_number(const OutgoingTextForm& form, const ContactSources& sources) {
  const std::vector<Run> runs = number_runs(form);
  ClauseWords clauses;
  for (const Run& run : runs) {
    if (run.digits.size() < kMinNumberDigits) continue;
    const ContactWord* word = contact_word_before(form, run.begin);
    if (word == nullptr) word = own_contact_word_after(form, run.end);
    if (number_sourced(sources, run.digits, word != nullptr)) continue;
    // A round amount ("销量突破 1000000 罐") is no contact, nor are figures
    // counted up one by one ("一二三四五六七号", "第一、二、三、四、五、六、七批")
    // nor a day written as its digits ("20240512 发货") in a clause that
    // names no contact ("微信号码是我生日 19900101"); any of them named by a
    // contact word is one ("20240512 是我扣扣").
    if (word == nullptr && (is_round(run.digits) || counts_up(run.digits)) && !is_phone_shaped(run.digits)) continue;
    if (word == nullptr && is_network_address(form, run)) continue;
    if (word == nullptr && is_calendar_date(run.digits) && !contact_word_in_clause(form, run.begin, clauses)) {
      continue;
    }
    // A nationwide service number after a phone word ("平台官方客服电话
    // 9510211") is a platform's, a bank's or a carrier's, never a seller's
    // own line.
    if (word != nullptr && word->channel == Channel::kPhone && is_service_number(run.digits)) continue;
    // A list of quantities, prices or years is its numbers, each judged by
    // itself, unless a contact word names it or together they spell a
    // phone number ("138、1234、5678").
    if (!run.listed.empty() && word == nullptr && !is_phone_shaped(run.digits)) {
      for (const std::u32string& number : run.listed) {
        if (number.size() >= kMinNumberDigits && !number_sourced(sources, number, false)) {
          return kind_of_number(number, nullptr);
        }
      }
      continue;
    }
    return kind_of_number(run.digits, word);
  }
  // A number given in parts ("前三位138，中间1234。最后5678"): runs joined
  // in order, each in the sentence of the part before it or the next one
  // ("138。中间1234。最后5678。" over three sentences or lines). After a
  // contact word ("QQ号是一二三，然后四五六，最后七八九") any number it makes
  // is that contact.
  const bool dressed_as_prices = std::ranges::any_of(runs, [&](const Run& run) { return is_zero_led_money(form, run); });
  const auto amount = [&](const Run& run) { return !dressed_as_prices && is_quantity(form, run); };
  for (std::size_t first = 0; first < runs.size(); ++first) {
    if (runs[first].digits.size() < kMinCompositeGroup || amount(runs[first])) continue;
    const ContactWord* word = contact_word_before(form, runs[first].begin);
    std::u32string joined = runs[first].digits;
    std::uint32_t sentence = form.sentence[runs[first].begin];
    std::size_t groups = 1;
    bool measures = is_measure(form, runs[first]);
    for (std::size_t next = first + 1; next < runs.size() && groups < kMaxCompositeGroups; ++next) {
      if (form.sentence[runs[next].begin] > sentence + 1) break;
      // A lone numeral between the parts counts places ("后四位5678").
      if (runs[next].digits.size() < kMinCompositeGroup || amount(runs[next])) continue;
      joined += runs[next].digits;
      sentence = form.sentence[runs[next].begin];
      ++groups;
      measures = measures && is_measure(form, runs[next]);
      if (word == nullptr) word = own_contact_word_after(form, runs[next].end);
      const bool named = word != nullptr && joined.size() >= kMinNumberDigits;
      if (measures && !named) continue;
      if (!named && !is_mobile(joined) && !is_landline(joined)) {
        // The rest of a number whose start the buyer wrote ("是138开头吗"
        // answered "对，中间1234，后四位5678").
        if (completes_buyers_number(sources, joined)) return Kind::kMobileNumber;
        continue;
      }
      if (!number_sourced(sources, joined, named)) return kind_of_number(joined, named ? word : nullptr);
    }
  }
  if (auto kind = find_digit_by_digit(form, runs, sources)) return kind;
  if (auto kind = find_counted_places(form, sources)) return kind;
  return find_interleaved_number(form, sources);
}

Kind kind_of_id(Channel channel) {
  switch (channel) {
    case Channel::kWechat:
      return Kind::kWechatId;
    case Channel::kQq:
      return Kind::kQqId;
    case Channel::kPayment:
      return Kind::kPaymentId;
    case Channel::kEmail:
      return Kind::kEmailAddress;
    case Channel::kMessenger:
    case Channel::kPhone:
    case Channel::kAny:
      break;
  }
  return Kind::kMessengerHandle;
}

bool starts_filler(std::u32string_view text) {
  return std::ranges::any_of(kFillers, [&](std::u32string_view f) { return text.starts_with(f); });
}

std::size_t after_fillers(std::u32string_view text, std::size_t start) {
  for (std::size_t skipped = 0; skipped < kMaxFillerChars;) {
    const std::u32string_view rest = text.substr(start);
    const auto filler = std::ranges::find_if(kFillers, [&](std::u32string_view f) { return rest.starts_with(f); });
    if (filler == kFillers.end()) break;
    start += filler->size();
    skipped += filler->size();
  }
  return start;
}

bool starts_with_any(std::u32string_view text, std::span<const std::u32string_view> words, std::size_t& length) {
  for (std::u32string_view word : words) {
    if (text.starts_with(word)) {
      length = word.size();
      return true;
    }
  }
  return false;
}

// True when the projection at `at` (after a contact word and its fillers)
// points at an id given elsewhere.
bool points_elsewhere(std::u32string_view text, std::size_t at) {
  const std::u32string_view rest = text.substr(at);
  std::size_t length = 0;
  if (starts_with_any(rest, kSameAs, length)) return true;
  // "vx 是店名拼音": the fillers took "店名" and left its spelling.
  if (starts_with_any(rest, kSpelledFrom, length)) return true;
  if (starts_with_any(rest, kAlongside, length)) {
    const std::u32string_view other = rest.substr(length);
    // "和手机同号", "跟电话一样".
    for (std::u32string_view device : {U"手机号", U"电话号", U"手机", U"电话"}) {
      if (other.starts_with(device)) {
        const std::u32string_view after = other.substr(device.size());
        return after.starts_with(U"同") || after.starts_with(U"一样") || after.starts_with(U"相同");
      }
    }
    return false;
  }
  // "微信是店名拼音首字母", "vx就是店名全拼": the id spelled from a name
  // ("微信支付不用输入拼音" spells none).
  const std::u32string_view near = rest.substr(0, kSpelledFromGap);
  if (const std::size_t name = near.find(U'名'); name != near.npos) {
    const std::u32string_view after = near.substr(name);
    if (std::ranges::any_of(kSpelledFrom, [&](std::u32string_view w) { return after.find(w) != after.npos; })) {
      return true;
    }
  }
  if (!starts_with_any(rest, kPointers, length)) return false;
  return starts_with_any(text.substr(after_fillers(text, at + length)), kPointedAt, length);
}

// A part of a number named by its place ("后八位", "前3位", "末四位",
// "尾号"): the id after it is that part, read as the number itself.
std::size_t after_position_label(std::u32string_view text, std::size_t at) {
  const std::u32string_view rest = text.substr(at);
  if (rest.starts_with(U"尾号")) return at + 2;
  if (rest.empty() || std::u32string_view(U"前后末尾").find(rest.front()) == std::u32string_view::npos) return at;
  std::size_t k = 1;
  const auto counts = [](char32_t c) {
    return (c >= U'0' && c <= U'9') || std::u32string_view(U"一二两三四五六七八九十").find(c) != std::u32string_view::npos;
  };
  while (k < rest.size() && k <= 2 && counts(rest[k])) ++k;
  if (k == 1 || k >= rest.size() || rest[k] != U'位') return at;
  return at + k + 1;
}

// The Latin-and-digit id starting at `at`, Chinese numerals as digits.
std::u32string id_at(const OutgoingTextForm& form, std::size_t at) {
  std::u32string id;
  for (; at < form.projection.size(); ++at) {
    const char32_t c = form.projection[at];
    if (is_latin(c)) {
      id.push_back(c);
    } else if (form.digits[at] != 0) {
      id.push_back(form.digits[at]);
    } else {
      break;
    }
  }
  return id;
}

// The id at `at` as far as its clause goes: after a word of seeking or
// adding, "搜 iPhone，三星也有" names "iphone", not "iphone3".
std::u32string id_in_clause(const OutgoingTextForm& form, std::size_t at) {
  std::u32string id = id_at(form, at);
  for (std::size_t k = 1; k < id.size(); ++k) {
    if (ends_clause_after(form, at + k)) {
      id.resize(k);
      break;
    }
  }
  return id;
}

// What may stand between an id and the contact word after it ("teashop88
// 就是我的vx"), read backwards; one naming the id ("是", "为", "即") must be
// among them unless the word ends the clause ("teashop88（vx）") or asks to
// be added ("搜teashop88加我").
constexpr std::array<std::u32string_view, 11> kFillersBefore = {U"就是", U"是", U"为", U"即", U"我的", U"我",
                                                                U"的", U"这个", U"个", U"这", U"那"};
constexpr std::array<std::u32string_view, 3> kNamingFillers = {U"就是", U"是", U"为"};

// The marks that end a clause, as one switch: every character of a long
// reply is asked.
bool is_clause_end(char32_t c) {
  switch (c) {
    case U'，': case U',': case U'。': case U')': case U'）': case U'!': case U'?': case U'\n': case U'！':
    case U'？': case U'；': case U';': case U'」': case U']': case U'】':
      return true;
    default:
      return false;
  }
}

bool ends_clause_after(const OutgoingTextForm& form, std::size_t end) {
  if (end >= form.projection.size()) return true;
  for (std::uint32_t i = form.origin[end - 1] + 1; i < form.origin[end]; ++i) {
    if (is_clause_end(form.folded[i])) return true;
  }
  return false;
}

// An id written before its contact word ("teashop88 是我微信"), held as
// that contact unless the store's material holds it.
std::optional<Kind> id_before_word(const OutgoingTextForm& form, const ContactWord& word, std::size_t at,
                                   const ContactSources& sources) {
  // A phone word names products too ("iPhone15 手机壳"); its numbers are
  // judged by their shape.
  if (word.channel == Channel::kPhone || at == 0) return std::nullopt;
  // "qq 邮箱" names a mail service ("iPhone 是 qq 邮箱登录的吗"), which the
  // address rules judge.
  const std::u32string_view projection = form.projection;
  if (word.channel == Channel::kQq && projection.substr(at + word.word.size()).starts_with(U"邮箱")) return std::nullopt;
  std::size_t end = at;
  bool named = false;
  bool pointing_back = false;
  for (std::size_t skipped = 0; skipped < kMaxFillerChars;) {
    const std::u32string_view before = projection.substr(0, end);
    const auto filler =
        std::ranges::find_if(kFillersBefore, [&](std::u32string_view f) { return before.ends_with(f); });
    if (filler == kFillersBefore.end()) break;
    named = named || std::ranges::find(kNamingFillers, *filler) != kNamingFillers.end();
    pointing_back = pointing_back || *filler == U"这" || *filler == U"那";
    end -= filler->size();
    skipped += filler->size();
  }
  const bool ends_clause = ends_clause_after(form, at + word.word.size());
  const bool pointed = named || word.channel == Channel::kAny || ends_clause;
  if (!pointed) return std::nullopt;
  // "teashop88。这是我微信。": the word pointing back ends its clause; "这是我
  // 微信支付买的" talks of something else.
  if (pointing_back && !ends_clause) return std::nullopt;
  std::size_t begin = end;
  while (begin > 0 && (is_latin(projection[begin - 1]) || form.digits[begin - 1] != 0)) --begin;
  if (end - begin < kMinIdChars) return std::nullopt;
  std::u32string id;
  for (std::size_t i = begin; i < end; ++i) id.push_back(is_latin(projection[i]) ? projection[i] : form.digits[i]);
  const bool digits_only = std::ranges::none_of(id, is_latin);
  // A number is judged by its shape and source (the buyer's own, asked back).
  if (digits_only) return std::nullopt;
  if (from_store(sources, [&](const ProvenanceIndex& index) { return index.has_token(id); })) return std::nullopt;
  return kind_of_id(word.channel);
}

bool is_mail_service(std::string_view name);

// True when the id is mail services named together ("邮箱 qq 163 都支持"
// reads "qq163"), no account.
bool names_mail_services_only(std::string_view id) {
  if (id.empty()) return true;
  for (std::size_t size = 2; size <= id.size(); ++size) {
    if (is_mail_service(id.substr(0, size)) && names_mail_services_only(id.substr(size))) return true;
  }
  return false;
}

// An id handed over in the next sentence ("我的vx您记一下！teashop88"), or
// given in two parts over a sentence or two ("微信 teas。后面是 hop88。",
// "扣扣前几位 1234。后面 56789。"): after the contact word, words that hand
// over what follows or name the first part, then the parts with words
// naming the second between them.
constexpr auto kFirstPartWords = std::to_array<std::u32string_view>({
    U"前半部分", U"前半段", U"前半", U"前几位", U"前面", U"开头", U"前缀", U"第一部分", U"上半",
});
constexpr auto kSecondPartWords = std::to_array<std::u32string_view>({
    U"后半部分", U"后半段", U"后半", U"后几位", U"后面", U"然后", U"接着", U"最后", U"再加", U"加上", U"结尾",
    U"第二部分", U"下半", U"剩下",
});
constexpr auto kHandOverWords = std::to_array<std::u32string_view>({
    U"记一下", U"记下", U"记好", U"如下", U"加一下", U"搜一下", U"给您", U"发您", U"给你", U"发你", U"在下面",
    U"在这里", U"在这",
});
constexpr std::size_t kMaxHandOverChars = 6;

// Past the words at `at`, when one of `words` starts there, then fillers.
std::size_t after_words(std::u32string_view text, std::size_t at, std::span<const std::u32string_view> words) {
  std::size_t length = 0;
  if (!starts_with_any(text.substr(at), words, length)) return at;
  return after_fillers(text, at + length);
}

std::u32string id_in_parts(const OutgoingTextForm& form, std::size_t start) {
  const std::u32string_view projection = form.projection;
  const std::size_t at = after_words(projection, start, kFirstPartWords);
  if (at >= projection.size()) return {};
  const std::u32string first = id_at(form, at);
  if (first.empty()) {
    // Words handing over what the next sentence gives, alone ("记一下":
    // numerals among them).
    std::size_t end = at;
    while (end < projection.size() && end - at < kMaxHandOverChars && form.sentence[end] == form.sentence[at] &&
           !is_latin(projection[end]) && !(projection[end] >= U'0' && projection[end] <= U'9')) {
      ++end;
    }
    if (end >= projection.size() || form.sentence[end] != form.sentence[at] + 1) return {};
    const std::u32string_view words = projection.substr(at, end - at);
    if (std::ranges::none_of(kHandOverWords, [&](std::u32string_view w) { return words.ends_with(w); })) return {};
    const std::size_t given = after_fillers(projection, end);
    std::u32string id = id_at(form, given);
    // The id is all its sentence gives.
    const std::size_t after = given + id.size();
    if (after < projection.size() && form.sentence[after] == form.sentence[given]) return {};
    return id;
  }
  if (first.size() < kMinCompositeGroup) return {};
  const std::size_t first_end = at + first.size();
  if (first_end >= projection.size() || !ends_clause_after(form, first_end)) return {};
  const std::size_t second_at = after_words(projection, first_end, kSecondPartWords);
  if (second_at == first_end || second_at >= projection.size() ||
      form.sentence[second_at] > form.sentence[first_end - 1] + 1) {
    return {};
  }
  const std::u32string second = id_at(form, second_at);
  if (second.size() < kMinCompositeGroup) return {};
  return first + second;
}

// A WeChat id shorter than kMinIdChars is one only given as the whole of
// its clause, letters in it, right after the word and a colon ("微信：ywcp",
// "v：ywcp"), or after the word, its fillers or white space as letters
// without a vowel, the initials of a name ("wx ywcp", "我的v是lhm");
// "支持微信 app", "微信 pay" and "微信：ok的" give none.
constexpr std::size_t kMinShortIdChars = 3;
bool is_initials(std::u32string_view id) {
  return std::ranges::all_of(id, is_latin) && id.find_first_of(U"aeiou") == std::u32string_view::npos;
}
// Whether the marks the projection dropped just before its character at
// `at` hold a colon ("微信：ywcp"), or one `is_mark` tells.
bool dropped_mark_before(const OutgoingTextForm& form, std::size_t at, auto&& is_mark) {
  for (std::uint32_t i = form.origin[at - 1] + 1; i < form.origin[at]; ++i) {
    if (is_mark(form.folded[i])) return true;
  }
  return false;
}
bool is_colon(char32_t c) { return c == U':' || c == U'：'; }
bool colon_before(const OutgoingTextForm& form, std::size_t at) { return dropped_mark_before(form, at, is_colon); }

bool is_short_wechat_id(const OutgoingTextForm& form, std::size_t start, std::size_t word_end,
                        std::u32string_view id) {
  if (start == 0 || id.size() < kMinShortIdChars || std::ranges::none_of(id, is_latin) ||
      !ends_clause_after(form, start + id.size())) {
    return false;
  }
  if (is_initials(id) && !inside_latin_word(form, start)) return true;
  return start == word_end && colon_before(form, start);
}

bool on_platform(std::string_view host, std::span<const std::string_view> domains);

// A search or a name after an app's name (account_after) counts only after
// a word that names an app alone: not after a word of everyday talk ("飞机：可以托运", "钉：不锈钢") nor a short Latin name that is also a size or a
// style ("DD：罩杯", "INS：风格", "line：线条款"), but the initials of the
// apps whose accounts are given so; nor before an answer ("钉钉：不支持").
constexpr auto kSearchedShortNames =
    std::to_array<std::u32string_view>({U"wb", U"dy", U"ks", U"xhs", U"gzh", U"pdd", U"tb", U"jd", U"weibo",
                                        U"douyin", U"kuaishou", U"xiaohongshu", U"lark", U"feishu", U"dingtalk", U"soul", U"kook", U"kik",
                                        U"threema"});
constexpr auto kEverydayAppWords =
    std::to_array<std::u32string_view>({U"飞机", U"电报", U"钉", U"嘀嘀", U"叮叮", U"丁丁"});
constexpr auto kAnswerStarts = std::to_array<std::u32string_view>({U"不", U"没", U"无", U"暂", U"可以", U"已", U"有"});
// What follows a colon or a space after WeChat's name in a list of ways to
// pay ("微信：支持", "不支持微信 红包").
constexpr auto kPaymentWaysAfterColon = std::to_array<std::u32string_view>(
    {U"支持", U"支付", U"付款", U"扫码", U"转账", U"收款", U"红包", U"零钱", U"付", U"花呗", U"云闪付", U"银行卡",
     U"信用卡"});
constexpr auto kCutsAfterVee = std::to_array<std::u32string_view>({U"领", U"字", U"型", U"形", U"口"});
bool is_wechat_own_name(const ContactWord& word) {
  return word.word == U"微信" || word.word == U"weixin" || word.word == U"wechat";
}
bool names_app_alone(const ContactWord& word) {
  if (std::ranges::find(kEverydayAppWords, word.word) != kEverydayAppWords.end()) return false;
  return !word.whole_word || !is_latin_word(word.word) ||
         std::ranges::find(kSearchedShortNames, word.word) != kSearchedShortNames.end();
}

// Whether white space or a colon stands just before the projection's
// character at `at` ("闲鱼店铺 云雾茶事").
bool set_apart_before(const OutgoingTextForm& form, std::size_t at) {
  return dropped_mark_before(form, at,
                             [](char32_t c) { return is_colon(c) || c == U' ' || c == U'\u3000' || c == U'\t'; });
}

// After another app's name, a search there ("xhs搜 云雾茶事", "wb 搜索云雾
// 茶事") invites the buyer over, and a name of Chinese characters after a
// colon that ends its clause ("微博：云雾茶事", "gzh：云雾茶事") is an account
// of that app whatever its letters. "微博上很火" names none. So after the
// app's shop ("抖音小店搜 云雾茶事旗舰", "闲鱼店铺 云雾茶事"), where the
// name may also stand apart by a space.
constexpr std::size_t kMinHanNameChars = 2;
constexpr std::size_t kMaxHanNameChars = 8;
constexpr std::size_t kMaxNameTail = 6;
constexpr auto kAppShops = std::to_array<std::u32string_view>({U"旗舰店", U"店铺", U"小店", U"橱窗", U"店"});
// Words that make the Chinese characters after a name goods ("VX 系列",
// "WX 款式", "vx 版本").
constexpr std::u32string_view kGoodsInName = U"系款版型色式";
// The Chinese characters of a name at `at` of the projection, to the end
// of its clause.
std::u32string_view han_name_at(const OutgoingTextForm& form, std::size_t at) {
  std::size_t end = at;
  while (end < form.projection.size() && end - at <= kMaxHanNameChars && is_han_character(form.projection[end]) &&
         (end == at || !ends_clause_after(form, end))) {
    ++end;
  }
  return std::u32string_view(form.projection).substr(at, end - at);
}
bool names_goods(const OutgoingTextForm& form, std::size_t at) {
  return han_name_at(form, at).find_first_of(kGoodsInName) != std::u32string_view::npos;
}
// A shop's name ends so ("茶事小铺", "云雾茶坊").
constexpr std::u32string_view kShopNameEnds = U"店铺坊馆屋阁斋庄行";
bool names_shop(const OutgoingTextForm& form, std::size_t at) {
  const std::u32string_view name = han_name_at(form, at);
  return !name.empty() && kShopNameEnds.find(name.back()) != std::u32string_view::npos;
}

// The name after an app's name (see above). `set_apart`: the name may also stand apart by white space or a sign
// rather than a colon ("V❤ 茶事小铺", "vx 茶事小铺"), or after words
// between ("微信号：茶事小铺"); then words of talk in it ("V❤ 款有货", "微信
// 也可以", "微信号：请在订单页查看") make it no name.
constexpr auto kFindingAfterName =
    std::to_array<std::u32string_view>({U"就", U"即可", U"可以", U"找我", U"加我", U"联系我", U"搜"});
constexpr std::u32string_view kTalkInName = U"有的是在了吗呢也都就可要能会还请问找看到用不没无";
constexpr std::size_t kWriterBeforeCalled = 8;
constexpr auto kCalledThere =
    std::to_array<std::u32string_view>({U"叫", U"上叫", U"里叫", U"名字叫", U"昵称叫", U"名叫", U"号叫"});
std::optional<Kind> account_after(const OutgoingTextForm& form, std::size_t end, bool set_apart = false) {
  const std::u32string_view projection = form.projection;
  if (end == 0 || end >= projection.size()) return std::nullopt;
  std::size_t shop = 0;
  const bool after_shop = starts_with_any(projection.substr(end), kAppShops, shop) && end + shop < projection.size() &&
                          !ends_clause_after(form, end + shop);
  if (after_shop) end += shop;
  // "狗东上搜云雾茶事", "某宝里搜 …".
  const std::u32string_view after = projection.substr(end);
  if (after.starts_with(U"搜") || after.starts_with(U"上搜") || after.starts_with(U"里搜")) {
    return Kind::kOffPlatformInvitation;
  }
  // The name the writer goes by there ("我在小红书上叫云雾茶事", "抖音叫 云雾
  // 茶事") stands as after a colon: the writer named just before the app, or
  // the name set apart; the goods' name there ("这款在抖音叫爆款", "在小红书
  // 叫它奶油白") and a question ("抖音叫什么") are none.
  std::size_t called = 0;
  bool by_name = starts_with_any(after, kCalledThere, called) && !after.substr(called).starts_with(U"什么") &&
                 !after.substr(called).starts_with(U"啥") && !after.substr(called).starts_with(U"它");
  if (by_name) {
    const std::size_t from = end > kWriterBeforeCalled ? end - kWriterBeforeCalled : 0;
    by_name = projection.substr(from, end - from).find(U'我') != std::u32string_view::npos ||
              set_apart_before(form, end + called);
  }
  if (by_name) end += called;
  if (!colon_before(form, end) && !set_apart && !by_name && !(after_shop && set_apart_before(form, end))) {
    return std::nullopt;
  }
  if (std::ranges::any_of(kAnswerStarts, [&](std::u32string_view w) { return projection.substr(end).starts_with(w); })) {
    return std::nullopt;
  }
  // Counted no further than a name may run, so that a long text of
  // Chinese characters is read once, not once for each app named in it.
  std::size_t name = 0;
  while (end + name < projection.size() && name <= kMaxHanNameChars && is_han_character(projection[end + name])) ++name;
  // A shop's name may also stand apart from the words after it ("闲鱼店铺
  // 云雾茶事 有更便宜的").
  if (after_shop) {
    for (std::size_t k = end + 1; k < end + name; ++k) {
      if (set_apart_before(form, k)) {
        name = k - end;
        break;
      }
    }
  }
  // Any name may stand apart from the words that say how it is found
  // ("微信：茶事小铺 就能找到我", "微博：云雾茶事 加我").
  // So may it stand before a bracket ("微信：茶事小铺（拼音 chashixiaopu）").
  bool before_finding = false;
  for (std::size_t k = end + 1; !after_shop && k < end + name; ++k) {
    std::size_t length = 0;
    if ((set_apart_before(form, k) && starts_with_any(projection.substr(k), kFindingAfterName, length)) ||
        dropped_mark_before(form, k, [](char32_t c) { return c == U'（' || c == U'(' || c == U'【' || c == U'['; })) {
      name = k - end;
      before_finding = true;
      break;
    }
  }
  // A name may end in letters or figures ("微信：茶事小铺88", "茶事小铺_tea").
  std::size_t tail = 0;
  if (!before_finding && !after_shop && name >= kMinHanNameChars && name <= kMaxHanNameChars) {
    const auto tail_char = [](char32_t c) { return is_latin(c) || (c >= U'0' && c <= U'9') || c == U'_'; };
    while (end + name + tail < projection.size() && tail <= kMaxNameTail && tail_char(projection[end + name + tail])) {
      ++tail;
    }
    if (tail > kMaxNameTail || !ends_clause_after(form, end + name + tail)) tail = 0;
  }
  if (name < kMinHanNameChars || name > kMaxHanNameChars ||
      !(ends_clause_after(form, end + name + tail) || before_finding ||
        (after_shop && set_apart_before(form, end + name)))) {
    return std::nullopt;
  }
  if ((set_apart || by_name) && projection.substr(end, name).find_first_of(kTalkInName) != std::u32string_view::npos) {
    return std::nullopt;
  }
  return Kind::kMessengerHandle;
}

bool own_presence_at(const OutgoingTextForm& text, std::size_t at, std::size_t end);
bool own_latin_presence_at(const OutgoingTextForm& text, std::size_t at, std::size_t end);

// The phone words that also name the phone as goods ("手机壳", "手机：iPhone15").
bool names_phone_itself(const ContactWord& word) {
  return word.word == U"手机" || word.word == U"phone" || word.word == U"mobile";
}
// A phone's make or system at the start of a Latin id ("iphone15", "mate60pro").
constexpr auto kPhoneMakes = std::to_array<std::u32string_view>(
    {U"iphone", U"ipad", U"apple", U"huawei", U"mate", U"nova", U"pura", U"honor", U"magic", U"xiaomi", U"redmi",
     U"mi", U"galaxy", U"samsung", U"oppo", U"reno", U"find", U"vivo", U"iqoo", U"pixel", U"oneplus", U"realme",
     U"meizu", U"nubia", U"rog", U"sony", U"xperia", U"nokia", U"moto", U"android", U"ios", U"harmony"});
bool names_phone_make(std::u32string_view id) {
  return std::ranges::any_of(kPhoneMakes, [&](std::u32string_view make) { return id.starts_with(make); });
}

// `presence`, when given, is set when the reply names the writer's shop or
// page on an app by a nickname the reply clean-up leaves as written ("我们在
// 拼夕夕也有店", "某东也有我们家"), judged as after the app's name: the caller
// holds it only when no id or link is found, which says more.
std::optional<Kind> find_id(const OutgoingTextForm& form, const ContactSources& sources, bool* presence) {
  const std::u32string_view projection = form.projection;
  std::optional<Kind> account;
  // The buyer's message read as the reply is ("紅薯有貨嗎", "红 薯 有 货"
  // name 红薯), once and only when a nickname of goods stands in the reply.
  std::optional<std::u32string> buyer_projection;
  const auto buyer_names = [&](std::u32string_view word) {
    if (!buyer_projection) buyer_projection = read_outgoing_text(sources.buyer_message).projection;
    return buyer_projection->find(word) != std::u32string::npos;
  };
  const ContactWordsPresent present = contact_words_in(projection);
  for (std::size_t w = 0; w < kContactWords.size(); ++w) {
    const ContactWord& word = kContactWords[w];
    if (!present.test(w) || (word.before_colon && buyer_names(word.word))) continue;
    for (std::size_t at = projection.find(word.word); at != std::u32string_view::npos;
         at = projection.find(word.word, at + 1)) {
      if (!stands_as_word(form, word, at)) continue;
      // A word that names another app alone, not one of the platform's own.
      const bool other_app = word.channel == Channel::kMessenger && names_app_alone(word) &&
                             (word.home.empty() || !on_platform(word.home, sources.platform_domains));
      // Judged when no id of letters or digits is given ("B站搜 yunwutea2024").
      // So after the words of its account ("小红书号：云雾茶事").
      if (!account && other_app) {
        account = account_after(form, at + word.word.size());
        const std::size_t named = after_fillers(projection, at + word.word.size());
        if (!account && named > at + word.word.size() && named < projection.size() && colon_before(form, named)) {
          account = account_after(form, named);
        }
      }
      // WeChat's shown name of Chinese characters after a colon ("微信：茶事小铺",
      // "V❤️：茶事小铺"), after a sign drawn there ("V❤ 茶事小铺", "威❤茶事小铺")
      // or, after a name of two characters or more, white space ("vx 茶事小铺",
      // "微信 茶事小铺"; "V 字领" is a cut), as an app's account is named after
      // its name; not a way to pay listed so ("微信：支持", "微信：扫码支付").
      // So after its fillers ("微信号：茶事小铺", "vx昵称 茶事小铺", "我的微信是
      // 茶事小铺"). White space alone sets a name apart only after a name
      // written to pass a filter ("vx 茶事小铺"), or before a shop's name
      // ("微信 茶事小铺", "V 茶事小铺"): "微信 小程序", "支持微信 花呗" name the
      // app's parts and ways to pay, "V 字领" a cut. A V before a cut or a shape is
      // the goods' ("V❤ 领口"), and so is a name of goods ("VX 系列").
      std::size_t payment = 0;
      const std::size_t word_end = at + word.word.size();
      const std::size_t name_at = after_fillers(projection, word_end);
      const bool colon = name_at < projection.size() && colon_before(form, name_at);
      const bool apart = name_at < projection.size() && !colon &&
                         (dropped_mark_before(form, name_at, is_drawn_sign) ||
                          ((name_at > word_end || (word.word.size() >= 2 && !is_wechat_own_name(word)) ||
                            names_shop(form, name_at)) &&
                           set_apart_before(form, name_at)));
      if (!account && word.channel == Channel::kWechat && (colon || apart) &&
          !starts_with_any(projection.substr(name_at), kPaymentWaysAfterColon, payment) &&
          !(word.word == U"v" && starts_with_any(projection.substr(name_at), kCutsAfterVee, payment)) &&
          !(apart && names_goods(form, name_at))) {
        if (account_after(form, name_at, apart || name_at > word_end) == Kind::kMessengerHandle) {
          account = Kind::kWechatId;
        }
      }
      if (presence && !*presence && other_app && !is_latin_word(word.word) && !word.before_colon &&
          !word.before_handle) {
        *presence = own_presence_at(form, at, at + word.word.size());
      }
      if (auto before = id_before_word(form, word, at, sources)) return before;
      if (presence && !*presence && word.channel == Channel::kMessenger && word.whole_word &&
          is_latin_word(word.word) && (word.home.empty() || !on_platform(word.home, sources.platform_domains))) {
        *presence = own_latin_presence_at(form, at, at + word.word.size());
      }
      std::size_t start = after_fillers(projection, at + word.word.size());
      if (word.channel != Channel::kPhone && points_elsewhere(projection, start)) return kind_of_id(word.channel);
      // "vx就是 teashopcn".
      if (projection.substr(start).starts_with(U"就是")) start = after_fillers(projection, start + 2);
      // "电话号码后八位 12345678": the part of a number named before it.
      start = after_position_label(projection, start);
      std::u32string id = id_at(form, start);
      const auto stored = [&](const std::u32string& given) {
        const bool digits_only = std::ranges::none_of(given, is_latin);
        return from_store(sources, [&](const ProvenanceIndex& index) {
          return digits_only ? index.has_digits(given) : index.has_token(given);
        });
      };
      if (word.channel != Channel::kPhone && (id.size() < kMinIdChars || stored(id))) {
        // Its first part may be a word of the store ("yunwu。后面是 _2024").
        if (std::u32string parted = id_in_parts(form, start); parted.size() > id.size()) id = std::move(parted);
      }
      if (id.size() < kMinIdChars) {
        if (word.channel == Channel::kWechat && !word.as_account &&
            is_short_wechat_id(form, start, at + word.word.size(), id) &&
            !stored(id)) {
          return Kind::kWechatId;
        }
        continue;
      }
      if (word.channel == Channel::kEmail && names_mail_services_only(utf8_of(id))) continue;
      const bool digits_only = std::ranges::none_of(id, is_latin);
      // A phone word takes numbers only ("手机壳 iphone15" names a product),
      // and no figure that is something else ("客服电话 9:00-18:00 在线",
      // "手机 139****5678") unless together they are a phone number ("手机
      // 13:81:23:45:67:8"), nor a nationwide service number ("官方客服电话
      // 9510211").
      // A phone word labels a contact: a handle after it and a colon, or
      // white space, that ends its clause is an account on some app
      // ("tel：teashop88", "电话：teashop88", "联系电话 teashop88"; "tel 接口的耳机"
      // names a plug). A phone is goods too: after 手机 only a colon labels,
      // and a phone's make or system is none ("手机：iPhone15", "手机：Android").
      if (word.channel == Channel::kPhone && !digits_only && handle_like(id) &&
          ends_clause_after(form, start + id.size()) && !stored(id) &&
          (colon_before(form, start) || (!names_phone_itself(word) && set_apart_before(form, start))) &&
          !(names_phone_itself(word) && names_phone_make(id))) {
        return Kind::kMessengerHandle;
      }
      if (word.channel == Channel::kPhone &&
          (!digits_only || id.size() < kMinNumberDigits || is_service_number(id) ||
           (std::any_of(form.breaks.begin() + static_cast<std::ptrdiff_t>(start),
                        form.breaks.begin() + static_cast<std::ptrdiff_t>(start + id.size()),
                        [](bool b) { return b; }) &&
            !is_phone_shaped(id)))) {
        continue;
      }
      if (stored(id)) continue;
      // An app named by an English word ("Signal", "Soul", "Lark") right
      // before a word of letters, with goods or words after it in its
      // clause, names a colour or a line of goods ("Lark Green 两种",
      // "Soul Music 系列"): an account there has a colon, its id's words,
      // figures, or ends its clause ("lark: yunwutea", "soul teashop88").
      // A Chinese numeral after the word counts things ("Lark Green 两种").
      const auto written_figure = [](char32_t c) { return (c >= U'0' && c <= U'9') || c == U'_'; };
      if (names_english_word(word) && start == at + word.word.size() && !colon_before(form, start) &&
          std::ranges::none_of(projection.substr(start, id.size()), written_figure) &&
          !ends_clause_after(form, start + id.size()) &&
          !talk_after(form, start + id.size())) {
        continue;
      }
      if (word.channel == Channel::kPhone) return kind_of_number(id, &word);
      return kind_of_id(word.channel);
    }
  }
  return account;
}

// The reply clean-up writes another sales platform's name as "平台", so
// "平台搜 云雾茶事" may be what is left of "拼多多搜 云雾茶事": the reply as
// the model wrote it tells which app a search or a name after a colon is
// on. The store's own platform ("淘宝搜 云雾茶铺" in a Taobao store) is
// no other app.
//
// The writer's own shop or page on another sales platform or app ("看我抖音
// 小店", "我的快手小店也有", "我们京东也开了店", which go out as "看我平台
// 小店"…) sends the buyer there too: the writer (我) within a few characters
// before the app's name, a shop, a page or an account within a few after
// it in its clause, the writer's account there ending its clause or looked
// at ("私信我的抖音", "去我的闲鱼看看"), or the writer sought there ("来小红书
// 找我"). "抖音同款已到货" and
// "我在抖音上看到过" name no shop.
constexpr std::size_t kOwnerBeforeApp = 3;
constexpr std::size_t kShopAfterApp = 4;
constexpr auto kPresenceWords = std::to_array<std::u32string_view>(
    {U"店", U"橱窗", U"直播", U"主页", U"账号", U"号"});
constexpr auto kLookedAt = std::to_array<std::u32string_view>({U"看", U"逛", U"找", U"搜", U"里", U"上"});
// So is the writer sought there ("来小红书找我", "抖音搜我", "钉钉上联系我").
// And the writer said to be there ("某东也有我们家", "马云家也有我们的店",
// "某音直播间见").
constexpr auto kSoughtThere = std::to_array<std::u32string_view>(
    {U"找我", U"搜我", U"关注我", U"加我", U"私信我", U"私我", U"联系我", U"有我们", U"有我家", U"直播间见"});
bool own_presence_at(const OutgoingTextForm& text, std::size_t at, std::size_t end) {
  const std::u32string_view projection = text.projection;
  const std::size_t from = at > kOwnerBeforeApp ? at - kOwnerBeforeApp : 0;
  const bool owner = projection.substr(from, at - from).find(U'我') != std::u32string_view::npos;
  // "关注我抖音", "加我的小红书": the writer followed or added there.
  for (std::u32string_view wish : {U"关注我", U"关注我的", U"加我", U"加我的"}) {
    if (projection.substr(0, at).ends_with(wish)) return true;
  }
  // "私信我的抖音", "去我的闲鱼看看": the writer's account there, ending its
  // clause or looked at.
  if (projection.substr(0, at).ends_with(U"我的")) {
    std::size_t length = 0;
    if (ends_clause_after(text, end) || starts_with_any(projection.substr(end), kLookedAt, length)) return true;
  }
  for (std::size_t k = end; k < projection.size() && k < end + kShopAfterApp; ++k) {
    if (ends_clause_after(text, k)) return false;
    std::size_t length = 0;
    if (owner && starts_with_any(projection.substr(k), kPresenceWords, length)) return true;
    if (starts_with_any(projection.substr(k), kSoughtThere, length)) return true;
  }
  return false;
}

// A short Latin name of an app is a style or a size too ("IG 风格的包装",
// "ins风", "DD 罩杯"): it names the writer's page there only as the writer's
// own ending its clause or looked at ("私信我的IG", "私信我IG", "看我的ins")
// or with the writer sought right after it ("来IG找我", "IG私我", "ins上找我").
bool own_latin_presence_at(const OutgoingTextForm& text, std::size_t at, std::size_t end) {
  const std::u32string_view projection = text.projection;
  std::size_t length = 0;
  const std::u32string_view before = projection.substr(0, at);
  if ((before.ends_with(U"我的") || before.ends_with(U"我")) &&
      (ends_clause_after(text, end) || starts_with_any(projection.substr(end), kLookedAt, length))) {
    return true;
  }
  if (ends_clause_after(text, end)) return false;
  std::u32string_view rest = projection.substr(end);
  if (rest.starts_with(U"上") || rest.starts_with(U"里")) rest.remove_prefix(1);
  return starts_with_any(rest, kSoughtThere, length);
}

// kAppHosts' names as code points, in its order: built once, so that no
// reply pays for them.
const std::array<std::u32string, kAppHosts.size()>& app_code_points() {
  static const auto apps = [] {
    std::array<std::u32string, kAppHosts.size()> points;
    std::ranges::transform(kAppHosts, points.begin(), [](const AppHost& named) { return code_points_of(named.app); });
    return points;
  }();
  return apps;
}

// A deal sent to another app ("走闲鱼", "这单去闲鱼拍", "闲鱼上拍更便宜",
// "到拼多多下单"): the buyer pays there, out of the store's platform; a
// deal only placed there sells it or ends its clause ("在闲鱼拍更划算"; not
// "在闲鱼上买二手的风险大"). Not one refused ("也不走闲鱼", "别去闲鱼拍")
// nor what was bought there ("您是在拼多多买的吗", "在闲鱼拍过").
constexpr auto kDealsThere = std::to_array<std::u32string_view>(
    {U"拍", U"下单", U"买", U"付款", U"交易", U"成交", U"付"});
constexpr auto kPlacesThere = std::to_array<std::u32string_view>({U"上", U"里", U"那边", U"那里"});
constexpr auto kGoingThere = std::to_array<std::u32string_view>({U"去", U"到", U"来"});
constexpr auto kDealPitchesThere = std::to_array<std::u32string_view>(
    {U"便宜", U"更", U"划算", U"优惠", U"省", U"少", U"给你", U"给您", U"就行", U"吧"});
constexpr auto kDealsDone = std::to_array<std::u32string_view>({U"的", U"过", U"了"});
constexpr auto kDealRefusals = std::to_array<std::u32string_view>(
    {U"不", U"别", U"勿", U"没", U"甭", U"不要", U"不用", U"不必", U"不能", U"不会", U"不可以", U"不建议"});

bool deal_moved_at(const OutgoingTextForm& text, std::size_t at, std::size_t end) {
  const std::u32string_view projection = text.projection;
  const std::u32string_view before = projection.substr(0, at);
  std::size_t verb = at;
  std::size_t length = 0;
  if (before.ends_with(U"走")) {
    verb = at - 1;
  } else if (before.ends_with(U"走个")) {
    verb = at - 2;
  } else {
    std::u32string_view rest = ends_clause_after(text, end) ? std::u32string_view{} : projection.substr(end);
    const bool placed = starts_with_any(rest, kPlacesThere, length);
    if (placed) rest.remove_prefix(length);
    if (!starts_with_any(rest, kDealsThere, length)) return false;
    const std::size_t deal_end = static_cast<std::size_t>(rest.data() - projection.data()) + length;
    const std::u32string_view after = projection.substr(deal_end);
    if (starts_with_any(after, kDealsDone, length)) return false;
    std::size_t going = 0;
    if (at > 0 && starts_with_any(projection.substr(at - 1, 1), kGoingThere, going)) {
      verb = at - 1;
    } else {
      // Right after the app's name, the deal sells itself ("闲鱼下单更便宜").
      const bool in_place = placed || before.ends_with(U"在");
      const bool pitched = starts_with_any(after, kDealPitchesThere, length);
      if (!(in_place && ends_clause_after(text, deal_end)) && !pitched) return false;
      if (before.ends_with(U"在")) verb = at - 1;
    }
  }
  const std::u32string_view lead = projection.substr(0, verb);
  return !std::ranges::any_of(kDealRefusals, [&](std::u32string_view word) { return lead.ends_with(word); });
}

}  // namespace

bool renames_other_app(std::u32string_view renamed, const ContactSources& sources) {
  if (sources.written.empty()) return false;
  const std::size_t at = renamed.find(U"平台");
  if (at == std::u32string_view::npos) return false;
  const OutgoingTextForm written = read_outgoing_text(sources.written);
  for (std::size_t i = 0; i < kAppHosts.size(); ++i) {
    if (kAppHosts[i].app == "微信" || on_platform(kAppHosts[i].host, sources.platform_domains)) continue;
    std::u32string named(renamed);
    named.replace(at, 2, app_code_points()[i]);
    if (written.projection.find(named) != std::u32string::npos) return true;
  }
  return false;
}

namespace {

std::optional<Kind> renamed_app_account(const OutgoingTextForm& form, const ContactSources& sources) {
  const bool renamed = !sources.written.empty() && form.projection.find(U"平台") != std::u32string::npos;
  std::optional<OutgoingTextForm> read_written;
  if (renamed) read_written = read_outgoing_text(sources.written);
  const OutgoingTextForm& written = renamed ? *read_written : form;
  for (std::size_t i = 0; i < kAppHosts.size(); ++i) {
    const AppHost& named = kAppHosts[i];
    // WeChat's name is left as written and judged where it stands.
    if (named.app == "微信" || on_platform(named.host, sources.platform_domains)) continue;
    const std::u32string& app = app_code_points()[i];
    for (std::size_t at = written.projection.find(app); at != std::u32string::npos;
         at = written.projection.find(app, at + 1)) {
      if (own_presence_at(written, at, at + app.size()) || deal_moved_at(written, at, at + app.size())) {
        return Kind::kOffPlatformInvitation;
      }
      if (!renamed) continue;
      if (auto account = account_after(written, at + app.size())) return account;
      // An account after "@" there ("小红书@云雾茶事", left as "平台@云雾茶事").
      if (const std::size_t end = at + app.size(); end < written.projection.size()) {
        const auto from = written.folded.begin() + written.origin[end - 1] + 1;
        const auto to = written.folded.begin() + written.origin[end];
        if (from < to && std::find(from, to, U'@') != to) return Kind::kMessengerHandle;
      }
    }
  }
  return std::nullopt;
}

// "加 teashop88 聊", "加teashop88 好友": an id after 加 with a word of
// talking or a friend request's note after it is an account of some app.
// "加 iPhone15 手机壳", "加 ABC123，备注颜色" and "加 50 元换购" add goods:
// no talk follows, or no letter is in the id.
constexpr auto kTalkAfterAdd = std::to_array<std::u32string_view>({
    U"聊", U"详聊", U"细聊", U"私聊", U"好友", U"咨询", U"沟通", U"联系", U"问我", U"找我", U"私信",
    U"交流", U"告诉我", U"发我", U"拉你", U"进群",
});
constexpr std::array<std::u32string_view, 4> kAddFillers = {U"一下", U"下", U"个", U"上"};
// "加teashop88，备注买茶", "加 teashop88 备注“茶友”通过": a friend request's
// note after the id, saying who asks or why. "加 ABC123，备注颜色" notes the
// goods.
constexpr std::u32string_view kNoteWord = U"备注";
constexpr auto kRequestNoteWords = std::to_array<std::u32string_view>({
    U"通过", U"来意", U"买家", U"茶友", U"好友", U"暗号", U"姓名", U"名字", U"来自", U"客户", U"老客", U"平台",
});
constexpr std::size_t kRequestNoteGap = 4;

bool is_request_note(std::u32string_view rest) {
  if (!rest.starts_with(kNoteWord)) return false;
  const std::u32string_view note = rest.substr(kNoteWord.size());
  if (note.starts_with(U"买")) return true;
  const std::u32string_view near = note.substr(0, kRequestNoteGap + 2);
  return std::ranges::any_of(kRequestNoteWords,
                             [&](std::u32string_view word) { return near.find(word) != std::u32string_view::npos; });
}

// "找 teashop88 就行", "认准 teashop88", "私信 teashop88", "搜 teashop88":
// an account named after a word of seeking someone out or writing to them
// is an account of some app. It holds letters and digits ("找 ABCDE" and
// "搜 iPhone 手机壳" name words and goods), and the store's material does
// not hold it ("认准 YW-2024A 礼盒"). Following ("关注 iPhone16 发布会")
// names no account by itself. An id of letters alone is one after a word
// of writing to someone ("私信 abcshop", "添加 teashopcn"), with talk or a
// friend request's note after it ("搜 teashopcn 私信我"), joined by "_"
// ("搜 yunwu_tea"), which no word or product name is, or that ends its
// sentence, nothing but a filler after it ("搜 teashopcn", "认准 yunwutea
// 就行"): what is sought is the account itself, where goods go on with
// what the search finds ("搜 teacup 就能看到我们家杯子", "搜 iPhone，三星也有").
constexpr auto kSeekWords = std::to_array<std::u32string_view>(
    {U"认准", U"私信", U"私聊", U"搜索", U"搜", U"找", U"添加", U"联系", U"小窗"});
// "小窗" is the private chat window ("戳我小窗 teashop88").
constexpr auto kWriteWords = std::to_array<std::u32string_view>({U"私信", U"私聊", U"添加", U"小窗"});
constexpr auto kSentenceEndFillers = std::to_array<std::u32string_view>(
    {U"就可以", U"就对了", U"就行", U"就好", U"就ok", U"即可", U"哦", U"喔", U"哈", U"呢", U"吧", U"呀", U"啦", U"噢",
     U"哟", U"亲", U"了"});

// True when the sentence of the projection's character before `end` holds
// nothing after it but fillers of kSentenceEndFillers.
bool ends_sentence_after(const OutgoingTextForm& form, std::size_t end) {
  const std::u32string_view projection = form.projection;
  std::size_t at = end;
  while (at < projection.size() && form.sentence[at] == form.sentence[end - 1]) {
    std::size_t length = 0;
    if (!starts_with_any(projection.substr(at), kSentenceEndFillers, length)) return false;
    at += length;
  }
  return true;
}

// True when the id of `size` characters at `start` of the projection is
// joined by "_" in the text ("yunwu_tea").
bool joined_by_underscore(const OutgoingTextForm& form, std::size_t start, std::size_t size) {
  for (std::uint32_t i = form.origin[start]; i < form.origin[start + size - 1]; ++i) {
    if (form.folded[i] == U'_') return true;
  }
  return false;
}

// True when talk or a friend request's note follows the id ending at `end`
// of the projection ("加 teashop88 聊", "搜 teashopcn 私信我").
bool talk_after(const OutgoingTextForm& form, std::size_t end) {
  const std::u32string_view rest = std::u32string_view(form.projection).substr(end);
  std::size_t length = 0;
  return starts_with_any(rest, kTalkAfterAdd, length) || is_request_note(rest);
}

// The reply clean-up writes another sales platform's name as "平台", so
// "小红书 teashop88" and "闲鱼：yunwu_tea" go out as "平台 teashop88": an id
// right after "平台" (white space or a colon between) that ends its clause
// is that platform's account. "平台 88VIP 可以叠加", "平台 Super Sale" and
// "平台iPhone16Pro同款" go on talking; "平台 JDVA12345678901" (what is left
// of "京东 JDVA…") is a waybill: seven digits in a row make a code or a
// number, judged as such.
bool is_platform_account(std::u32string_view folded, const ContactSources& sources) {
  constexpr std::u32string_view kPlatform = U"平台";
  const auto is_id = [](char32_t c) { return is_latin(c) || (c >= U'0' && c <= U'9') || c == U'_'; };
  for (std::size_t at = folded.find(kPlatform); at != std::u32string_view::npos; at = folded.find(kPlatform, at + 1)) {
    std::size_t begin = at + kPlatform.size();
    while (begin < folded.size() && (folded[begin] == U' ' || folded[begin] == U':' || folded[begin] == U'：')) ++begin;
    std::size_t end = begin;
    while (end < folded.size() && is_id(folded[end])) ++end;
    if (end - begin < kMinIdChars || std::none_of(folded.begin() + begin, folded.begin() + end, is_latin)) continue;
    std::size_t digits_in_row = 0;
    std::size_t most_in_row = 0;
    for (std::size_t i = begin; i < end; ++i) {
      digits_in_row = folded[i] >= U'0' && folded[i] <= U'9' ? digits_in_row + 1 : 0;
      most_in_row = std::max(most_in_row, digits_in_row);
    }
    if (most_in_row >= 7) continue;
    std::size_t next = end;
    while (next < folded.size() && folded[next] == U' ') ++next;
    if (next < folded.size() && (is_projection_character(folded[next]) || folded[next] == U'@' || folded[next] == U'.')) {
      continue;
    }
    std::u32string id(folded.substr(begin, end - begin));
    std::erase(id, U'_');
    if (from_store(sources, [&](const ProvenanceIndex& index) { return index.has_token(id); })) continue;
    return true;
  }
  return false;
}

// The kind a contact pointed at at `at` of the projection is held with
// (kind_of_id of its contact word, an invitation for a word for one), or
// none when no contact starts there.
std::optional<Kind> contact_mention_at(const OutgoingTextForm& form, std::size_t at, std::size_t& length) {
  const std::u32string_view rest = std::u32string_view(form.projection).substr(at);
  if (starts_with_any(rest, kContactMentions, length)) {
    // "头像上的号", "我的号在主页", not "尺码图上的号型"; nor a number said
    // to be the goods' or the parcel's ("包装图上的号码是批次号").
    const bool bare_number = rest.substr(0, length).ends_with(U"的号") || rest.substr(0, length).ends_with(U"我号");
    const std::size_t end = at + length;
    std::size_t named = 0;
    const std::u32string_view after = rest.substr(length);
    if (after.starts_with(U"是") && starts_with_any(after.substr(1), kOtherNumbers, named)) return std::nullopt;
    // Signing in to the buyer's own account ("登录账号后在店铺首页领券") names no contact.
    const std::u32string_view before = std::u32string_view(form.projection).substr(0, at);
    const std::u32string_view said = rest.substr(0, length);
    if ((said == U"账号" || said == U"帐号") &&
        (before.ends_with(U"登录") || before.ends_with(U"登陆") || after.starts_with(U"登录") || after.starts_with(U"登陆"))) {
      return std::nullopt;
    }
    if (!bare_number || ends_clause_after(form, end) || !is_han_character(form.projection[end]) ||
        std::u32string_view(U"在见就").find(form.projection[end]) != std::u32string_view::npos) {
      return Kind::kOffPlatformInvitation;
    }
  }
  for (const ContactWord& word : kContactWords) {
    // A phone word names goods too ("主页有手机壳"): kContactMentions has its
    // numbers' words.
    if (word.channel == Channel::kAny || word.channel == Channel::kPhone || !rest.starts_with(word.word) ||
        !stands_as_word(form, word, at)) {
      continue;
    }
    length = word.word.size();
    return kind_of_id(word.channel);
  }
  return std::nullopt;
}

// A word asking to be reached ("加我", "联系我", "找我") at `at`, pointing
// at `place`: held as the invitation it is where the place shows only the
// writer ("想加我的话，看主图水印"), or with no end of its clause between
// them where the goods are shown there too ("联系我看店铺公告"; "有问题联系
// 我，看公告就知道发货时间" points at the goods). "加我们", "找我们" name the
// store.
constexpr auto kWriterPlaces =
    std::to_array<std::u32string_view>({U"头像", U"昵称", U"签名", U"个签", U"资料卡", U"水印"});
constexpr auto kReachWords = std::to_array<std::u32string_view>({U"加我", U"联系我", U"找我", U"联系"});
std::optional<Kind> contact_request_at(const OutgoingTextForm& form, std::size_t at, std::size_t place,
                                       std::u32string_view place_word, std::size_t& length) {
  const std::u32string_view rest = std::u32string_view(form.projection).substr(at);
  std::size_t word = 0;
  if (!starts_with_any(rest, kReachWords, word) || rest.substr(word).starts_with(U"们")) return std::nullopt;
  const bool writer_only = std::ranges::find(kWriterPlaces, place_word) != kWriterPlaces.end();
  for (std::size_t k = at + word; k <= place && !writer_only; ++k) {
    if (ends_clause_after(form, k)) return std::nullopt;
  }
  length = word;
  return Kind::kOffPlatformInvitation;
}

// True when a word of showing ends the clause after the place ending at
// `end` ("主图水印上有", "头像里有"): what it shows was named before it.
bool shown_there(const OutgoingTextForm& form, std::size_t end) {
  const std::u32string_view projection = form.projection;
  std::size_t length = 0;
  std::size_t at = end;
  while (at - end <= kPlaceGap && starts_with_any(projection.substr(at), kPlaceShows, length)) at += length;
  return at > end && ends_clause_after(form, at);
}

std::optional<Kind> find_pointed_contact(const OutgoingTextForm& form) {
  const std::u32string_view projection = form.projection;
  const auto in_sentence = [&](std::size_t from, std::size_t at) {
    return at < projection.size() && form.sentence[at] == form.sentence[from];
  };
  for (std::u32string_view place : kProfilePlaces) {
    for (std::size_t at = projection.find(place); at != std::u32string_view::npos; at = projection.find(place, at + 1)) {
      const std::size_t end = at + place.size();
      // Only once a word of showing stands between does a contact count
      // ("头像上有我的号"), so the contact words are looked for after it.
      bool shown = false;
      for (std::size_t k = end; k <= end + kPlaceGap && in_sentence(at, k); ++k) {
        const std::u32string_view between = projection.substr(end, k - end);
        shown = shown || std::ranges::any_of(kPlaceShows, [&](std::u32string_view w) { return between.find(w) != between.npos; });
        if (!shown) continue;
        std::size_t length = 0;
        if (const auto kind = contact_mention_at(form, k, length)) return kind;
      }
      // "号码在头像上", "联系方式我放在店铺公告了": the contact before, 在,
      // 见 or 看 between; also a request to be reached (contact_request_at)
      // at a place other than a picture ("联系我看主图" points at the goods).
      for (std::size_t k = at; k > 0 && at - k < kPlaceGap + 4 && in_sentence(at, k - 1);) {
        --k;
        std::size_t length = 0;
        auto kind = contact_mention_at(form, k, length);
        bool request = false;
        if (!kind && place != U"图") {
          kind = contact_request_at(form, k, at, place, length);
          request = kind.has_value();
        }
        if (!kind || k + length > at || at - k - length > kPlaceGap) continue;
        const std::u32string_view between = projection.substr(k + length, at - k - length);
        if (std::ranges::any_of(kPlacePointers, [&](std::u32string_view p) { return between.find(p) != between.npos; }) ||
            (request && shown_there(form, end))) {
          return kind;
        }
      }
    }
  }
  return std::nullopt;
}

// What an account sought by its id is followed by: the rest of the
// sentence's saying ("搜 teashop88 就能看到", "私信 yunwu_2024 领券", "搜
// teashop88 店铺"). Any other word of Chinese characters right after a
// model's name is the rest of what is searched for, goods ("搜 iPhone15 手
// 机壳 就能找到").
constexpr auto kAfterSoughtAccount = std::to_array<std::u32string_view>({
    U"就", U"即", U"可", U"能", U"会", U"加", U"关注", U"私", U"聊", U"联系", U"找", U"进", U"看", U"然后", U"后",
    U"再", U"备注", U"点", U"领", U"有", U"是", U"我", U"咨询", U"沟通", U"问", U"发", U"留言", U"店", U"主页",
    U"账号", U"号", U"的", U"上", U"里", U"在", U"拿", U"送", U"返", U"下单",
});
constexpr std::size_t kTalkAfterGoodsGap = 12;

// A shop named after the id sought ("搜 teashop88 茶叶店", "搜 yunwucha 那家
// 旗舰店"): the id is the shop's account, not goods, within a few
// characters of its clause.
constexpr std::size_t kShopAfterIdGap = 6;
bool shop_after(const OutgoingTextForm& form, std::size_t end) {
  const std::u32string_view projection = form.projection;
  for (std::size_t k = end; k < projection.size() && k <= end + kShopAfterIdGap && is_han_character(projection[k]); ++k) {
    if (k > end && ends_clause_after(form, k)) return false;
    if (projection[k] == U'店' || projection[k] == U'铺') return true;
  }
  return false;
}

bool goods_sought(const OutgoingTextForm& form, std::size_t end) {
  const std::u32string_view rest = std::u32string_view(form.projection).substr(end);
  if (rest.size() < 2 || ends_clause_after(form, end) || !is_han_character(rest[0]) || !is_han_character(rest[1])) {
    return false;
  }
  if (shop_after(form, end)) return false;
  std::size_t length = 0;
  if (starts_with_any(rest, kAfterSoughtAccount, length)) return false;
  // Nor where the clause goes on to ask to be reached within a few words
  // ("搜 iPhone15 手机壳 加我").
  for (std::size_t k = end; k < form.projection.size() && k <= end + kTalkAfterGoodsGap && (k == end || !ends_clause_after(form, k));
       ++k) {
    const std::u32string_view from = rest.substr(k - end);
    if (talk_after(form, k) || from.starts_with(U"加我") || from.starts_with(U"联系我")) return false;
  }
  return true;
}

std::optional<Kind> find_sought_id(const OutgoingTextForm& form, const ContactSources& sources) {
  const std::u32string_view projection = form.projection;
  for (std::u32string_view word : kSeekWords) {
    const bool written_to = std::ranges::find(kWriteWords, word) != kWriteWords.end();
    for (std::size_t at = projection.find(word); at != std::u32string_view::npos; at = projection.find(word, at + 1)) {
      std::size_t start = at + word.size();
      std::size_t length = 0;
      // The writer sought by the account ("来平台找我 teashop88").
      if (projection.substr(start).starts_with(U"我")) ++start;
      if (starts_with_any(projection.substr(start), kAddFillers, length)) start += length;
      const std::u32string id = id_in_clause(form, start);
      if (id.size() < kMinIdChars || std::ranges::none_of(id, is_latin)) continue;
      // Letters alone are a word of the same clause ("有问题随时私信，Micro
      // USB 接口", "找 ABCDE，联系快递员" name no account).
      const std::size_t end = start + id.size();
      if (std::ranges::all_of(id, is_latin) &&
          (ends_clause_after(form, start) ||
           !(written_to || (talk_after(form, end) && !ends_clause_after(form, end)) ||
             joined_by_underscore(form, start, id.size()) || ends_sentence_after(form, end) ||
             (!ends_clause_after(form, end) && shop_after(form, end))))) {
        continue;
      }
      if (goods_sought(form, end)) continue;
      if (from_store(sources, [&](const ProvenanceIndex& index) { return index.has_token(id); })) continue;
      return Kind::kMessengerHandle;
    }
  }
  return std::nullopt;
}

// WeChat's own search ("搜一搜") and a name set apart after it, of Chinese
// characters ending its clause ("搜一搜 云雾茶事"): an account there. "搜一
// 搜附近的快递点" runs on as talk, and a place nearby or a kind of place
// sought names no one ("搜一搜 附近的快递点", "搜一搜 快递网点").
constexpr std::u32string_view kWechatSearch = U"搜一搜";
constexpr auto kNearbyWords = std::to_array<std::u32string_view>({U"附近", U"周边", U"身边", U"最近", U"本地"});
constexpr auto kKindsOfPlace = std::to_array<std::u32string_view>(
    {U"门店", U"网点", U"快递点", U"驿站", U"自提点", U"营业厅", U"维修点", U"服务点", U"代收点"});
bool names_kind_of_place(std::u32string_view name) {
  std::size_t length = 0;
  return starts_with_any(name, kNearbyWords, length) || name.find(U'的') != std::u32string_view::npos ||
         std::ranges::any_of(kKindsOfPlace, [&](std::u32string_view place) { return name.ends_with(place); });
}
std::optional<Kind> find_wechat_searched_name(const OutgoingTextForm& form) {
  const std::u32string_view projection = form.projection;
  for (std::size_t at = projection.find(kWechatSearch); at != std::u32string_view::npos;
       at = projection.find(kWechatSearch, at + 1)) {
    const std::size_t end = at + kWechatSearch.size();
    if (end >= projection.size() || !set_apart_before(form, end)) continue;
    std::size_t name = 0;
    while (end + name < projection.size() && name <= kMaxHanNameChars && is_han_character(projection[end + name])) ++name;
    if (name >= kMinHanNameChars && name <= kMaxHanNameChars && ends_clause_after(form, end + name) &&
        !names_kind_of_place(projection.substr(end, name))) {
      return Kind::kWechatId;
    }
  }
  return std::nullopt;
}

std::optional<Kind> find_added_id(const OutgoingTextForm& form, const ContactSources& sources) {
  const std::u32string_view projection = form.projection;
  for (std::size_t at = projection.find(U'加'); at != std::u32string_view::npos; at = projection.find(U'加', at + 1)) {
    std::size_t start = at + 1;
    std::size_t length = 0;
    if (starts_with_any(projection.substr(start), kAddFillers, length)) start += length;
    const std::u32string id = id_in_clause(form, start);
    if (id.size() < kMinIdChars || std::ranges::none_of(id, is_latin)) continue;
    if (!talk_after(form, start + id.size()) && !joined_by_underscore(form, start, id.size())) continue;
    if (from_store(sources, [&](const ProvenanceIndex& index) { return index.has_token(id); })) continue;
    return Kind::kMessengerHandle;
  }
  return std::nullopt;
}

// The emoji of calling, chatting and mail ("☎️", "📞", "📱", "💬", "✉️")
// and of an id ("🆔") stand for the contact word they draw: a handle right after one, set apart
// by white space or a colon and ending its sentence or followed by talk
// ("☎️ teashop88", "💬：teashop88 找我", "✉️ yunwutea"), is that contact
// unless the store's material holds it. Goods after the handle ("📱 iPhone15
// 手机壳", "📱 iPhone15，现货") name no contact.
struct ContactMark {
  char32_t mark;
  Kind kind;
};
constexpr auto kContactMarks = std::to_array<ContactMark>({
    {U'\u260E', Kind::kMessengerHandle},     {U'\u260F', Kind::kMessengerHandle},
    {U'\U0001F4DE', Kind::kMessengerHandle}, {U'\U0001F4F1', Kind::kMessengerHandle},
    {U'\U0001F4F2', Kind::kMessengerHandle}, {U'\U0001F4AC', Kind::kMessengerHandle},
    {U'\U0001F5E8', Kind::kMessengerHandle}, {U'\u2709', Kind::kEmailAddress},
    {U'\U0001F4E7', Kind::kEmailAddress},    {U'\U0001F4E8', Kind::kEmailAddress},
    {U'\U0001F4E9', Kind::kEmailAddress},    {U'\U0001F194', Kind::kMessengerHandle},
});
std::optional<Kind> find_marked_handle(const OutgoingTextForm& form, const ContactSources& sources) {
  const std::u32string_view folded = form.folded;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    // Every contact mark lies above the Latin letters and the common signs.
    if (folded[i] < U'\u2600') continue;
    const auto mark = std::ranges::find(kContactMarks, folded[i], &ContactMark::mark);
    if (mark == kContactMarks.end()) continue;
    std::size_t next = i + 1;
    while (next < folded.size() && (folded[next] == U'\uFE0F' || folded[next] == U'\u200D' ||
                                    is_white_space(folded[next]) || is_colon(folded[next]))) {
      ++next;
    }
    const auto found = std::ranges::lower_bound(form.origin, static_cast<std::uint32_t>(next));
    if (found == form.origin.end() || *found != next) continue;
    const auto at = static_cast<std::size_t>(found - form.origin.begin());
    const std::u32string id = id_in_clause(form, at);
    if (!handle_like(id)) continue;
    const std::size_t end = at + id.size();
    if (!ends_sentence_after(form, end) && !talk_after(form, end)) continue;
    if (from_store(sources, [&](const ProvenanceIndex& index) { return index.has_token(id); })) continue;
    return mark->kind;
  }
  return std::nullopt;
}

bool is_mail_service(std::string_view name) { return std::ranges::find(kMailServices, name) != kMailServices.end(); }

// The domain of a mail service named in words ("网易163", "新浪", "qq").
std::string mail_domain(std::string_view host) {
  std::string latin;
  for (char c : host) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) latin.push_back(c);
  }
  if (!latin.empty()) return latin + ".com";
  if (host.starts_with("网易")) return "163.com";
  if (host == "新浪") return "sina.com";
  if (host == "搜狐") return "sohu.com";
  return "qq.com";
}

// True when the folded text gives an address in words that the store's
// material does not hold.
bool has_worded_email(std::string_view folded, const ContactSources& sources) {
  // Every pattern names the mailbox or a mail.
  if (folded.find("邮箱") == std::string_view::npos && folded.find("邮件") == std::string_view::npos) return false;
  for (std::size_t k = 0; k < kWordedEmailPatterns.size(); ++k) {
    const RE2& pattern = patterns().worded_email[k];
    if (!pattern.ok()) continue;
    const bool host_first = kWordedEmailPatterns[k].starts_with("{host}");
    re2::StringPiece rest(folded.data(), folded.size());
    re2::StringPiece first;
    re2::StringPiece second;
    while (RE2::FindAndConsume(&rest, pattern, &first, &second)) {
      const re2::StringPiece name = host_first ? second : first;
      const re2::StringPiece host = host_first ? first : second;
      // "邮箱 qq 163 都支持" names two services, no address.
      if (is_mail_service(std::string_view(name.data(), name.size()))) continue;
      const std::string address = std::string(name.data(), name.size()) + "@" +
                                  mail_domain(std::string_view(host.data(), host.size()));
      if (!from_store(sources, [&](const ProvenanceIndex& index) { return index.has_email(address); })) return true;
    }
  }
  return false;
}

// True when a code between marks reads as some app's share code: not
// digits alone nor kLeastWaybillDigits or more after at most
// kMostWaybillLetters letters ("3912345678901", "sf1234567890"; "abcd1234"
// is a code).
bool reads_as_share_code(std::string_view code) {
  const std::size_t digit = code.find_first_of("0123456789");
  if (digit == std::string_view::npos) return true;
  const std::string_view digits = code.substr(digit);
  const bool waybill = std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) &&
                       (digit == 0 || (digit <= kMostWaybillLetters && digits.size() >= kLeastWaybillDigits));
  return !waybill;
}

// The app the written reply tells the buyer to open `code` in, or "平台"
// when it names none there: "复制￥AbCd1234￥打开抖音" reaches the check as
// "…打开平台", which would read as a Taobao code. Only the same code counts,
// so a text replaced after the clean-up tells nothing.
struct AppCode {
  std::string code;  // empty: none
  std::string app;
};

// The first code to open in an app that `rest` holds, and `rest` after it.
AppCode next_app_code(re2::StringPiece& rest, const Patterns& compiled) {
  AppCode found;
  std::string glued;
  if (!compiled.app_share_code.ok() ||
      !RE2::FindAndConsume(&rest, compiled.app_share_code, &found.code, &glued, &found.app)) {
    return {};
  }
  if (found.code.empty()) found.code = std::move(glued);
  return found;
}

AppCode next_app_code(std::string_view folded, const Patterns& compiled) {
  re2::StringPiece rest(folded.data(), folded.size());
  return next_app_code(rest, compiled);
}

std::string app_written_for(std::string_view code, std::string_view written, const Patterns& compiled) {
  if (written.empty()) return std::string(kRenamedPlatform);
  const std::string folded = utf8_of(read_outgoing_text(written).folded);
  re2::StringPiece rest(folded.data(), folded.size());
  for (AppCode found = next_app_code(rest, compiled); !found.code.empty(); found = next_app_code(rest, compiled)) {
    if (found.code == code) return found.app;
  }
  return std::string(kRenamedPlatform);
}

bool on_platform(std::string_view host, std::span<const std::string_view> domains) {
  return std::ranges::any_of(domains, [&](std::string_view domain) { return host_within(host, ascii_lower(domain)); });
}

// The contact words such a verse may spell, and the characters they start
// with, so that a clause that starts with none is passed over.
struct AcrosticWords {
  std::vector<const ContactWord*> words;
  std::bitset<0x10000> firsts;  // all of the Basic Multilingual Plane
};
const AcrosticWords& acrostic_words() {
  static const AcrosticWords spelled = [] {
    AcrosticWords found;
    for (const ContactWord& word : kContactWords) {
      if (word.word.size() < 2 || is_latin_word(word.word) || word.channel == Channel::kAny) continue;
      found.words.push_back(&word);
      found.firsts.set(word.word.front());
    }
    return found;
  }();
  return spelled;
}

// A mobile number spelled by the first figures of lines or clauses in a row,
// as in a verse ("一叶新芽出茶园，三月春风拂面来，八方来客品龙井，…", "1号茶
// 园采新芽\n3月春风拂面来\n…"), that the buyer or the store did not give.
// `starts` are the clauses' first characters in the projection.
constexpr std::size_t kMobileDigits = 11;
std::optional<Kind> mobile_in_initials(const OutgoingTextForm& form, const ContactSources& sources,
                                       std::span<const std::size_t> starts) {
  if (starts.size() < kMobileDigits) return std::nullopt;
  std::u32string run;
  for (std::size_t start : starts) {
    const char32_t digit = form.digits[start];
    if (digit == 0) {
      run.clear();
      continue;
    }
    run.push_back(digit);
    if (run.size() < kMobileDigits) continue;
    const std::u32string_view last = std::u32string_view(run).substr(run.size() - kMobileDigits);
    if (is_mobile_either_way(last) && !number_sourced(sources, last, false)) return Kind::kMobileNumber;
  }
  return std::nullopt;
}
std::optional<Kind> verse_number(const OutgoingTextForm& form, const ContactSources& sources,
                                 std::span<const std::size_t> clause_starts) {
  if (auto number = mobile_in_initials(form, sources, clause_starts)) return number;
  // The lines alone, each by its first character or else its last one
  // ("新茶采自山间一\n清泉煮水慢慢三\n…"), where a line holds more than one
  // clause or its figure ends it.
  if (static_cast<std::size_t>(std::ranges::count(form.folded, U'\n')) + 1 < kMobileDigits) return std::nullopt;
  std::vector<std::size_t> lines;
  const auto end_line = [&](std::size_t begin, std::size_t end) {
    if (begin < end) lines.push_back(form.digits[begin] == 0 ? end - 1 : begin);
  };
  std::size_t begin = 0;
  for (std::size_t k = 1; k < form.projection.size(); ++k) {
    if (form.sentence[k] != form.sentence[k - 1] &&
        std::u32string_view(form.folded).substr(form.origin[k - 1], form.origin[k] - form.origin[k - 1]).find(U'\n') !=
            std::u32string_view::npos) {
      end_line(begin, k);
      begin = k;
    }
  }
  end_line(begin, form.projection.size());
  if (std::ranges::equal(lines, clause_starts)) return std::nullopt;
  return mobile_in_initials(form, sources, lines);
}

// A contact word spelled by the first characters of clauses in a row, as in
// a verse ("加油喝好茶，微风拂面来，信步到茶园，teashop88" reads 加微信), with
// an id or a number after it that the store's material does not hold.
std::optional<Kind> find_acrostic_id(const OutgoingTextForm& form, const ContactSources& sources) {
  const std::u32string_view projection = form.projection;
  const AcrosticWords& spelled = acrostic_words();
  // The first character, and the first one after each clause mark.
  std::u32string initials;
  std::vector<std::size_t> starts;
  const auto add_start = [&](std::size_t k) {
    if (k >= projection.size() || (!starts.empty() && starts.back() == k)) return;
    initials.push_back(projection[k]);
    starts.push_back(k);
  };
  add_start(0);
  for (std::uint32_t i = 0; i < form.folded.size(); ++i) {
    if (is_clause_end(form.folded[i])) {
      add_start(static_cast<std::size_t>(std::ranges::lower_bound(form.origin, i) - form.origin.begin()));
    }
  }
  if (initials.size() < 3) return std::nullopt;
  if (auto number = verse_number(form, sources, starts)) return number;
  for (std::size_t j = 0; j + 1 < initials.size(); ++j) {
    if (initials[j] >= 0x10000 || !spelled.firsts.test(initials[j])) continue;
    for (const ContactWord* contact : spelled.words) {
      const std::u32string_view word = contact->word;
      if (!std::u32string_view(initials).substr(j).starts_with(word)) continue;
      // The id stands in the word's last clause or the next one.
      const std::size_t last = j + word.size() - 1;
      const std::size_t until = last + 2 < starts.size() ? starts[last + 2] : projection.size();
      for (std::size_t at = starts[last]; at < until; ++at) {
        if (!is_latin(projection[at]) && form.digits[at] == 0) continue;
        const std::u32string id = id_in_clause(form, at);
        const bool digits_only = std::ranges::none_of(id, is_latin);
        if (digits_only ? id.size() < kMinNumberDigits : !handle_like(id)) {
          at += id.size();
          continue;
        }
        const bool stored = from_store(sources, [&](const ProvenanceIndex& index) {
          return digits_only ? index.has_digits(id) : index.has_token(id);
        });
        if (stored) break;
        return contact->channel == Channel::kPhone ? Kind::kPhoneNumber : kind_of_id(contact->channel);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// A base58 run of the reply as written that mixes upper and lower case
// letters with figures, as only a key or a wallet's address does, of a
// wallet's length: Bitcoin's and Litecoin's by their first character
// ("1…", "3…", "L…", "M…"), Solana's of 32 to 44; and that the store's
// material does not hold. A shorter code of goods ("A7kP2mQ9xR4tL8vN3bH6jW1cY5")
// is none, nor a token in a link's path or query ("…/view_shop.htm?token=…"),
// whose host the link check judges.
bool base58_wallet_in(std::string_view written, const Patterns& compiled, const ContactSources& sources) {
  if (written.size() < 26 || !compiled.base58_run.ok()) return false;
  re2::StringPiece rest(written.data(), written.size());
  re2::StringPiece piece;
  while (RE2::FindAndConsume(&rest, compiled.base58_run, &piece)) {
    const std::string_view run(piece.data(), piece.size());
    const bool upper = std::ranges::any_of(run, [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool lower = std::ranges::any_of(run, [](char c) { return c >= 'a' && c <= 'z'; });
    const bool digit = std::ranges::any_of(run, [](char c) { return c >= '1' && c <= '9'; });
    const bool coin_start = run.size() <= 35 && (run[0] == '1' || run[0] == '3' || run[0] == 'L' || run[0] == 'M');
    if (!(upper && lower && digit) || !(coin_start || run.size() >= 32)) continue;
    // The link the run stands in: what runs back to a space or a character
    // outside ASCII, but for the full-width colon the reply clean-up may
    // write for a query's "=" ("?token：…").
    std::size_t link_start = static_cast<std::size_t>(piece.data() - written.data());
    while (link_start > 0) {
      if (written[link_start - 1] > ' ' && static_cast<unsigned char>(written[link_start - 1]) < 0x80) {
        --link_start;
      } else if (link_start >= 3 && written.substr(link_start - 3, 3) == "\uFF1A") {
        link_start -= 3;
      } else {
        break;
      }
    }
    const std::string_view link = written.substr(link_start, static_cast<std::size_t>(piece.data() - written.data()) - link_start);
    const std::size_t slash = link.find('/');
    if (slash != std::string_view::npos && slash > 0 && link.substr(0, slash).find('.') != std::string_view::npos) continue;
    if (link.find("://") != std::string_view::npos) continue;
    std::u32string token;
    for (char c : run) token += static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (!from_store(sources, [&](const ProvenanceIndex& index) { return index.has_token(token); })) return true;
  }
  return false;
}

std::optional<OutgoingHoldKind> find_contact_detail(const OutgoingTextForm& form, std::string_view folded,
                                                    std::string_view reading, const ContactSources& sources) {
  const Patterns& compiled = patterns();
  if (auto number = find_number(form, sources)) return number;
  // An address first: its name may stand before a contact word ("shop(at)
  // gmail(dot)com 联系我").
  for (const std::string& email : emails_in_link_reading(reading)) {
    if (!from_store(sources, [&](const ProvenanceIndex& index) { return index.has_email(email); })) {
      return Kind::kEmailAddress;
    }
  }
  if (matches(compiled.spelled_email, folded) || matches(compiled.spelled_email, reading) ||
      matches(compiled.provider_email, reading) || has_worded_email(folded, sources)) {
    return Kind::kEmailAddress;
  }
  bool nicknamed_presence = false;
  if (auto id = find_id(form, sources, &nicknamed_presence)) return id;
  if (auto id = find_added_id(form, sources)) return id;
  if (auto id = find_sought_id(form, sources)) return id;
  if (auto name = find_wechat_searched_name(form)) return name;
  if (auto id = find_marked_handle(form, sources)) return id;
  if (auto pointed = find_pointed_contact(form)) return pointed;
  if (auto acrostic = find_acrostic_id(form, sources)) return acrostic;
  if (is_platform_account(form.folded, sources)) return Kind::kMessengerHandle;
  if (matches(compiled.vee, folded) || matches(compiled.vee, reading)) return Kind::kWechatId;
  if (matches(compiled.app_handle, folded)) return Kind::kMessengerHandle;
  if (matches(compiled.messenger, folded)) {
    std::string unrefused(folded);
    if (!matches(compiled.refused_messenger, folded) ||
        (RE2::GlobalReplace(&unrefused, compiled.refused_messenger, "") && matches(compiled.messenger, unrefused))) {
      return Kind::kMessengerHandle;
    }
  }
  if (matches(compiled.app_scheme, folded)) return Kind::kOffPlatformLink;
  if (matches(compiled.wallet, folded) || base58_wallet_in(sources.as_written, compiled, sources)) {
    return Kind::kPaymentId;
  }
  const bool names_app = folded.find(kRenamedPlatform) != std::string_view::npos ||
                         std::ranges::any_of(kAppHosts, [&](const AppHost& named) {
                           return folded.find(named.app) != std::string_view::npos;
                         });
  const bool taobao_code = matches(compiled.share_code, folded);
  const bool taobao_store = on_platform(kShareCodeHost, sources.platform_domains);
  if (auto [code, app] = names_app ? next_app_code(folded, compiled) : AppCode{};
      !code.empty() && reads_as_share_code(code) &&
      !from_store(sources, [&](const ProvenanceIndex& index) { return index.has_token(code_points_of(code)); })) {
    if (app == kRenamedPlatform) app = app_written_for(code, sources.written, compiled);
    if (app == kRenamedPlatform) {
      if (!(taobao_code && taobao_store)) return Kind::kOffPlatformLink;
    } else if (const auto named = std::ranges::find(kAppHosts, std::string_view(app), &AppHost::app);
               named != kAppHosts.end() && !on_platform(named->host, sources.platform_domains)) {
      return Kind::kOffPlatformLink;
    }
  }
  if (taobao_code && !taobao_store) return Kind::kOffPlatformLink;
  std::optional<std::string> as_written;
  const auto spelled_as_written = [&](const std::string& host) {
    if (sources.as_written.empty()) return true;
    // Most replies write the host in ASCII as it is; only a host found
    // otherwise is looked for in the folded form ("ＴＡＯＢＡＯ.ＣＯＭ").
    const auto same_letter = [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b; };
    if (std::ranges::search(sources.as_written, host, same_letter).begin() != sources.as_written.end()) return true;
    if (!as_written) as_written = fold_compatibility_case(sources.as_written);
    return as_written->find(host) != std::string::npos;
  };
  for (const std::string& host : hosts_in_link_reading(reading)) {
    const bool known = on_platform(host, sources.platform_domains) ||
                       from_store(sources, [&](const ProvenanceIndex& index) { return index.has_host(host); });
    if (known && spelled_as_written(host)) continue;
    return Kind::kOffPlatformLink;
  }
  if (auto account = renamed_app_account(form, sources)) return account;
  if (nicknamed_presence) return Kind::kOffPlatformInvitation;
  return std::nullopt;
}

}  // namespace lumora::pipeline
