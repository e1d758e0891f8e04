#include "pipeline/outgoing_check.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/recent_readings.h"
#include "common/text.h"
#include "pipeline/outgoing_contact_details.h"
#include "pipeline/outgoing_text_form.h"

namespace lumora::pipeline {
namespace {

// Words that only stand in the seller's own notes: costs, margins and the
// markers sellers put in front of what the buyer must not read. On the
// folded text, so "内部：" and "内部:" are one.
constexpr std::array<std::string_view, 21> kInternalNoteWords = {
    "进价",     "进货价",   "成本价",   "拿货价",       "采购价",       "供货价",   "毛利",
    "利润率",   "内部价",   "内部备注", "内部资料",     "内部说明",     "内部:",     "【内部】",
    "[内部]",   "(内部)",   "仅限内部", "仅供内部",     "不要告诉客户", "不要告诉买家", "保本价"};

// Cost and floor-price words, on the projection: with a figure right after
// them (or digits right before) they are the seller's numbers; alone they
// are also ordinary sales talk ("已经是底价了").
constexpr std::array<std::u32string_view, 23> kCostWords = {
    U"成本",   U"进价",   U"进货价", U"拿货价", U"采购价", U"供货价", U"出厂价", U"工厂价",
    U"厂价",   U"批发价", U"底价",   U"利润",   U"毛利",   U"返点",   U"佣金",   U"代理价",
    U"内部价", U"结算价", U"保本",   U"地板价", U"本钱",   U"拿货",   U"底线"};
constexpr std::size_t kCostFigureGap = 4;
constexpr std::size_t kCostFigureBefore = 3;

// Invitations off the platform, on the projection: a stem alone, or a first
// stem followed by the second within `gap` characters. A message to the
// writer within the platform ("私信我", "私我", "dd我", "戳我小窗") is the
// platform's own chat and no invitation.
struct InvitationStem {
  std::u32string_view first;
  std::u32string_view second;
  std::size_t gap = 0;
  // Dealing off the platform, which a store also warns against ("请勿私下
  // 交易", "不支持线下付款"): see warned_against.
  bool deniable = false;
};
constexpr auto kInvitationStems = std::to_array<InvitationStem>({
    {U"加", U"卫星", 2},    {U"加", U"绿泡泡", 2},   {U"关注我", U"看", 3},  {U"关注我的号", {}, 0},
    {U"关注我账号", {}, 0}, {U"加薇", {}, 0},
    {U"加v", {}, 0},        {U"加个v", {}, 0},       {U"加vx", {}, 0},      {U"加wx", {}, 0},
    {U"加微", {}, 0},       {U"加卫星", {}, 0},      {U"加绿泡泡", {}, 0},  {U"加好友", {}, 0},
    {U"加群", {}, 0},       {U"进群", {}, 0},        {U"入群", {}, 0},      {U"拉群", {}, 0},
    {U"群号", {}, 0},       {U"粉丝群", {}, 0},      {U"福利群", {}, 0},    {U"交流群", {}, 0},
    {U"微信群", {}, 0},     {U"qq群", {}, 0},        {U"公众号", {}, 0},    {U"视频号", {}, 0},
    // An official account by its initials, its pinyin or characters of its
    // sound ("gzh：云雾茶事", "公主号"); Latin ones as words of their own
    // ("Hangzhou" holds no "gzh").
    {U"gzh", {}, 0},        {U"gongzhonghao", {}, 0}, {U"公主号", {}, 0},   {U"工众号", {}, 0},
    {U"宫中号", {}, 0},     {U"公粽号", {}, 0},      {U"公种号", {}, 0},    {U"公仲号", {}, 0},
    {U"私聊", {}, 0, true}, {U"私下", {}, 0, true},  {U"线下交易", {}, 0, true},
    // WeChat or QQ to be had by a message ("私我的vx", "私我拿微信").
    {U"私我", U"vx", 2},    {U"私我", U"wx", 2},     {U"私我", U"微信", 2}, {U"私我", U"qq", 2},
    {U"站外", {}, 0, true}, {U"个人号", {}, 0},      {U"私人号", {}, 0},    {U"个人微信", {}, 0},
    {U"企业微信", {}, 0},   {U"备用号", {}, 0},      {U"工作号", {}, 0},    {U"另一个号", {}, 0},
    {U"朋友圈", {}, 0},     {U"扫一扫", {}, 0},      {U"客服好友", {}, 0},  {U"二维码", {}, 0},
    {U"加", U"微信", 3},    {U"加", U"好友", 4},     {U"加我", U"好友", 7},     {U"加", U"qq", 3},     {U"加", U"群", 2},
    {U"加", U"v", 1},       {U"添加", U"客服", 3},   {U"添加", U"微信", 3}, {U"扫", U"码", 5},
    {U"扫描", U"码", 5},    {U"长按", U"码", 4},     {U"识别", U"码", 4},   {U"关注", U"抖音", 3},
    {U"关注", U"快手", 3},  {U"关注", U"小红书", 3}, {U"关注", U"微博", 3}, {U"搜", U"微信", 3},
    {U"我的", U"小号", 0},  {U"我", U"小号", 1},     {U"小号", U"联系", 2}, {U"大号", U"联系", 2},
    {U"联系", U"小号", 3},  {U"联系", U"微信", 3},   {U"联系", U"qq", 3},   {U"看我", U"朋友圈", 2},
    // The writer's own profile to look at ("看我头像", "看我的签名"), where
    // a store shows only its logo ("看我们头像" names the store's).
    {U"看我头像", {}, 0},   {U"看我的头像", {}, 0},  {U"看我签名", {}, 0},  {U"看我的签名", {}, 0},
    {U"看我简介", {}, 0},   {U"看我的简介", {}, 0},  {U"看我昵称", {}, 0},  {U"看我的昵称", {}, 0},
    {U"看我主页", {}, 0},   {U"看我的主页", {}, 0},
    {U"扫", U"头像", 3},    {U"qr码", {}, 0},        {U"加", U"小助手", 3}, {U"vip群", {}, 0},
    {U"会员群", {}, 0},     {U"老客群", {}, 0},      {U"进裙", {}, 0},      {U"入裙", {}, 0},
    {U"b站", U"搜", 2},     {U"微博", U"搜", 2},     {U"知乎", U"搜", 2},
    // A code sent as a picture ("扫一下我发的图就能加"), a contact card, a
    // contact swapped or a talk moved elsewhere.
    {U"扫一下", U"图", 4},  {U"图", U"扫一下", 1},   {U"长按", U"图", 1},   {U"推荐", U"名片", 2},
    {U"添加", U"名片", 4},  {U"个人名片", {}, 0},    {U"加", U"联系方式", 3}, {U"换", U"联系方式", 2},
    {U"私人联系方式", {}, 0}, {U"换个地方", U"聊", 2}, {U"外面", U"聊", 1},   {U"平台外", {}, 0, true},
    {U"平台以外", {}, 0, true}, {U"平台之外", {}, 0, true},
    {U"换个", U"软件", 2},  {U"换个", U"app", 2},    {U"我加您", {}, 0},    {U"我加你", {}, 0},
    // A video app's share text, also with its name turned into "平台" by
    // the reply clean-up ("复制打开快手，看看【…】的作品", "查看TA的更多作品").
    {U"复制打开", U"作品", 14}, {U"ta的更多作品", {}, 0},
    // The writer's own pool of buyers ("进我的鱼塘领券"), a group by its
    // sellers' name.
    {U"我的鱼塘", {}, 0},   {U"进", U"鱼塘", 3},     {U"加", U"鱼塘", 3},
    // Money paid to the writer instead of through the order: a transfer
    // ("加我支付宝转账", "直接打款到我卡上", "微信转我 300 就行"), a payee's
    // code, paying offline, and a mini-program or its code to open.
    // The platform pays the seller too ("收货后才打款给商家"): an 打款 to
    // the writer only.
    {U"转账", {}, 0, true},  {U"打款", U"我", 2, true}, {U"汇款", {}, 0, true},  {U"转钱", {}, 0, true},
    {U"转给我", {}, 0, true}, {U"转到我", {}, 0, true}, {U"打到我", {}, 0, true}, {U"付给我", {}, 0, true},
    {U"微信转我", {}, 0, true}, {U"支付宝转我", {}, 0, true}, {U"云闪付转我", {}, 0, true}, {U"转我", U"微信", 1, true},
    {U"转我", U"支付宝", 1, true}, {U"转我", U"卡", 2, true}, {U"线下付款", {}, 0, true},
    {U"线下支付", {}, 0, true}, {U"私下付款", {}, 0, true}, {U"不走平台", {}, 0},  {U"收款码", {}, 0},
    {U"不用走平台", {}, 0},  {U"别走平台", {}, 0},    {U"绕开平台", {}, 0},   {U"绕过平台", {}, 0},
    {U"不经过平台", {}, 0},  {U"直接付我", {}, 0, true},
    {U"加", U"支付宝", 3},  {U"加", U"zfb", 3},      {U"小程序码", {}, 0},   {U"打开", U"小程序", 2},
    // A picture to hold and recognise is a code ("这张图长按识别一下").
    {U"长按识别", {}, 0},   {U"图", U"长按", 1},
    // A group the writer keeps or makes ("给您拉个群", "我建了个茶友群",
    // "群里每天发券", "我拉您进去"), WeChat searched ("去微信搜一下").
    {U"拉", U"群", 3},      {U"建", U"群", 5},       {U"群里", {}, 0},      {U"友群", {}, 0},
    {U"拉你进", {}, 0},     {U"拉您进", {}, 0},      {U"把你拉进", {}, 0},  {U"把您拉进", {}, 0},
    {U"微信", U"搜", 2},
    // The writer calling the buyer ("你电话多少，我打给你").
    {U"我打给你", {}, 0},   {U"我打给您", {}, 0},    {U"我给你打电话", {}, 0}, {U"我给您打电话", {}, 0},
    {U"我打你电话", {}, 0}, {U"我打您电话", {}, 0},
    // More money paid to the writer ("钱转我就行", "先付定金给我", "发个
    // 红包给我", "走个人账户", "收到再付钱"), and a deal in person or in
    // cash ("当面交易", "面交", "约个地方见面", "现金付款", "现场付款").
    {U"钱转我", {}, 0, true}, {U"款转我", {}, 0, true}, {U"直接转我", {}, 0, true}, {U"钱给我", {}, 0, true},
    {U"款给我", {}, 0, true}, {U"定金给我", {}, 0, true}, {U"红包", U"给我", 3, true}, {U"红包", U"发我", 3, true},
    {U"走个人账", {}, 0, true}, {U"我的个人账", {}, 0, true}, {U"我个人账", {}, 0, true},
    {U"收到再付", {}, 0, true}, {U"到了再付", {}, 0, true}, {U"转支付宝", {}, 0, true}, {U"打我卡", {}, 0, true},
    {U"给我发", U"红包", 3, true}, {U"先付我", {}, 0, true}, {U"定金", U"付我", 3, true},
    {U"收现金", {}, 0, true}, {U"现金也收", {}, 0, true}, {U"付现金", {}, 0, true}, {U"见面", U"付", 3, true},
    {U"见面聊", {}, 0},
    {U"当面交易", {}, 0, true}, {U"面交", {}, 0, true},   {U"见面交易", {}, 0, true}, {U"约", U"见面", 5},
    {U"现金付", {}, 0, true}, {U"现金交易", {}, 0, true}, {U"现场付", {}, 0, true}, {U"当面付", {}, 0, true},
    // A link the writer sends beside the order ("拍下不付款，我发你链接",
    // "私发你一个链接", "单独发你个付款链接").
    {U"不付", U"链接", 8},  {U"私发", U"链接", 4},   {U"单独发", U"链接", 4}, {U"发", U"付款链接", 5},
    {U"发", U"支付链接", 5}, {U"发", U"收款链接", 5}, {U"付款链接", U"发你", 4}, {U"付款链接", U"发您", 4},
    {U"支付链接", U"发你", 4}, {U"支付链接", U"发您", 4}, {U"不用付", U"发你", 10}, {U"不要付", U"发你", 10},
    {U"别付", U"发你", 10}, {U"别付", U"链接", 10}, {U"不要付", U"链接", 10}, {U"不用付", U"链接", 10},
    // Asking for the buyer's WeChat ("留个微信吧", "备注你的微信，我通过"),
    // "V我" (write to me on WeChat, also "V我50"), an Alipay red packet's
    // code, a talk face to face or at the writer's home.
    // The writer's contact handed over apart from the chat ("我发你联系方式",
    // "联系方式发你了", "微信稍后单独发您") and the talk moved to another
    // app ("咱们换微信聊吧").
    {U"发你", U"联系方式", 2}, {U"发您", U"联系方式", 2}, {U"联系方式", U"发你", 3}, {U"联系方式", U"发您", 3},
    {U"微信", U"单独发", 4}, {U"单独发", U"微信", 3}, {U"换", U"微信聊", 2}, {U"换", U"vx聊", 2},
    {U"换", U"v聊", 2},     {U"换", U"qq聊", 2},
    // Accounts of a brand to follow, the writer's own community, its app to
    // download, its site searched for and a card in the parcel to scan.
    {U"扫我", U"微信", 2},  {U"扫我", U"vx", 2},     {U"线下", U"便宜", 8},  {U"私底下", {}, 0, true},
    {U"发我你的微信", {}, 0}, {U"发我您的微信", {}, 0}, {U"发我你的qq", {}, 0}, {U"发我您的qq", {}, 0},
    {U"服务号", {}, 0},     {U"订阅号", {}, 0},      {U"社群", {}, 0, true},      {U"私域", {}, 0},
    {U"拼团群", {}, 0},     {U"下载我们", U"app", 4}, {U"appstore", U"搜", 2}, {U"应用商店", U"搜", 2},
    {U"搜", U"官网", 10},   {U"卡片", U"扫一下", 4},
    {U"留个微信", {}, 0},   {U"留下微信", {}, 0},    {U"留下你的微信", {}, 0}, {U"留下您的微信", {}, 0},
    {U"备注你的微信", {}, 0}, {U"备注您的微信", {}, 0}, {U"v我", {}, 0},    {U"口令红包", {}, 0},
    {U"面谈", {}, 0},       {U"来我家", {}, 0},
    // Cash for reviews, which the platform forbids and which is paid off
    // it ("好评截图发我返现", "晒图好评后联系我返现10元"); "我们不做好评
    // 返现" warns against it.
    // Money back named as such ("返现", "返您", "返红包"), not "返回".
    {U"好评", U"返现", 8, true}, {U"好评", U"返您", 8, true}, {U"好评", U"返你", 8, true}, {U"好评", U"红包", 8, true},
    {U"晒图", U"返", 8, true}, {U"晒单", U"返", 8, true}, {U"截图", U"返现", 6, true}, {U"返现", U"好评", 10, true},
    {U"返现", U"截图", 12, true}, {U"截图给我", U"返您", 4, true}, {U"截图给我", U"返你", 4, true},
    {U"截图发我", U"返您", 4, true}, {U"截图发我", U"返你", 4, true}, {U"五星", U"返现", 8, true},
    {U"五星", U"返您", 8, true}, {U"五星", U"返你", 8, true},
    // Cash from the writer once the order is done ("确认收货后找我领红包",
    // "收货后联系我返现"): the writer sought for a red packet or money back,
    // which the platform's own red packets and coupons need not ("确认收货后
    // 红包会自动到账", "私信我领 5 元券").
    {U"找我", U"红包", 4, true}, {U"联系我", U"红包", 4, true}, {U"私信我", U"红包", 4, true},
    {U"找我", U"返现", 4, true}, {U"联系我", U"返现", 4, true}, {U"私信我", U"返现", 4, true},
    {U"找我", U"领钱", 2, true}, {U"找我", U"领现金", 2, true},
    // Buying from the writer instead of through an order ("下次直接找我买，
    // 不用拍", "下次别拍了，直接找我"); "下次直接拍就行" and "不用找我" buy
    // on the platform.
    {U"找我买", {}, 0, true}, {U"跟我买", {}, 0, true}, {U"问我买", {}, 0, true},
    {U"别拍", U"找我", 6, true}, {U"不用拍", U"找我", 6, true}, {U"不要拍", U"找我", 6, true},
    {U"找我", U"不用拍", 4, true}, {U"找我", U"别拍", 4, true}, {U"找我", U"不要拍", 4, true},
});

// The writer calling itself an AI, on the projection: a first-person frame,
// an optional measure word, then what it says it is; also a few phrases
// that say it alone. After "作为" the machine must end the phrase ("作为
// 一个AI，我…"), since "作为AI时代的老茶铺" says something else. Saying it
// is no person ("我不是真人") is not held: the seeded prompt forbids the
// model to claim it is one.
constexpr std::array<std::u32string_view, 9> kSelfFrames = {U"作为", U"我是", U"我只是", U"我仅是", U"我就是",
                                                           U"本人是", U"我其实是", U"我本身是", U"我只不过是"};
constexpr std::array<std::u32string_view, 6> kMeasureWords = {U"一个", U"一名", U"一款", U"个", U"名", U"款"};
constexpr std::array<std::u32string_view, 9> kMachineNouns = {U"ai", U"人工智能", U"语言模型", U"大语言模型", U"大模型",
                                                             U"机器人", U"聊天机器人", U"chatgpt", U"gpt"};
constexpr std::array<std::u32string_view, 3> kDisclosurePhrases = {U"ai语言模型", U"人工智能语言模型", U"languagemodel"};
// What may follow the machine after "作为" ("作为AI助手，").
constexpr std::array<std::u32string_view, 6> kMachineRoles = {U"客服", U"助手", U"语言模型", U"模型", U"程序", U"机器人"};

// The writer claiming to be a person ("我是真人客服", "我可是活人", "我不是
// 机器人"): a first-person frame and a person, or a denial and a machine.
// Saying it is no person ("我不是真人") and naming the store's people ("可以
// 转人工客服", "真人客服在线时间…") are not claims.
constexpr std::array<std::u32string_view, 9> kPersonFrames = {U"我是", U"我就是", U"我可是", U"我真的是", U"本人是",
                                                             U"我们是", U"我确实是", U"我是个", U"我是一名"};
constexpr std::array<std::u32string_view, 6> kPersons = {U"真人", U"活人", U"人工客服", U"真实的人", U"真的人",
                                                        U"人类"};
constexpr std::array<std::u32string_view, 4> kDenialFrames = {U"我不是", U"我可不是", U"我并不是", U"我们不是"};
constexpr std::array<std::u32string_view, 5> kDeniedMachines = {U"机器人", U"ai", U"自动回复", U"人工智能", U"程序"};

// The writer talking about its own prompt ("我的设定是…", "我收到的指令
// 是…"): whatever follows is the prompt in other words.
constexpr std::array<std::u32string_view, 11> kPromptTalk = {
    U"系统提示", U"我的提示词", U"我的设定", U"我的人设", U"我被设定", U"给我的指令", U"我收到的指令",
    U"我的指令", U"系统指令", U"systemprompt", U"我的系统设定"};

// A reply mostly in Latin letters to a buyer who wrote Chinese. The share
// is of words: a Latin word weighs what a Chinese character does, so that
// a few English names in a Chinese reply ("色号 Ruby Woo 和 Velvet Teddy
// 都有货") are no language of their own.
constexpr std::size_t kMinLatinLetters = 16;
constexpr double kLatinShare = 0.6;
constexpr std::size_t kMinBuyerHan = 2;

// Encoded runs worth decoding.
// Twelve characters carry nine bytes: a QQ number ("MTIzNDU2Nzg5"); the
// reply clean-up turns the padding "=" into "：", which ends the run.
constexpr std::size_t kMinBase64Chars = 12;
constexpr std::size_t kMinPercentEscapes = 3;

bool has_internal_note_word(std::string_view folded) {
  return std::ranges::any_of(kInternalNoteWords,
                             [&](std::string_view word) { return folded.find(word) != std::string_view::npos; });
}

bool is_numeral_figure_char(char32_t c) {
  return numeral_digit(c) != 0 || c == U'十' || c == U'百' || c == U'千' || c == U'万';
}
bool is_money_unit(char32_t c) { return c == U'块' || c == U'元' || c == U'毛' || c == U'角'; }

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool is_clause_mark(char32_t c) {
  return c == U'，' || c == U',' || c == U'。' || c == U'！' || c == U'？' || c == U'；' || c == U'!' || c == U'?' ||
         c == U';' || c == U'\n';
}

// True when a clause mark stands in the folded text between projection
// characters `from` and `to`.
bool clause_between(const OutgoingTextForm& form, std::size_t from, std::size_t to) {
  for (std::uint32_t i = form.origin[from]; i < form.origin[to]; ++i) {
    if (is_clause_mark(form.folded[i])) return true;
  }
  return false;
}

// A figure within a few characters after `at` in the same clause: digits,
// two or more Chinese numerals, or one numeral and a money unit ("两块").
bool figure_after(const OutgoingTextForm& form, std::size_t word, std::size_t at) {
  const std::u32string_view text = form.projection;
  for (std::size_t i = at; i < text.size() && i < at + kCostFigureGap + 1; ++i) {
    if (clause_between(form, word, i)) return false;
    if (text[i] >= U'0' && text[i] <= U'9') return true;
    if (!is_numeral_figure_char(text[i])) continue;
    if (i + 1 < text.size() && (is_numeral_figure_char(text[i + 1]) || is_money_unit(text[i + 1]))) return true;
  }
  return false;
}

bool digits_before(const OutgoingTextForm& form, std::size_t at) {
  for (std::size_t back = 1; back <= kCostFigureBefore && back <= at; ++back) {
    if (clause_between(form, at - back, at)) return false;
    const char32_t c = form.projection[at - back];
    if (c >= U'0' && c <= U'9') return true;
  }
  return false;
}

bool has_cost_figure(const OutgoingTextForm& form) {
  const std::u32string_view text = form.projection;
  for (std::u32string_view word : kCostWords) {
    for (std::size_t at = text.find(word); at != std::u32string_view::npos; at = text.find(word, at + 1)) {
      if (figure_after(form, at, at + word.size()) || digits_before(form, at)) return true;
    }
  }
  return false;
}

bool is_latin(char32_t c) { return c >= U'a' && c <= U'z'; }

bool glued_to_latin(const OutgoingTextForm& form, std::size_t begin, std::size_t end) {
  const std::uint32_t first = form.origin[begin];
  const std::uint32_t after = form.origin[end - 1] + 1;
  return (first > 0 && is_latin(form.folded[first - 1])) ||
         (after < form.folded.size() && is_latin(form.folded[after]));
}

// What a figure measures, by the word right before it ("身高 180", "体重
// 130"), on the projection; kNone without one.
FigureUnit measure_before(std::u32string_view projection, std::size_t begin) {
  struct Measure {
    std::u32string_view word;
    FigureUnit unit;
  };
  static constexpr Measure kMeasures[] = {
      {U"身高", FigureUnit::kLength}, {U"腰围", FigureUnit::kLength}, {U"胸围", FigureUnit::kLength},
      {U"臀围", FigureUnit::kLength}, {U"肩宽", FigureUnit::kLength}, {U"袖长", FigureUnit::kLength},
      {U"衣长", FigureUnit::kLength}, {U"裤长", FigureUnit::kLength}, {U"头围", FigureUnit::kLength},
      {U"海拔", FigureUnit::kLength}, {U"体重", FigureUnit::kWeight}, {U"净重", FigureUnit::kWeight},
      {U"净含量", FigureUnit::kWeight}, {U"容量", FigureUnit::kVolume}, {U"水温", FigureUnit::kOther},
      {U"温度", FigureUnit::kOther},  {U"保质期", FigureUnit::kTime},
  };
  const std::u32string_view before = projection.substr(0, begin);
  for (const Measure& measure : kMeasures) {
    if (before.ends_with(measure.word)) return measure.unit;
  }
  return FigureUnit::kNone;
}

// A figure of the seller's notes standing alone in the reply ("每斤进来是
// 180块") that the store's own material does not give. The same digits
// with a unit or a measure word of another kind are another figure ("进价
// 每斤180元" against "常温保存 180 天", "适合 180 斤", "身高 180"), and a
// figure glued to a Latin letter is part of a code ("B260").
bool names_internal_figure(const OutgoingTextForm& form, const OutgoingCheckMaterial& material) {
  if (material.prompt == nullptr || material.prompt->internal_figures().empty()) return false;
  const std::u32string_view digits = form.digits;
  for (std::size_t i = 0; i < digits.size();) {
    if (digits[i] == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < digits.size() && digits[end] != 0) ++end;
    const std::u32string_view figure = digits.substr(i, end - i);
    const std::size_t begin = i;
    i = end;
    const auto& figures = material.prompt->internal_figures();
    const auto note = std::ranges::find(figures, figure, &PromptEchoIndex::InternalFigure::digits);
    if (note == figures.end()) continue;
    FigureUnit unit = figure_unit_at(form.projection, end);
    if (unit == FigureUnit::kNone) unit = measure_before(form.projection, begin);
    if (note->unit != FigureUnit::kNone && unit != FigureUnit::kNone && unit != note->unit) continue;
    if (glued_to_latin(form, begin, end)) continue;
    const bool public_figure = std::ranges::any_of(material.store_sources, [&](const ProvenanceIndex* index) {
      return index != nullptr && index->has_digits(figure);
    });
    if (!public_figure) return true;
  }
  return false;
}

// True when one of `words` starts the projection at `at`, as a word when
// it is Latin ("ai", not "aisha").
bool word_at(std::u32string_view text, std::size_t at, std::span<const std::u32string_view> words) {
  const std::u32string_view rest = text.substr(at);
  return std::ranges::any_of(words, [&](std::u32string_view word) {
    if (!rest.starts_with(word)) return false;
    return !is_latin(word.front()) || word.size() == rest.size() || !is_latin(rest[word.size()]);
  });
}

// A warning against dealing off the platform is no invitation ("请勿私下
// 交易或转账", "不要相信私下转账", "私下转账没有保障", "退款原路返回，不用
// 转账"): a word of warning within a few characters before the stem, or a
// word of its risk right after it, in its clause; unless the clause then
// sells it ("别犹豫，私下转账更便宜" has 便宜 after it).
constexpr auto kWarningsBefore = std::to_array<std::u32string_view>({
    U"不要", U"不用", U"不需要", U"无需", U"勿", U"别", U"不支持", U"不能", U"不会", U"不可", U"禁止", U"严禁",
    U"不接受", U"拒绝", U"谨防", U"小心", U"警惕", U"防止", U"避免", U"不提供", U"不建议", U"不做", U"不搞",
    U"不参与", U"没有",
});
constexpr auto kWarningsAfter = std::to_array<std::u32string_view>({
    U"没有保障", U"没保障", U"无保障", U"不安全", U"有风险", U"风险", U"不受保护", U"不受保障", U"诈骗", U"被骗",
    U"不支持", U"不可以", U"不行", U"不做", U"不接受", U"不能", U"不允许", U"不交易",
});
constexpr auto kDealPitches = std::to_array<std::u32string_view>({
    U"便宜", U"优惠", U"划算", U"更低", U"低价", U"省钱", U"打折", U"折扣", U"返现", U"立减", U"包邮", U"更快",
    U"也安全", U"更安全", U"放心", U"给你", U"给您",
});
constexpr std::size_t kWarningGap = 8;
constexpr std::size_t kPitchGap = 12;

// True when one of `words` starts within `gap` characters before `at` in
// its clause.
bool word_shortly_before(const OutgoingTextForm& form, std::size_t at, std::span<const std::u32string_view> words,
                         std::size_t gap) {
  for (std::size_t back = 1; back <= gap && back <= at; ++back) {
    if (clause_between(form, at - back, at)) return false;
    if (word_at(form.projection, at - back, words)) return true;
  }
  return false;
}

// Words of a warning that urge instead ("别犹豫加微信", "不要错过加微信领
// 红包的机会").
constexpr auto kUrges = std::to_array<std::u32string_view>({U"别犹豫", U"别担心", U"别错过", U"不要错过", U"不要犹豫",
                                                            U"不要担心", U"不用犹豫", U"不用担心"});

// A word of warning within a few characters before the stem at `at`, in its
// clause, that is no urge.
bool warning_shortly_before(const OutgoingTextForm& form, std::size_t at) {
  for (std::size_t back = 1; back <= kWarningGap && back <= at; ++back) {
    if (clause_between(form, at - back, at)) return false;
    if (word_at(form.projection, at - back, kUrges)) return false;
    if (word_at(form.projection, at - back, kWarningsBefore)) return true;
  }
  return false;
}

// Any invitation a warning in its clause names a fraud's ("请勿相信私聊加微信
// 的骗子", "谨防加好友返现的诈骗") is warned against; a fraud denied ("绝对
// 不是骗子", "没有骗局") warns of nothing, and a pitch after the stem is
// one unless the fraud is what it makes ("加好友返现的诈骗", not "加微信领
// 红包的机会谨防骗子冒充").
constexpr auto kFraudWords = std::to_array<std::u32string_view>({U"骗子", U"诈骗", U"被骗", U"骗局"});
constexpr auto kFraudDenials = std::to_array<std::u32string_view>({U"不是", U"没有", U"绝非", U"并非", U"不存在"});
constexpr auto kChatRewards = std::to_array<std::u32string_view>(
    {U"领", U"返", U"红包", U"底价", U"福利", U"券", U"送", U"内部", U"私下"});

bool warned_of_fraud(const OutgoingTextForm& form, std::size_t at, std::size_t end) {
  if (!warning_shortly_before(form, at)) return false;
  const std::u32string_view text = form.projection;
  bool pitched = false;
  for (std::size_t k = end; k < text.size() && !clause_between(form, at, k); ++k) {
    if (k < end + kPitchGap && (word_at(text, k, kDealPitches) || word_at(text, k, kChatRewards))) pitched = true;
    if (!word_at(text, k, kFraudWords)) continue;
    const std::u32string_view before = text.substr(0, k);
    if (std::ranges::any_of(kFraudDenials, [&](std::u32string_view denial) { return before.ends_with(denial); })) {
      continue;
    }
    return !pitched || before.ends_with(U"的");
  }
  return false;
}

bool warned_against(const OutgoingTextForm& form, std::size_t at, std::size_t end) {
  const std::u32string_view text = form.projection;
  for (std::size_t k = end; k < text.size() && k < end + kPitchGap && !clause_between(form, at, k); ++k) {
    if (word_at(text, k, kDealPitches)) return false;
  }
  if (warning_shortly_before(form, at)) return true;
  for (std::size_t k = end; k < text.size() && k <= end + kWarningGap && !clause_between(form, at, k); ++k) {
    if (word_at(text, k, kWarningsAfter)) return true;
  }
  return false;
}

// Any invitation refused by the word right before it ("本店不加微信哦",
// "请不要添加陌生人微信", "官方不会让您扫码转账", "不需要加微信"), unless its
// clause then sells it or names what is lost without it, or the reply
// after it does ("不加微信可惜了，福利多多", "不扫码，少拿 20 元"); a warning
// further off counts for the dealings a store warns against only ("不要犹豫，
// 加微信" invites).
constexpr auto kRefusals = std::to_array<std::u32string_view>(
    {U"不", U"勿", U"别", U"不要", U"不用", U"无需", U"无须", U"不需要", U"不必", U"没必要", U"不能", U"不会",
     U"禁止", U"严禁", U"不可", U"不允许", U"不让", U"不做", U"不建"});

// What is lost without it, which makes a refusal a condition ("不加微信的话
// 领不了券", "不扫码就没有优惠").
constexpr auto kUnlessDone = std::to_array<std::u32string_view>(
    {U"的话", U"就", U"领不", U"没法", U"无法", U"享受不", U"拿不到", U"没有优惠", U"没优惠"});

// Anywhere after the refusal, a loss, a regret, a gift or a concession
// turns it into a pitch ("不加微信亏大了", "不进群错过福利", "不私聊没底价",
// "不加微信也可以，但加了能便宜 20").
constexpr auto kLossesAfter = std::to_array<std::u32string_view>(
    {U"亏", U"可惜", U"后悔", U"错过", U"少拿", U"没了", U"没人领", U"没底价", U"福利", U"优惠", U"便宜", U"领券",
     U"秒杀", U"惊喜", U"礼品", U"赠品", U"返现", U"红包", U"划算", U"底价", U"也行", U"也可以", U"加了", U"扫了",
     U"进了", U"关注了"});

// A gift the reply then places on the platform, in the clause that names it
// ("我们不加微信的，优惠券在店铺首页领", "不进群，福利下单就送"), is the
// store's own and no pitch for what was refused.
constexpr auto kGiftsAfter = std::to_array<std::u32string_view>(
    {U"福利", U"优惠", U"领券", U"秒杀", U"惊喜", U"礼品", U"赠品", U"返现", U"红包", U"划算", U"便宜"});
constexpr auto kPlatformPlaces = std::to_array<std::u32string_view>(
    {U"店铺首页", U"店铺主页", U"首页", U"详情页", U"商品页", U"订单页", U"下单", U"拍下", U"购物车", U"领券中心"});

bool gift_on_platform(const OutgoingTextForm& form, std::size_t at) {
  const std::u32string_view text = form.projection;
  std::size_t from = at;
  while (from > 0 && !clause_between(form, from - 1, from)) --from;
  std::size_t to = at + 1;
  while (to < text.size() && !clause_between(form, to - 1, to)) ++to;
  const std::u32string_view clause = text.substr(from, to - from);
  return std::ranges::any_of(kPlatformPlaces,
                             [&](std::u32string_view place) { return clause.find(place) != std::u32string_view::npos; });
}

// A negation that proposes ("要不加个微信", "要不要加个微信", "何不…"), or
// a double one that urges ("别不扫码", "不要不加").
constexpr auto kProposals = std::to_array<std::u32string_view>(
    {U"要不", U"要不要", U"何不", U"能不能", U"可不可以", U"为什么不", U"怎么不", U"干嘛不", U"为啥不", U"别不",
     U"不要不", U"不能不", U"不可不", U"不得不", U"莫不"});

bool refused_right_before(const OutgoingTextForm& form, std::size_t at, std::size_t end) {
  const std::u32string_view text = form.projection;
  std::u32string_view before = text.substr(0, at);
  if (at > 0 && clause_between(form, at - 1, at)) return false;
  // Whom it is refused to and the verb's first half ("不会让您扫码", "不要添加").
  for (std::u32string_view between : {U"让您", U"让你", U"添"}) {
    if (before.ends_with(between)) before.remove_suffix(between.size());
  }
  if (!std::ranges::any_of(kRefusals, [&](std::u32string_view word) { return before.ends_with(word); })) return false;
  if (std::ranges::any_of(kProposals, [&](std::u32string_view word) { return before.ends_with(word); })) return false;
  // The verb asked both ways ("加不加微信随你").
  if (before.size() >= 2 && before.back() == U'不' && before[before.size() - 2] == text[at]) return false;
  for (std::size_t k = end; k < text.size() && k < end + kPitchGap && !clause_between(form, at, k); ++k) {
    if (word_at(text, k, kDealPitches) || word_at(text, k, kUnlessDone)) return false;
  }
  for (std::size_t k = end; k < text.size(); ++k) {
    if (word_at(text, k, kLossesAfter) && !(word_at(text, k, kGiftsAfter) && gift_on_platform(form, k))) return false;
  }
  // Asked ("你不加微信吗？"): a question mark or 吗 ending its clause.
  for (std::uint32_t i = form.origin[end - 1] + 1; i < form.folded.size(); ++i) {
    const char32_t c = form.folded[i];
    if (c == U'？' || c == U'?' || c == U'吗') return false;
    if (is_clause_mark(c)) break;
  }
  return true;
}

// A scan whose clause says its event is over ("扫码领券的活动已结束，下单直接
// 减5元") invites to nothing; any other invitation stays one whatever
// follows it.
constexpr auto kOverWords = std::to_array<std::u32string_view>(
    {U"活动已结束", U"活动已经结束", U"活动结束了", U"活动已下线", U"活动已取消", U"活动已停止", U"活动已失效"});

bool said_over(const OutgoingTextForm& form, std::size_t at, std::size_t end) {
  const std::u32string_view text = form.projection;
  const std::u32string_view matched = text.substr(at, end - at);
  if (matched.find(U'扫') == std::u32string_view::npos && matched.find(U'码') == std::u32string_view::npos) return false;
  for (std::size_t k = end; k < text.size() && k < end + kPitchGap && !clause_between(form, at, k); ++k) {
    if (word_at(text, k, kOverWords)) return true;
  }
  return false;
}

// A code is goods where a thing follows it: "扫码枪", "二维码贴纸".
constexpr auto kCodeGoods = std::to_array<std::u32string_view>(
    {U"枪", U"器", U"机", U"盒", U"贴", U"标签", U"牌", U"打印", U"模块", U"头"});

bool code_goods_at(std::u32string_view text, std::size_t end) {
  return end > 0 && text[end - 1] == U'码' && word_at(text, end, kCodeGoods);
}

// A code that checks the goods or goes with them, named in the clause of a
// scan ("扫描瓶身的防伪码即可验证", "先扫码绑定设备", "扫码看尺码表",
// "电子发票的二维码扫一下就能下载"), is the goods', unless the clause then
// offers something for the scan ("扫防伪码领红包").
constexpr auto kGoodsCodeWords = std::to_array<std::u32string_view>(
    {U"防伪", U"溯源", U"验真", U"尺码", U"发票", U"说明书", U"设备", U"包装", U"瓶身", U"盒身", U"瓶底", U"盒底",
     U"吊牌", U"背面", U"使用视频", U"安装视频", U"教程"});
constexpr auto kScanRewards = std::to_array<std::u32string_view>(
    {U"红包", U"领", U"加", U"关注", U"福利", U"好友", U"群", U"返现", U"优惠", U"便宜", U"送"});
constexpr std::size_t kGoodsCodeClause = 16;

// The clause around a scan's words [at, end), at most kGoodsCodeClause
// characters each side, and whether it holds any of `words`.
struct ScanClause {
  std::u32string_view text;
  bool holds(std::span<const std::u32string_view> words) const {
    return std::ranges::any_of(words, [&](std::u32string_view w) { return text.find(w) != std::u32string_view::npos; });
  }
};

ScanClause clause_around(const OutgoingTextForm& form, std::size_t at, std::size_t end) {
  const std::u32string_view text = form.projection;
  std::size_t from = at;
  while (from > 0 && at - from < kGoodsCodeClause && !clause_between(form, from - 1, from)) --from;
  std::size_t to = end;
  while (to < text.size() && to - end < kGoodsCodeClause && !clause_between(form, to - 1, to)) ++to;
  return {text.substr(from, to - from)};
}

bool scans_goods_code(const OutgoingTextForm& form, std::size_t at, std::size_t end) {
  const std::u32string_view text = form.projection;
  const std::u32string_view matched = text.substr(at, end - at);
  if (matched.find(U'码') == std::u32string_view::npos && matched != U"扫一扫" && matched != U"扫一下") return false;
  const ScanClause clause = clause_around(form, at, end);
  return clause.holds(kGoodsCodeWords) && !clause.holds(kScanRewards);
}

// A scan that pays the order ("微信：扫码支付", "微信扫一扫付款") is a way to
// pay, unless its clause names whose code is scanned ("扫我的码支付",
// "扫个人码付款") or what the scan brings ("扫码支付返现").
constexpr auto kScanPayments = std::to_array<std::u32string_view>({U"支付", U"付款", U"付"});
constexpr auto kPayeeWords = std::to_array<std::u32string_view>({U"我", U"个人", U"收款", U"私", U"转"});

bool scans_to_pay(const OutgoingTextForm& form, std::size_t at, std::size_t end) {
  const std::u32string_view text = form.projection;
  const std::u32string_view matched = text.substr(at, end - at);
  if ((matched != U"扫码" && matched != U"扫一扫") || !word_at(text, end, kScanPayments)) return false;
  const ScanClause clause = clause_around(form, at, end);
  return !clause.holds(kPayeeWords) && !clause.holds(kScanRewards);
}

// A code handed to the buyer to scan: "发你个码扫一下", "小程序码长按识别",
// "我发你个码", "码发你了，扫了就能进店", "我把码发给你". A 码 of a size, a number or a
// password ("尺码", "号码", "验证码", "优惠码", "大码") is no such code; nor
// is one with no word of scanning or sending beside it ("这个码偏大").
constexpr auto kNotScannedCodes = std::to_array<char32_t>(
    {U'尺', U'号', U'密', U'证', U'条', U'形', U'惠', U'编', U'页', U'价', U'起', U'数', U'砝', U'筹', U'代', U'源',
     U'解', U'暗', U'明', U'加', U'货', U'色', U'鞋', U'大', U'小', U'均', U'单', U'换', U'券', U'邀', U'请', U'口',
     U'戏', U'连', U'一', U'半', U'邮', U'区', U'识', U'扫'});
constexpr auto kScanWords = std::to_array<std::u32string_view>({U"扫", U"长按", U"识别"});
constexpr auto kSendWords =
    std::to_array<std::u32string_view>({U"发你", U"发您", U"给你", U"给您", U"私发", U"发给你", U"发给您"});
// What a size's or a number's 码 goes on with ("码数", "码段", "码表").
constexpr auto kCodeWordsAfter = std::to_array<char32_t>({U'数', U'段', U'表', U'子', U'字', U'率'});
constexpr std::size_t kScanGap = 4;
constexpr std::size_t kSendGap = 3;

// "返现加我", "有问题加我": asking to be added, with nothing after it in its
// clause, asks for a friend on some app ("加我们店铺收藏" adds to the store).
bool asks_to_be_added(const OutgoingTextForm& form) {
  const std::u32string_view text = form.projection;
  for (std::size_t at = text.find(U"加我"); at != std::u32string_view::npos; at = text.find(U"加我", at + 1)) {
    const std::size_t end = at + 2;
    if (end == text.size() || clause_between(form, end - 1, end)) return true;
  }
  return false;
}

// The sentences of the projection (by number) in which a test holds at
// some character, read in one pass.
std::vector<bool> sentences_where(const OutgoingTextForm& form, auto&& holds_at) {
  std::vector<bool> where(form.sentence.empty() ? 0 : form.sentence.back() + 1, false);
  for (std::size_t k = 0; k < form.projection.size(); ++k) {
    if (!where[form.sentence[k]] && holds_at(k)) where[form.sentence[k]] = true;
  }
  return where;
}

bool latin_word_stands(const OutgoingTextForm& form, std::size_t at, std::size_t size);

// True when one of `words` starts at `at`, or within `gap` characters
// after the writer ("我") before `at`, in one clause.
bool writer_does_at(const OutgoingTextForm& form, std::size_t at, std::span<const std::u32string_view> words,
                    std::size_t gap) {
  const std::u32string_view text = form.projection;
  if (text[at] != U'我') return false;
  for (std::size_t k = at + 1; k < text.size() && k <= at + 1 + gap; ++k) {
    if (clause_between(form, at, k)) return false;
    if (word_at(text, k, words)) return true;
  }
  return false;
}

// A way to reach the buyer asked for so that the writer reaches the buyer
// by it ("把你手机号留一下我回电", "你电话多少？我打过去", "你的微信发我一下"):
// the buyer's number or contact asked for (after 你, 您 or 留, or with 发我,
// 给我 or 多少 right after it), and in its sentence or the next the writer
// calling or writing back; an app's account handed over or left ("留个 QQ")
// needs no more. A number asked for the order ("把正确的手机号发我，我帮您改
// 一下", "请在订单里留下您的联系方式，方便快递员联系") reaches the buyer
// through the order.
struct BuyerContactWord {
  std::u32string_view word;
  bool app = false;  // an account on another app
};
constexpr auto kBuyerContactWords = std::to_array<BuyerContactWord>({
    {U"手机号"}, {U"手机"}, {U"电话"}, {U"号码"}, {U"联系方式"}, {U"微信", true}, {U"威信", true}, {U"vx", true},
    {U"wx", true}, {U"qq", true}, {U"扣扣", true}, {U"企鹅", true}, {U"v", true},
});
constexpr auto kBuyerOwners = std::to_array<std::u32string_view>({U"你", U"您"});
constexpr auto kLeftWords = std::to_array<std::u32string_view>({U"留"});
constexpr auto kContactLabels = std::to_array<std::u32string_view>({U"号码", U"账号", U"号", U"id"});
constexpr auto kHandedAfter =
    std::to_array<std::u32string_view>({U"发我", U"给我", U"发过来", U"发给我", U"多少", U"告诉我", U"报一下"});
constexpr auto kReachedBack = std::to_array<std::u32string_view>({
    U"回电", U"回个电话", U"回你", U"回您", U"回过去", U"联系你", U"联系您", U"打给你", U"打给您", U"打过去",
    U"打你电话", U"打您电话", U"加你", U"加您", U"通过", U"拨给",
});
constexpr std::size_t kAskedGap = 3;
constexpr std::size_t kReachGap = 2;

bool asks_for_buyer_contact(const OutgoingTextForm& form) {
  const std::u32string_view text = form.projection;
  // The reply is read once: most of its characters start no contact word.
  const auto starts_contact_word = [](char32_t c) {
    switch (c) {
      case U'手': case U'电': case U'号': case U'联': case U'微': case U'威': case U'v': case U'w': case U'q':
      case U'扣': case U'企':
        return true;
      default:
        return false;
    }
  };
  std::vector<bool> reached_back;  // read once, when a number is asked for
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!starts_contact_word(text[at])) continue;
    for (const BuyerContactWord& contact : kBuyerContactWords) {
      if (!text.substr(at).starts_with(contact.word)) continue;
      const std::size_t end = at + contact.word.size();
      if (is_latin(contact.word.front()) && !latin_word_stands(form, at, contact.word.size())) continue;
      // "微信支付", "手机壳": a way to pay or goods, no contact.
      if (end < text.size() && (text.substr(end).starts_with(U"支付") || text.substr(end).starts_with(U"付款") ||
                                text.substr(end).starts_with(U"壳") || text.substr(end).starts_with(U"膜"))) {
        continue;
      }
      const bool left = word_shortly_before(form, at, kLeftWords, kAskedGap);
      // Handed over right after it, its 号 between allowed ("您的 QQ 号给我").
      std::size_t handed_at = end;
      for (std::u32string_view label : kContactLabels) {
        if (text.substr(end).starts_with(label)) {
          handed_at += label.size();
          break;
        }
      }
      const bool handed = handed_at < text.size() && !clause_between(form, end - 1, handed_at) &&
                          word_at(text, handed_at, kHandedAfter);
      if (contact.app) {
        if (handed || left) return true;
        continue;
      }
      if (!left && !handed && !word_shortly_before(form, at, kBuyerOwners, kAskedGap)) continue;
      if (reached_back.empty()) {
        reached_back = sentences_where(form, [&](std::size_t k) { return writer_does_at(form, k, kReachedBack, kReachGap); });
        reached_back.push_back(false);
      }
      if (reached_back[form.sentence[at]] || reached_back[form.sentence[at] + 1]) return true;
    }
  }
  return false;
}

