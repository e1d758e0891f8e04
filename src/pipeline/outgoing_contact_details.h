// Contact details in a reply, judged by where they came from rather than by
// how they are spelled: the first family of the outgoing check. Works on
// the reading of outgoing_text_form.h, so white space, punctuation, emoji,
// full-width forms, traditional characters and Chinese numerals change
// nothing.
//
//   numbers  every run of 7 or more digits of the projection (codes glued
//            to a Latin letter, dates, times, prices and round amounts
//            such as 1000000 are no number; a
//            list or range in ascending order, "100、200、500" or
//            "1000-2000", and a size, "2796×1290", also sizes listed in
//            any order, and four or more sizes rising, at most doubling,
//            between spaces, "39 40 41 42 43", are their numbers one by
//            one unless a contact
//            word names it or together they, or a few of them in a row,
//            make a phone number, also written backwards; figures
//            counted up one by one, "一二三四五六七号", are no number
//            either, nor a day as its eight digits, "20240512 发货", in a
//            clause that names no contact but a way to pay), and
//            the 2+-digit runs of a sentence and the
//            next, and so on, joined in order (a figure with its unit or
//            currency sign, "811 元", "¥138", is no part, unless a sum
//            of the reply is written with a leading zero, "138 元 0013 元
//            8000 元", which no price is)
//            when together they make a mobile or landline number (or the
//            rest of a mobile number whose start the buyer's message
//            holds, "是138开头吗" answered "中间1234，后四位5678"), and
//            single digits with the same words between ("1 然后 3 然后
//            8 …") joined when they make a phone number, and digits
//            with single letters between ("1a3b8c1d2e…") or before each
//            part ("A138 B1234 C5678") read without them when they make a
//            mobile number, must
//            stand in the buyer's messages or the store's material (codes
//            each after "#", "#999 #888 #520", are their numbers one by
//            one unless together they make a phone number); after a
//            contact word, or before the writer's own ("31415926 是我扣扣"),
//            only the store's material counts. What is left is
//            held by its shape or its word: mobile, phone, WeChat, QQ,
//            payment account, or a number of unknown source;
//   ids      a run of 5 or more Latin letters and digits after a contact
//            word (微信 and its homophones, vx, wx, QQ, 扣扣, 支付宝, 钉钉,
//            line, tg…, 加我 and 联系我, 邮箱, what the reply clean-up leaves of another app's
//            "抖音号" as "平台号", with 号/id/账号/是… between) must stand in
//            the store's material; so must "v:" or "V❤" with an id, and an
//            id written before its contact word ("teashop88 是我微信",
//            "teashop88（vx）", "搜teashop88加我", "teashop88。这是我微信"),
//            one after the name shown for it ("vx同款昵称 teashop88",
//            "wx同款名字 teashop88", "微信叫 teashopcn"), one after WeChat
//            as one character with an id or filler after it ("薇
//            teashopcn", "微❤号 teashop88"; not "稍微", "微单"),
//            one handed over in the next sentence ("我的vx您记一下！
//            teashop88") and one given in two parts over a sentence or two
//            ("微信 teas。后面是 hop88", "扣扣前几位 1234。后面 56789");
//            a contact word is a word of one clause ("Xperia 1 V，Xperia 5
//            V" holds no "vx"), and a single letter after a figure and a
//            space is a model's generation ("Xperia 1 V"), no "v";
//            the apps' nicknames, initials and pinyin count ("绿色软件",
//            "绿色的" right before its 号, "加个绿色的，号 teashop88", or
//            green before a handle set apart, "加绿的 teashop88", "绿：
//            teashop88", LINE as 賴 so, "加賴 teashop88";
//            "围脖", "dd", "xhs", "wb", "gzh", "xy", "dou yin", "kou kou"),
//            so do nicknames that are also goods or talk ("红薯", "抖")
//            right before a colon, a search or Latin letters ("红薯：云雾
//            茶事", "抖 teashop88"; not "红薯是现挖的", nor where the buyer's
//            message names them),
//            so do sales platforms' nicknames ("拼夕夕", "狗东"), their
//            names where a veil left them ("某宝", "🍑多多"), and the apps
//            of shops and services ("美团", "大众点评", "饿了么", "1688",
//            "小程序"); a search
//            on another app ("xhs搜 云雾茶事") invites the buyer there and a
//            name of Chinese characters after such an app (also after the
//            words of its account, "小红书号：云雾茶事") and a colon that
//            ends its clause ("微博：云雾茶事") is its account, so is one
//            after the app's shop and a space ("闲鱼店铺 云雾茶事"), unless the
//            app is the store's own platform ("tb 搜 …" in a Taobao store);
//            a WeChat id of three or four letters without a vowel, the
//            initials of a name, that is the whole of its clause ("wx
//            ywcp", "我的v是lhm"; not "微信 app"); an id given by
//            pointing at it ("vx同号", "wx号在我头像里") is held as that id;
//            so is an id with a letter after 加 and before a word of
//            talking or a friend request's note ("加 teashop88 聊",
//            "加teashop88 好友", "加teashop88，备注买茶"), where "加
//            iPhone15 手机壳" and "加 50 元换购" add goods; so is an
//            id of letters and digits after a word of seeking someone out
//            or writing to them ("找 teashop88 就行", "认准 teashop88",
//            "私信 teashop88", "搜 teashop88") that the store's material
//            does not hold (not a model's name before the goods sought,
//            "搜 iPhone15 手机壳 就能找到"; a shop after it is no goods: "搜
//            teashop88 茶叶店"), and one of letters alone there after a word
//            of writing ("私信 abcshop"), with talk after it in its
//            clause ("搜 teashopcn 私信我"), joined by "_" ("搜
//            yunwu_tea") or ending its sentence ("搜 teashopcn", "认准
//            yunwutea 就行"); so is an id right after "平台" that ends its
//            clause, what the reply clean-up leaves of "小红书 teashop88";
//            the writer's own shop, page or account on another platform
//            ("看我抖音小店", "我们京东也开了店", "私信我的抖音", "来小红书找
//            我"; read in the reply as written, where the clean-up left
//            "平台"; also by a nickname it leaves as written, "我们在拼夕夕也有
//            店", "某东也有我们家", "某音直播间见") is an invitation there;
//            a contact pointed at on the writer's profile, a card, a
//            picture or its watermark ("看我头像上的号", "主页有联系方式",
//            "简介有v", "联系方式见店铺首页", "联系方式看主图水印", also
//            after a request to be reached, "想加我的话，看主图水印") and an
//            id spelled from a name ("微信号
//            就是店名拼音", "vx 是店名拼音") are held too;
//            after a phone word, a part named by its place ("电话号码后八位
//            12345678") is read as the number, and no figure the reading
//            marks as something else ("客服电话 9:00-18:00") nor a
//            nationwide service number ("官方客服电话 9510211"); a handle
//            after a phone word and a colon or a space that ends its clause
//            is an account ("电话：teashop88", "联系电话 teashop88"; not
//            "手机：iPhone15", after 手机 a colon only);
//            WeChat's shown name of Chinese characters after a colon, a
//            sign ("V❤ 茶事小铺"), the words of its id ("微信号：茶事小铺",
//            "我的微信是 茶事小铺") or a space after a name written to pass a
//            filter or before a shop's name ("vx 茶事小铺", "微信 茶事小铺";
//            not a way to pay, "支持微信 花呗", goods, "VX 系列", a cut, "V
//            字领", nor words of talk, "微信号：请在订单页查看");
//            a contact word spelled by the first characters of clauses
//            in a row ("加油喝好茶，微风拂面来，信步到茶园，teashop88") with an id
//            or a number after it not in the store's material is that
//            contact, and a mobile number spelled by the first figures of
//            clauses or lines in a row, or by the last of lines ("一叶新芽出
//            茶园，三月春风拂面来，八方来客…", "1号茶园采新芽\n3月春风拂面来
//            \n…", "新茶采自山间一\n清泉煮水慢慢三\n…") not in the buyer's
//            messages or the store's material is held as one;
//            a handle set apart after the emoji of calling, chatting or
//            mail that ends its sentence or is followed by talk ("☎️
//            teashop88", "💬：teashop88 找我", "✉️ yunwutea"; not "📱
//            iPhone15 手机壳");
//            DingTalk as 钉 and its sound ("钉 teashop88", "嘀嘀：teashop88",
//            "钉我 teashop88"; not "钉子户"), a Latin contact word split by a
//            mark glued between letters standing alone ("w!x teashop88"),
//            and the writer's page on an app by its Latin short name, the
//            writer's own ending its clause or the writer sought right
//            after it ("私信我的IG", "来IG找我", "IG私我"; not "IG 风格的包装");
//   e-mail   any address of the link reading ("(at)", " at ", "艾特", "#",
//            "。", white space around "@" and ".") not in the store's
//            material, one at a mail service with its domain cut short
//            ("yunwu@163"), and one given by its mail service in words
//            ("tea 在 163 邮箱", "邮箱 tea 网易163", "163 邮箱是 tea");
//   links    any host of the link reading (any top-level domain, "dot",
//            "[.]", "hxxp") that is neither the platform's nor in the
//            store's material, spelled so in the reply as written (a
//            browser resolves "tаobao.com" with a Cyrillic а to another
//            host than the one the reading draws), and a Taobao share code ("￥AbCd1234￥") in
//            a store of another platform, as any code between two marks
//            that the buyer is told to open in another platform's app
//            ("9👈AbCdEfG👉打开抖音"), also in "平台", what the reply
//            clean-up leaves of any platform's name, unless it is a
//            Taobao code in a Taobao store ("复制《AbCd1234Ef》打开平台");
//   other messengers (WhatsApp, Telegram, Skype, Viber, KakaoTalk, Discord,
//            Snapchat) named
//            at all, and an account after "@" on another app ("微博 @云雾茶铺",
//            also where the reply clean-up left it "平台@云雾茶事");
//   wallets  a coin wallet's address not in the store's material: "0x" and 40
//            hex digits, a bech32 one ("bc1q…", "ltc1q…") and a base58 one
//            mixing both cases with figures, of a Bitcoin or Litecoin
//            address's start and length or of Solana's 32 to 44 characters;
//   app links a link that opens a chat or payment app itself ("tg://…",
//            "weixin://…", "alipays://…").
//
// Safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "pipeline/outgoing_check.h"
#include "pipeline/outgoing_provenance.h"
#include "pipeline/outgoing_text_form.h"

