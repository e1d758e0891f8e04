import { describe, expect, it } from "vitest";
import { platformMarkInfo } from "./platform-mark";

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