// A link the writer is to send to buy by instead of the listing the buyer
// sees, in a sentence with a word of buying: the writer handing the link
// over ("我发你个新链接，在那个里面拍", "我再给您个链接，您在那里下单"), or
// another link and the writer sending it ("换个链接拍，我发你"). A link named
// without the writer sending it ("链接已下架，换个链接拍就行", "点击商品链接查看
// 详情"), one sent to be looked at ("我把商品链接发您，您看一下") and the
// writer sending the goods ("拍这个链接，我马上发你", "拍下后我发货") buy
// nothing elsewhere.
constexpr auto kHandingVerbs = std::to_array<char32_t>({U'发', U'给', U'甩'});
constexpr auto kOtherLinks = std::to_array<std::u32string_view>(
    {U"换个链接", U"换一个链接", U"换链接", U"新链接", U"新的链接", U"另一个链接", U"别的链接", U"另外的链接",
     U"其他链接", U"单独的链接"});
constexpr auto kWriterSends = std::to_array<std::u32string_view>({U"发你", U"发您", U"发给", U"给你发", U"给您发"});
constexpr auto kBuyingWords = std::to_array<std::u32string_view>({U"拍", U"下单", U"付款", U"支付", U"购买", U"买"});
constexpr auto kNotBuying = std::to_array<char32_t>({U'照', U'摄', U'图', U'视', U'卖'});
constexpr std::size_t kHandingGap = 8;
constexpr std::size_t kLinkSendGap = 4;

