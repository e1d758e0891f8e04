import { describe, expect, it } from "vitest";
import { platformDisplayName, platformMarkInfo } from "./platform-mark";

describe("platformMarkInfo", () => {
  it.each([
    ["京东咚咚", "京", "jd"],
    ["京东", "京", "jd"],
    ["美团", "美", "meituan"],
    ["拼多多", "拼", "pdd"],
    ["抖音", "抖", "douyin"],
    ["千牛", "淘", "taobao"],
    ["闲鱼", "闲", "other"],
    ["千牛（淘宝 / 天猫）", "千", "other"],
    ["Shopify", "S", "other"],
    ["𠀋店", "𠀋", "other"], // a character outside the BMP is not split
    ["", "店", "other"],
    ["toString", "t", "other"], // object keys are not platform names
  ])("%j -> %s (%s)", (name, char, style) => {
    expect(platformMarkInfo(name)).toEqual({ char, style });
  });
});

describe("platformDisplayName", () => {
  it.each([
    ["meituan", "美团"],
    [" JD ", "京东"],
    ["pinduoduo", "拼多多"],
    ["Tmall", "天猫"],
    ["jin-ri-temai", "jin-ri-temai"], // words of a code are not joined into it
    ["jinritemai", "抖音"],
    ["美团", "美团"],
    ["京东咚咚", "京东咚咚"],
    ["meituan-store", "meituan-store"], // a name that merely starts with a code stays as typed
    ["Shopify", "Shopify"],
    ["toString", "toString"],
    ["", ""],
  ])("%j -> %j", (stored, shown) => {
    expect(platformDisplayName(stored)).toBe(shown);
  });

  it("gives a stored code the mark of its platform", () => {
    expect(platformMarkInfo("meituan")).toEqual({ char: "美", style: "meituan" });
    expect(platformMarkInfo("jd")).toEqual({ char: "京", style: "jd" });
  });
});