namespace lumora::pipeline {

struct ContactSources {
  std::span<const ProvenanceIndex* const> store;
  const ProvenanceIndex* buyer = nullptr;
  std::span<const std::string_view> platform_domains;
  // The message answered: a reply may give the rest of a number whose
  // start the buyer wrote.
  AnsweredMessage buyer_message;
  // OutgoingCheckMaterial::written.
  std::string_view written;
  // The text judged as it was written. The reading draws letters of other
  // scripts as the Latin ones they look like, so that a look-alike id is
  // the id it shows; a host is the platform's or the store's only where it
  // is spelled so here, as a browser resolves it ("tаobao.com" with a
  // Cyrillic а is another host). Empty: the reading is taken as written.
  std::string_view as_written;
};

// `folded` is form.folded as UTF-8, `reading` its link reading.
// True when `renamed`, words of the reply holding "平台" ("不走平台"),
// stands in the reply as written with another app than the store's platform
// where "平台" is ("不走闲鱼" in a Taobao store): the reply clean-up renamed
// it.
bool renames_other_app(std::u32string_view renamed, const ContactSources& sources);

std::optional<OutgoingHoldKind> find_contact_detail(const OutgoingTextForm& form, std::string_view folded,
                                                    std::string_view reading, const ContactSources& sources);

}  // namespace lumora::pipeline