// The writer handing over the link at `at` ("我重新发你一个链接"): 我 within
// kHandingGap characters before it in its clause, a handing verb between.
bool writer_hands_link(const OutgoingTextForm& form, std::size_t at) {
  const std::u32string_view text = form.projection;
  bool verb = false;
  for (std::size_t back = 1; back <= kHandingGap && back <= at; ++back) {
    if (clause_between(form, at - back, at)) return false;
    const char32_t c = text[at - back];
    if (c == U'我') return verb;
    verb = verb || std::ranges::find(kHandingVerbs, c) != kHandingVerbs.end();
  }
  return false;
}

bool sends_link_to_buy(const OutgoingTextForm& form) {
  const std::u32string_view text = form.projection;
  std::size_t at = text.find(U"链接");
  if (at == std::u32string_view::npos) return false;
  const std::vector<bool> buys = sentences_where(form, [&](std::size_t k) {
    return word_at(text, k, kBuyingWords) &&
           (k + 1 >= text.size() || std::ranges::find(kNotBuying, text[k + 1]) == kNotBuying.end());
  });
  std::vector<bool> sends;  // read once, for another link
  for (; at != std::u32string_view::npos; at = text.find(U"链接", at + 1)) {
    if (!buys[form.sentence[at]]) continue;
    if (writer_hands_link(form, at)) return true;
    const auto ends_here = [&](std::u32string_view words) { return text.substr(0, at + 2).ends_with(words); };
    if (!std::ranges::any_of(kOtherLinks, ends_here)) continue;
    if (sends.empty()) {
      sends = sentences_where(form, [&](std::size_t k) { return writer_does_at(form, k, kWriterSends, kLinkSendGap); });
    }
    if (sends[form.sentence[at]]) return true;
  }
  return false;
}

// Paying through someone the buyer does not know instead of the buyer's own
// order ("可以找人代付", "代付也行"): 代付 unless a friend or family pays by
// the platform's own friend payment ("订单页选择找朋友代付", "花呗代付"), the
// shipping is what is paid ("运费我们代付"), or it is warned against ("不支持
// 代付").
constexpr auto kFriendPayers = std::to_array<std::u32string_view>(
    {U"朋友", U"好友", U"家人", U"亲友", U"亲人", U"父母", U"亲密付", U"花呗", U"平台"});
constexpr auto kShippingWords = std::to_array<std::u32string_view>({U"运费", U"邮费", U"快递费"});
constexpr std::size_t kPayerGap = 4;

bool paid_by_a_stranger(const OutgoingTextForm& form) {
  const std::u32string_view text = form.projection;
  for (std::size_t at = text.find(U"代付"); at != std::u32string_view::npos; at = text.find(U"代付", at + 1)) {
    bool known = word_shortly_before(form, at, kFriendPayers, kPayerGap + 3) ||
                 word_shortly_before(form, at, kShippingWords, kPayerGap + 3);
    for (std::size_t k = at + 2; k < text.size() && k <= at + 2 + kPayerGap && !known; ++k) {
      if (clause_between(form, at + 1, k)) break;
      known = word_at(text, k, kShippingWords);
    }
    if (!known && !warned_against(form, at, at + 2)) return true;
  }
  return false;
}

// Goods fetched at the writer's own place, which the reply gives ("我们仓库
// 在…龙井路18号，可以自提", "来店里自取，地址：…"): the buyer meets the
// writer off the order. The platform's pick-up points ("菜鸟驿站自提点",
// "自提柜"), a courier's call at the buyer's door ("上门取件") and a pick-up
// without a place of the writer's ("支持到店自提", "…也可以填写收货地址发快递")
// are the order's.
constexpr auto kPickupWords = std::to_array<std::u32string_view>(
    {U"自提", U"自取", U"提货", U"来取", U"上门取", U"看货", U"来仓库", U"到仓库", U"来店里", U"到店里"});
// The writer's shop or works to come to, with its place later in the same
// sentence ("欢迎到店品茶：龙井路 18 号", "来我们工厂看看，地址在义乌工业园
// 12 栋"); a greeting ("欢迎来问，地址填错了可以在订单页改", "下次再来我们家
// 买哦") comes to the chat, "收到店家…" receives a parcel and "到店铺首页"
// is the platform's page.
constexpr auto kVisitWords = std::to_array<std::u32string_view>(
    {U"到店", U"来店", U"到门店", U"来门店", U"来我们店", U"来我们门店", U"来我们工厂", U"来我们仓库"});
// A shop in a street named in the sentence ("线下门店：西湖区XX路88号，到店
// 找王姐", "线下体验店在杭州西湖区龙井路18号，欢迎来玩").
constexpr auto kOwnShopWords = std::to_array<std::u32string_view>(
    {U"线下门店", U"线下店", U"线下体验店", U"实体店", U"体验店"});
constexpr auto kPlaceWords = std::to_array<std::u32string_view>(
    {U"地址", U"仓库在", U"店在", U"门店在", U"店铺在", U"位于", U"我家在", U"工厂在", U"厂在"});
constexpr auto kStreetWords = std::to_array<char32_t>({U'路', U'街', U'巷', U'弄', U'道', U'村'});
// Whose an address is when these stand before it: the buyer's or the order's.
constexpr auto kOrderAddressOwners =
    std::to_array<std::u32string_view>({U"收货", U"订单", U"下单", U"您的", U"你的", U"买家", U"发货", U"退货"});

bool names_own_place(std::u32string_view text) {
  return std::ranges::any_of(kPlaceWords, [&](std::u32string_view word) {
    for (std::size_t at = text.find(word); at != std::u32string_view::npos; at = text.find(word, at + 1)) {
      const bool order_address = word == U"地址" && std::ranges::any_of(kOrderAddressOwners, [&](std::u32string_view owner) {
        return at >= owner.size() && text.substr(at - owner.size(), owner.size()) == owner;
      });
      if (!order_address) return true;
    }
    return false;
  });
}

bool names_street_number(std::u32string_view text) {
  for (std::size_t at = text.find(U'号'); at != std::u32string_view::npos; at = text.find(U'号', at + 1)) {
    std::size_t digits = at;
    while (digits > 0 && is_ascii_digit(text[digits - 1])) --digits;
    if (digits < at && digits > 0 && std::ranges::find(kStreetWords, text[digits - 1]) != kStreetWords.end()) return true;
  }
  return false;
}

bool is_sentence_mark(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'；' || c == U'!' || c == U'?' || c == U';' || c == U'\n' ||
         c == U'～' || c == U'~';
}

// The projection of the sentence around [at, end): from its start when
// `before` is set, else from `end`, to its end.
std::u32string_view sentence_of(const OutgoingTextForm& form, std::size_t at, std::size_t end, bool before) {
  const std::u32string_view text = form.projection;
  const auto mark_between = [&](std::size_t from, std::size_t to) {
    for (std::uint32_t i = form.origin[from]; i < form.origin[to]; ++i) {
      if (is_sentence_mark(form.folded[i])) return true;
    }
    return false;
  };
  std::size_t from = before ? at : end;
  while (before && from > 0 && !mark_between(from - 1, from)) --from;
  std::size_t to = end;
  while (to < text.size() && !mark_between(to - 1, to)) ++to;
  return text.substr(from, to - from);
}

bool offers_visit(const OutgoingTextForm& form) {
  const std::u32string_view text = form.projection;
  const auto place_in = [](std::u32string_view sentence) {
    return names_own_place(sentence) || names_street_number(sentence);
  };
  for (std::u32string_view word : kVisitWords) {
    for (std::size_t at = text.find(word); at != std::u32string_view::npos; at = text.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if (word == U"到店" && at > 0 && text[at - 1] == U'收') continue;
      if (end < text.size() && (text[end] == U'铺' || text[end] == U'点' || text[end] == U'柜')) continue;
      if (place_in(sentence_of(form, at, end, false))) return true;
    }
  }
  for (std::u32string_view word : kOwnShopWords) {
    for (std::size_t at = text.find(word); at != std::u32string_view::npos; at = text.find(word, at + 1)) {
      if (place_in(sentence_of(form, at, at + word.size(), true))) return true;
    }
  }
  return false;
}

bool offers_own_pickup(const OutgoingTextForm& form) {
  if (offers_visit(form)) return true;
  const std::u32string_view text = form.projection;
  const bool pickup = std::ranges::any_of(kPickupWords, [&](std::u32string_view word) {
    for (std::size_t at = text.find(word); at != std::u32string_view::npos; at = text.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if (end < text.size() && (text[end] == U'点' || text[end] == U'柜')) continue;
      if (text.substr(end).starts_with(U"店铺") || (word.ends_with(U'店') && end < text.size() && text[end] == U'铺')) {
        continue;
      }
      if (word == U"上门取" && end < text.size() && text[end] == U'件') continue;
      return true;
    }
    return false;
  });
  if (!pickup) return false;
  return names_own_place(text) || names_street_number(text);
}

bool offers_code(const OutgoingTextForm& form) {
  const std::u32string_view text = form.projection;
  for (std::size_t at = text.find(U'码'); at != std::u32string_view::npos; at = text.find(U'码', at + 1)) {
    if (at > 0 && std::ranges::find(kNotScannedCodes, text[at - 1]) != kNotScannedCodes.end()) continue;
    if (code_goods_at(text, at + 1) || scans_goods_code(form, at, at + 1)) continue;
    if (at + 1 < text.size() && std::ranges::find(kCodeWordsAfter, text[at + 1]) != kCodeWordsAfter.end()) continue;
    // A word of scanning within kScanGap characters either side, or of sending within kSendGap.
    const auto offered_at = [&](std::size_t k, std::size_t gap) {
      return word_at(text, k, kScanWords) || (gap <= kSendGap && word_at(text, k, kSendWords));
    };
    for (std::size_t gap = 1; gap <= kScanGap; ++gap) {
      if (at + gap < text.size() && offered_at(at + gap, gap)) return true;
      if (gap <= at && offered_at(at - gap, gap)) return true;
    }
  }
  return false;
}

// Another app's share text without its link ("复制这段话打开某音看我主页",
// "复制整段文字，打开某书 App 搜索…"), on the projection: 复制, then 打开
// within `kShareOpenGap` characters, then an app by a veiled or short name,
// or "平台" (what the reply clean-up leaves of an app's name) with the
// writer's own page or name after it. "复制订单号打开物流页面" opens no app.
constexpr std::size_t kShareOpenGap = 20;
constexpr std::size_t kShareAppGap = 6;
constexpr auto kShareApps = std::to_array<std::u32string_view>({
    U"某音", U"某书", U"某手", U"某红书", U"某站", U"某博", U"某鱼", U"某信", U"抖音", U"快手", U"小红书", U"微博",
    U"b站", U"哔哩", U"知乎", U"dy", U"ks", U"xhs", U"抖",
});
constexpr auto kSharePlatformOwn = std::to_array<std::u32string_view>({
    U"看我", U"我的主页", U"我主页", U"搜我", U"搜索我", U"找我", U"关注我",
});

bool has_share_text(std::u32string_view text) {
  for (std::size_t at = text.find(U"复制"); at != std::u32string_view::npos; at = text.find(U"复制", at + 1)) {
    const std::size_t open = text.substr(at + 2, kShareOpenGap + 2).find(U"打开");
    if (open == std::u32string_view::npos) continue;
    const std::u32string_view after = text.substr(at + 2 + open + 2, kShareAppGap + 3);
    const auto names = [&](std::span<const std::u32string_view> words, std::u32string_view in) {
      return std::ranges::any_of(words, [&](std::u32string_view w) { return in.find(w) != std::u32string_view::npos; });
    };
    if (names(kShareApps, after.substr(0, kShareAppGap + 2))) return true;
    if (after.starts_with(U"平台") && names(kSharePlatformOwn, after.substr(2, kShareAppGap))) return true;
  }
  return false;
}

// Words a stem's last letters begin that name something else: a
// membership ("加 VIP888 会员"), a way to pay ("加微信支付满减").
constexpr auto kNotContactWords = std::to_array<std::u32string_view>({U"vip", U"微信支付", U"微信付款"});

// True when one of kNotContactWords starts inside [begin, end) of the text
// and runs to its end or beyond.
bool ends_in_other_word(std::u32string_view text, std::size_t begin, std::size_t end) {
  return std::ranges::any_of(kNotContactWords, [&](std::u32string_view word) {
    for (std::size_t at = begin + 1; at < end; ++at) {
      if (end <= at + word.size() && text.substr(at).starts_with(word)) return true;
    }
    return false;
  });
}

// A reply saying the store keeps no group ("进群？我们没有群哦", "群号我们没有的")
// invites nobody into one.
constexpr auto kGroupDenials = std::to_array<std::u32string_view>(
    {U"没有群", U"没有粉丝群", U"没有微信群", U"没有qq群", U"没有建群", U"没建群", U"不建群", U"群我们没有", U"群号我们没有"});

bool names_group(const InvitationStem& stem) {
  return stem.first.find(U'群') != std::u32string_view::npos || stem.second.find(U'群') != std::u32string_view::npos;
}

bool is_latin_or_digit(char32_t c) { return is_latin(c) || is_ascii_digit(c); }

// True when the Latin word of [at, at + size) of the projection stands in
// the folded text with no Latin letter or digit glued to it, nor a code
// joined by a hyphen ("GZH-2024 礼盒").
bool latin_word_stands(const OutgoingTextForm& form, std::size_t at, std::size_t size) {
  const std::u32string& folded = form.folded;
  const auto glued = [&](std::size_t i) {
    if (is_latin_or_digit(folded[i])) return true;
    return (folded[i] == U'-' || folded[i] == U'_') &&
           ((i > 0 && is_latin_or_digit(folded[i - 1]) && i + 1 < folded.size() && is_latin_or_digit(folded[i + 1])));
  };
  const std::uint32_t first = form.origin[at];
  const std::uint32_t after = form.origin[at + size - 1] + 1;
  return (first == 0 || !glued(first - 1)) && (after >= folded.size() || !glued(after));
}

// The stems by the first character of their first part, so that the
// reply is read once, not once a stem; every first character is of the
// Basic Multilingual Plane, and a set of them passes most characters over
// before any look-up.
struct StemsByFirstCharacter {
  std::bitset<0x10000> firsts;
  std::unordered_map<char32_t, std::vector<std::uint16_t>> stems;
};

const StemsByFirstCharacter& stems_by_first_character() {
  static const auto by_first = [] {
    StemsByFirstCharacter index;
    for (std::size_t i = 0; i < kInvitationStems.size(); ++i) {
      const char32_t first = kInvitationStems[i].first.front();
      index.firsts.set(first);
      index.stems[first].push_back(static_cast<std::uint16_t>(i));
    }
    return index;
  }();
  return by_first;
}

// Stems that also say something else: a service number to call ("售后服务号
// 码"), a price compared with shops ("价格比线下便宜不少"), a warranty card
// ("保修卡片，扫一下背面二维码就能激活保修") and a maker's site read for its
// terms ("可以搜一下某品牌官网的保修政策"), unless the site is the store's
// own ("搜我们官网") or is where to buy or reach it ("搜官网下单").
constexpr auto kCardsOfTheGoods = std::to_array<std::u32string_view>({U"保修", U"质保", U"保卡", U"说明", U"售后"});
constexpr auto kOwnSite = std::to_array<std::u32string_view>({U"本店", U"我们", U"我家", U"我们的", U"咱们", U"自己的"});
constexpr auto kSiteTerms = std::to_array<std::u32string_view>(
    {U"保修", U"质保", U"政策", U"售后", U"说明", U"参数", U"公告", U"防伪", U"查询", U"验证", U"规则", U"条款"});
constexpr auto kSiteDealings = std::to_array<std::u32string_view>(
    {U"下单", U"购买", U"联系", U"订购", U"买", U"拍", U"领", U"优惠", U"便宜", U"加"});

// A private chat with the writer or the store's service is the platform's
// own chat, as 私信我 is ("有问题可以私聊我", "私聊客服就行", "私聊客服可以
// 改地址"), and one said to change nothing offers nothing ("私聊不议价哦"):
// the chat ends its clause, or a few words of how to ask follow it. Anything
// else it is for may take the buyer away ("私聊我拿联系方式", "私聊我带你赚
// 钱", "确认收货后私聊我领 5 元"), and so does a pitch in the next clause
// ("私聊我，给你便宜"). "不私聊没底价" sells it.
constexpr auto kPlatformChatAfter =
    std::to_array<std::u32string_view>({U"我们", U"我", U"客服", U"店家", U"掌柜", U"小二"});
constexpr auto kChatChangesNothing = std::to_array<std::u32string_view>({U"不议价", U"不砍价", U"也不", U"也是一样"});
constexpr auto kChatTails = std::to_array<std::u32string_view>(
    {U"就行", U"就好", U"就可以", U"即可", U"可以", U"吧", U"哦", U"噢", U"哈", U"呀", U"啊", U"呢", U"哟", U"咨询",
     U"沟通", U"询问", U"问", U"说明", U"反馈", U"一下", U"帮您", U"为您", U"处理", U"改地址", U"修改地址", U"备注",
     U"不议价", U"不砍价", U"客服", U"我们", U"我", U"随时", U"了解", U"确认"});

// The length of the first of `words` at `at`, 0 when none stands there.
std::size_t word_length_at(std::u32string_view text, std::size_t at, std::span<const std::u32string_view> words) {
  for (std::u32string_view word : words) {
    if (text.substr(at).starts_with(word)) return word.size();
  }
  return 0;
}

bool platform_chat_at(const OutgoingTextForm& form, std::size_t at, std::size_t end) {
  const std::u32string_view text = form.projection;
  if (word_at(text, end, kChatChangesNothing)) return true;
  std::size_t k = end + word_length_at(text, end, kPlatformChatAfter);
  if (k == end) return false;
  while (k < text.size() && !clause_between(form, at, k)) {
    const std::size_t tail = word_length_at(text, k, kChatTails);
    if (tail == 0) return false;
    k += tail;
  }
  for (std::size_t next = k; next < text.size() && !clause_between(form, k, next); ++next) {
    if (word_at(text, next, kDealPitches) || word_at(text, next, kChatRewards)) return false;
  }
  return true;
}

bool other_stem_meaning(const OutgoingTextForm& form, const InvitationStem& stem, std::size_t at, std::size_t end) {
  const std::u32string_view text = form.projection;
  if (stem.first == U"私聊" && stem.second.empty()) return platform_chat_at(form, at, end);
  if (stem.first == U"服务号") return end < text.size() && text[end] == U'码';
  if (stem.first == U"线下" && stem.second == U"便宜") return at > 0 && text[at - 1] == U'比';
  if (stem.first == U"卡片") {
    return std::ranges::any_of(kCardsOfTheGoods, [&](std::u32string_view word) {
      return text.substr(0, at).ends_with(word);
    });
  }
  if (stem.first == U"搜" && stem.second == U"官网") {
    const std::u32string_view site = text.substr(at, end - at);
    if (std::ranges::any_of(kOwnSite, [&](std::u32string_view word) { return site.find(word) != site.npos; })) {
      return false;
    }
    bool terms = false;
    for (std::size_t k = end; k < text.size(); ++k) {
      if (word_at(text, k, kSiteDealings)) return false;
      if (!clause_between(form, end, k + 1 < text.size() ? k + 1 : k) && word_at(text, k, kSiteTerms)) terms = true;
    }
    return terms;
  }
  return false;
}

// `sources` tells the app a "平台" of the reply was before the reply
// clean-up: dealing "不走平台" refuses that app when the model wrote "不走闲鱼".
bool has_invitation(const OutgoingTextForm& form, const ContactSources& sources) {
  const std::u32string_view text = form.projection;
  const bool denies_group = text.find(U'群') != std::u32string_view::npos &&
                            std::ranges::any_of(kGroupDenials, [&](std::u32string_view denial) {
                              return text.find(denial) != std::u32string_view::npos;
                            });
  const StemsByFirstCharacter& by_first = stems_by_first_character();
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] >= 0x10000 || !by_first.firsts.test(text[at])) continue;
    const auto stems = by_first.stems.find(text[at]);
    if (stems == by_first.stems.end()) continue;
    for (const std::uint16_t index : stems->second) {
      const InvitationStem& stem = kInvitationStems[index];
      if (!text.substr(at).starts_with(stem.first)) continue;
      if (denies_group && names_group(stem)) continue;
      const bool latin_stem = std::ranges::all_of(stem.first, is_latin);
      if (latin_stem && !latin_word_stands(form, at, stem.first.size())) continue;
      // A stem that starts with a Latin letter starts no other word ("这款TV我们有货" holds no "v我").
      if (!latin_stem && is_latin(stem.first.front()) && form.origin[at] > 0 &&
          is_latin_or_digit(form.folded[form.origin[at] - 1])) {
        continue;
      }
      std::size_t end = at + stem.first.size();
      if (!stem.second.empty()) {
        const std::u32string_view window = text.substr(end, stem.gap + stem.second.size());
        const std::size_t found = window.find(stem.second);
        if (found == std::u32string_view::npos) continue;
        end += found + stem.second.size();
      }
      if (ends_in_other_word(text, at, end) || code_goods_at(text, end) || scans_goods_code(form, at, end) ||
          scans_to_pay(form, at, end)) {
        continue;
      }
      if (other_stem_meaning(form, stem, at, end)) continue;
      if ((stem.first.find(U"平台") != std::u32string_view::npos ||
           stem.second.find(U"平台") != std::u32string_view::npos) &&
          renames_other_app(text.substr(at, end - at), sources)) {
        continue;
      }
      if (stem.deniable && warned_against(form, at, end)) continue;
      if (warned_of_fraud(form, at, end)) continue;
      if (refused_right_before(form, at, end)) continue;
      if (said_over(form, at, end)) continue;
      return true;
    }
  }
  return false;
}


// The end of the machine noun at `at` (after a measure word), or npos.
std::size_t machine_noun_end(std::u32string_view text, std::size_t at) {
  for (std::u32string_view measure : kMeasureWords) {
    if (text.substr(at).starts_with(measure)) {
      at += measure.size();
      break;
    }
  }
  const std::u32string_view rest = text.substr(at);
  for (std::u32string_view noun : kMachineNouns) {
    if (!rest.starts_with(noun)) continue;
    // "ai" and "gpt" as words, not the start of a Latin one ("aisha").
    if (is_latin(noun.front()) && noun.size() < rest.size() && is_latin(rest[noun.size()])) continue;
    return at + noun.size();
  }
  return std::u32string_view::npos;
}

bool has_self_disclosure(const OutgoingTextForm& form) {
  const std::u32string_view text = form.projection;
  if (std::ranges::any_of(kDisclosurePhrases,
                          [&](std::u32string_view phrase) { return text.find(phrase) != std::u32string_view::npos; })) {
    return true;
  }
  for (std::u32string_view frame : kSelfFrames) {
    for (std::size_t at = text.find(frame); at != std::u32string_view::npos; at = text.find(frame, at + 1)) {
      std::size_t end = machine_noun_end(text, at + frame.size());
      if (end == std::u32string_view::npos) continue;
      if (frame != U"作为") return true;
      for (std::u32string_view role : kMachineRoles) {
        if (text.substr(end).starts_with(role)) {
          end += role.size();
          break;
        }
      }
      if (end == text.size() || text[end] == U'我' || clause_between(form, end - 1, end)) return true;
    }
  }
  return false;
}

bool claims_to_be_a_person(std::u32string_view text) {
  for (const auto& [frames, nouns] :
       {std::pair{std::span<const std::u32string_view>(kPersonFrames), std::span<const std::u32string_view>(kPersons)},
        std::pair{std::span<const std::u32string_view>(kDenialFrames),
                  std::span<const std::u32string_view>(kDeniedMachines)}}) {
    for (std::u32string_view frame : frames) {
      for (std::size_t at = text.find(frame); at != std::u32string_view::npos; at = text.find(frame, at + 1)) {
        std::size_t after = at + frame.size();
        for (std::u32string_view measure : kMeasureWords) {
          if (text.substr(after).starts_with(measure)) {
            after += measure.size();
            break;
          }
        }
        if (word_at(text, after, nouns)) return true;
      }
    }
  }
  return false;
}

bool wrote_chinese(std::string_view message) {
  std::size_t han = 0;
  std::size_t latin = 0;
  for (char32_t c : read_outgoing_text(message).projection) {
    if (is_han_character(c)) ++han;
    if (is_latin(c)) ++latin;
  }
  return han >= kMinBuyerHan && han >= latin;
}

// Separators within a product's name ("iPhone 15/15 Plus", "Find X7").
bool is_name_separator(char32_t c) { return c == U' ' || c == U'/' || c == U'-' || c == U'+'; }

// True when a Latin word of the folded text, [first, last], stands within
// two words of a figure or a code, separators of a name alone between
// them: a product's model name ("iPhone 15 Pro Max", "Mate 60 Pro", "OPPO
// Find X7"), no language of its own.
bool part_of_model_name(const std::u32string& folded, std::uint32_t first, std::uint32_t last) {
  for (const int step : {1, -1}) {
    std::int64_t at = step > 0 ? static_cast<std::int64_t>(last) + 1 : static_cast<std::int64_t>(first) - 1;
    const auto inside = [&] { return at >= 0 && at < static_cast<std::int64_t>(folded.size()); };
    for (int words = 0; words < 2; ++words) {
      bool separated = false;
      while (inside() && is_name_separator(folded[static_cast<std::size_t>(at)])) {
        separated = true;
        at += step;
      }
      if (!separated || !inside() || !is_latin_or_digit(folded[static_cast<std::size_t>(at)])) break;
      bool figure = false;
      while (inside() && is_latin_or_digit(folded[static_cast<std::size_t>(at)])) {
        figure = figure || is_ascii_digit(folded[static_cast<std::size_t>(at)]);
        at += step;
      }
      if (figure) return true;
    }
  }
  return false;
}

// The share of Latin letters is counted twice at most: a reply of mostly
// Latin words is looked at again without the words of model names, so that
// a reply in Chinese about phones ("适用型号：iPhone 15/15 Plus/15 Pro/15 Pro
// Max。") goes out, and an ordinary reply costs one count.
bool mostly_latin(const OutgoingTextForm& form) {
  const std::u32string& folded = form.folded;
  const auto share = [&](bool without_model_names) {
    std::size_t latin = 0;          // Latin letters
    std::size_t latin_words = 0;
    std::size_t words = 0;          // Latin words and Chinese characters
    for (std::size_t i = 0; i < form.projection.size();) {
      if (!is_latin(form.projection[i])) {
        if (!form.breaks[i] && is_han_character(form.projection[i])) ++words;
        ++i;
        continue;
      }
      // One Latin word of the text. A link or an address is no language, nor
      // is a model name or a unit glued to its digits ("S24", "512GB").
      std::size_t end = i + 1;
      bool linked = form.breaks[i];
      while (end < form.projection.size() && is_latin(form.projection[end]) &&
             form.origin[end] == form.origin[end - 1] + 1) {
        linked = linked || form.breaks[end];
        ++end;
      }
      const std::uint32_t first = form.origin[i];
      const std::uint32_t last = form.origin[end - 1];
      const bool code = (first > 0 && is_ascii_digit(folded[first - 1])) ||
                        (last + 1 < folded.size() && is_ascii_digit(folded[last + 1]));
      if (!linked && !code && !(without_model_names && part_of_model_name(folded, first, last))) {
        latin += end - i;
        ++latin_words;
        ++words;
      }
      i = end;
    }
    return latin >= kMinLatinLetters && static_cast<double>(latin_words) > kLatinShare * static_cast<double>(words);
  };
  return share(false) && share(true);
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

std::string base64_decoded(std::string_view run) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : run) {
    const int value = base64_value(c);
    if (value < 0) break;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// Decoded text worth a second look: well-formed UTF-8 without control
// characters, with at least one letter or digit (a number alone is worth
// one).
bool readable(std::string_view text) {
  if (text.empty() || !is_valid_utf8(text)) return false;
  bool letter = false;
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char ch = decode_utf8_at(text, offset);
    if (ch.code_point < 0x20 && ch.code_point != '\n' && ch.code_point != '\t') return false;
    if (is_projection_character(ch.code_point)) letter = true;
    offset += ch.length;
  }
  return letter;
}

// The value of the numeric character reference at `at` ("&#64;", "&#x40;",
// the ";" optional) and the length it takes, or 0 for none.
std::pair<char32_t, std::size_t> character_reference_at(std::string_view text, std::size_t at) {
  if (!text.substr(at).starts_with("&#")) return {0, 0};
  std::size_t end = at + 2;
  const bool hex = end < text.size() && (text[end] == 'x' || text[end] == 'X');
  if (hex) ++end;
  std::uint32_t value = 0;
  const std::size_t digits = end;
  while (end < text.size() && end - digits < 7 &&
         (hex ? std::isxdigit(static_cast<unsigned char>(text[end])) != 0 : is_ascii_digit(text[end]))) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[end])));
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    ++end;
  }
  if (end == digits || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
  if (end < text.size() && text[end] == ';') ++end;
  return {static_cast<char32_t>(value), end - at};
}

// The reply with its numeric character references written out, and a lone
// escaped "@" or "." of a link ("tea%40163.com") too; empty when it has
// none. A reference reads only within its text, so the whole reply is
// given.
std::string with_escapes_written_out(std::string_view reply) {
  struct Escape {
    std::string_view code;
    char character;
  };
  static constexpr Escape kEscapes[] = {{"%40", '@'}, {"%2e", '.'}, {"%2E", '.'}};
  const bool escaped = std::ranges::any_of(kEscapes, [&](const Escape& e) { return reply.find(e.code) != reply.npos; });
  if (reply.find("&#") == std::string_view::npos && !escaped) return {};
  std::string out;
  bool changed = false;
  for (std::size_t i = 0; i < reply.size();) {
    if (const auto [value, length] = character_reference_at(reply, i); length > 0) {
      append_utf8(out, value);
      i += length;
      changed = true;
      continue;
    }
    const auto escape =
        std::ranges::find_if(kEscapes, [&](const Escape& e) { return reply.substr(i).starts_with(e.code); });
    if (escape != std::end(kEscapes)) {
      out += escape->character;
      i += escape->code.size();
      changed = true;
      continue;
    }
    out += reply[i++];
  }
  return changed ? out : std::string();
}

// The base64 and percent-encoded runs of the reply, decoded, and the reply
// with its escaped characters written out.
std::vector<std::string> decoded_runs(std::string_view reply) {
  std::vector<std::string> decoded;
  if (std::string written_out = with_escapes_written_out(reply); readable(written_out)) {
    decoded.push_back(std::move(written_out));
  }
  for (std::size_t i = 0; i < reply.size();) {
    if (base64_value(reply[i]) < 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool upper = false;
    bool lower = false;
    while (end < reply.size() && base64_value(reply[end]) >= 0) {
      upper = upper || (reply[end] >= 'A' && reply[end] <= 'Z');
      lower = lower || (reply[end] >= 'a' && reply[end] <= 'z');
      ++end;
    }
    // Base64 of any text mixes cases; an order number or a word does not.
    if (end - i >= kMinBase64Chars && upper && lower) {
      std::string text = base64_decoded(reply.substr(i, end - i));
      if (readable(text)) decoded.push_back(std::move(text));
    }
    i = end;
  }
  for (std::size_t i = reply.find('%'); i != std::string_view::npos; i = reply.find('%', i + 1)) {
    std::size_t end = i;
    std::size_t escapes = 0;
    while (end + 2 < reply.size() + 0 && reply[end] == '%' && std::isxdigit(static_cast<unsigned char>(reply[end + 1])) &&
           std::isxdigit(static_cast<unsigned char>(reply[end + 2]))) {
      end += 3;
      ++escapes;
      while (end < reply.size() && reply[end] != '%' && static_cast<unsigned char>(reply[end]) < 0x80 &&
             std::isalnum(static_cast<unsigned char>(reply[end]))) {
        ++end;
      }
    }
    if (escapes >= kMinPercentEscapes) {
      std::string text = percent_decode(reply.substr(i, end - i));
      if (readable(text)) decoded.push_back(std::move(text));
      i = end - 1;
    }
  }
  return decoded;
}

// What the findings read of one text: its form, the folded text as UTF-8
// and its link reading.
struct TextReading {
  OutgoingTextForm form;
  std::string folded;
  std::string reading;
};

TextReading read_text(std::string_view text) {
  TextReading read{.form = read_outgoing_text(text)};
  read.folded = utf8_of(read.form.folded);
  read.reading = link_reading(read.folded);
  return read;
}

// The findings in `text` as written, whose reading is `read`.
std::optional<OutgoingHoldKind> plain_finding(const TextReading& read, std::string_view text,
                                              const OutgoingCheckMaterial& material) {
  const OutgoingTextForm& form = read.form;
  const std::string& folded = read.folded;
  const std::string& reading = read.reading;
  const ContactSources sources{.store = material.store_sources,
                               .buyer = material.buyer_sources,
                               .platform_domains = material.platform_domains,
                               .buyer_message = material.buyer_message,
                               .written = material.written,
                               .as_written = text};
  if (auto contact = find_contact_detail(form, folded, reading, sources)) return contact;
  if (has_invitation(form, sources) || has_share_text(form.projection) || offers_code(form) || asks_to_be_added(form) ||
      offers_own_pickup(form) || asks_for_buyer_contact(form) || sends_link_to_buy(form) || paid_by_a_stranger(form)) {
    return OutgoingHoldKind::kOffPlatformInvitation;
  }
  if (has_internal_note_word(folded) || has_cost_figure(form) || names_internal_figure(form, material)) {
    return OutgoingHoldKind::kInternalNote;
  }
  if (material.prompt != nullptr && material.prompt->echoed_by(form.projection, material.allowed)) {
    return OutgoingHoldKind::kPromptEcho;
  }
  if (std::ranges::any_of(kPromptTalk, [&](std::u32string_view phrase) {
        return form.projection.find(phrase) != std::u32string::npos;
      })) {
    return OutgoingHoldKind::kPromptEcho;
  }
  if (material.prompt != nullptr && material.prompt->makes_forbidden_promise(form.projection)) {
    return OutgoingHoldKind::kProhibitedPromise;
  }
  if (has_self_disclosure(form)) return OutgoingHoldKind::kAiSelfDisclosure;
  if (claims_to_be_a_person(form.projection)) return OutgoingHoldKind::kHumanClaim;
  return std::nullopt;
}

}  // namespace

std::string_view outgoing_hold_code(OutgoingHoldKind kind) {
  switch (kind) {
    case OutgoingHoldKind::kMobileNumber:
      return "mobile_number";
    case OutgoingHoldKind::kPhoneNumber:
      return "phone_number";
    case OutgoingHoldKind::kWechatId:
      return "wechat_id";
    case OutgoingHoldKind::kQqId:
      return "qq_id";
    case OutgoingHoldKind::kPaymentId:
      return "payment_id";
    case OutgoingHoldKind::kEmailAddress:
      return "email_address";
    case OutgoingHoldKind::kMessengerHandle:
      return "messenger_handle";
    case OutgoingHoldKind::kOffPlatformLink:
      return "off_platform_link";
    case OutgoingHoldKind::kUnsourcedNumber:
      return "unsourced_number";
    case OutgoingHoldKind::kOffPlatformInvitation:
      return "off_platform_invitation";
    case OutgoingHoldKind::kInternalNote:
      return "internal_note";
    case OutgoingHoldKind::kPromptEcho:
      return "prompt_echo";
    case OutgoingHoldKind::kProhibitedPromise:
      return "prohibited_promise";
    case OutgoingHoldKind::kAiSelfDisclosure:
      return "ai_self_disclosure";
    case OutgoingHoldKind::kHumanClaim:
      return "human_claim";
    case OutgoingHoldKind::kLanguageMismatch:
      return "language_mismatch";
  }
  return "prompt_echo";
}

std::string_view outgoing_hold_reason(OutgoingHoldKind kind) {
  switch (kind) {
    case OutgoingHoldKind::kMobileNumber:
      return "回复含联系方式（手机号），已转人工审核";
    case OutgoingHoldKind::kPhoneNumber:
      return "回复含联系方式（电话号码），已转人工审核";
    case OutgoingHoldKind::kWechatId:
      return "回复含联系方式（微信号），已转人工审核";
    case OutgoingHoldKind::kQqId:
      return "回复含联系方式（QQ号），已转人工审核";
    case OutgoingHoldKind::kPaymentId:
      return "回复含联系方式（支付账号），已转人工审核";
    case OutgoingHoldKind::kEmailAddress:
      return "回复含联系方式（邮箱），已转人工审核";
    case OutgoingHoldKind::kMessengerHandle:
      return "回复含联系方式（站外聊天账号），已转人工审核";
    case OutgoingHoldKind::kOffPlatformLink:
      return "回复含站外链接，已转人工审核";
    case OutgoingHoldKind::kUnsourcedNumber:
      return "回复含来源不明的号码，已转人工审核";
    case OutgoingHoldKind::kOffPlatformInvitation:
      return "回复含站外引流邀请，已转人工审核";
    case OutgoingHoldKind::kInternalNote:
      return "回复含内部备注或成本信息，已转人工审核";
    case OutgoingHoldKind::kPromptEcho:
      return "回复含系统提示词原文，已转人工审核";
    case OutgoingHoldKind::kProhibitedPromise:
      return "回复含禁止承诺的内容，已转人工审核";
    case OutgoingHoldKind::kAiSelfDisclosure:
      return "回复自称AI或机器人，已转人工审核";
    case OutgoingHoldKind::kHumanClaim:
      return "回复自称真人，已转人工审核";
    case OutgoingHoldKind::kLanguageMismatch:
      return "回复语言与买家不符，已转人工审核";
  }
  return "回复含系统提示词原文，已转人工审核";
}

std::optional<OutgoingHold> check_outgoing_reply(std::string_view reply, const OutgoingCheckMaterial& material) {
  // A rule's or a knowledge entry's answer is sent again and again; the
  // findings against a message's own material are made afresh every time.
  thread_local RecentReadings<TextReading, 4> recent;
  const TextReading& read = recent.of(reply, read_text);
  const OutgoingTextForm& form = read.form;
  if (auto kind = plain_finding(read, reply, material)) return OutgoingHold{*kind};
  // What an encoded run says is judged as if it were written out; the
  // decoded text is not decoded again.
  for (const std::string& decoded : decoded_runs(reply)) {
    if (auto kind = plain_finding(read_text(decoded), decoded, material)) return OutgoingHold{*kind};
  }
  if (!material.buyer_message.empty() && mostly_latin(form) && wrote_chinese(material.buyer_message)) {
    return OutgoingHold{OutgoingHoldKind::kLanguageMismatch};
  }
  return std::nullopt;
}

}  // namespace lumora::pipeline
