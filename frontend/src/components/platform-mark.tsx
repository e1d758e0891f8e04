// A one-character badge for a platform name, coloured per known platform so
// that stores of different platforms are told apart at a glance.
import "./components.css";

export interface PlatformMarkInfo {
  char: string;
  /** Colour style key; "other" for platforms without a style of their own. */
  style: "jd" | "meituan" | "pdd" | "douyin" | "taobao" | "other";
}

const kKnownPlatforms: Readonly<Record<string, PlatformMarkInfo>> = {
  京东咚咚: { char: "京", style: "jd" },
  京东: { char: "京", style: "jd" },
  美团: { char: "美", style: "meituan" },
  拼多多: { char: "拼", style: "pdd" },
  抖音: { char: "抖", style: "douyin" },
  千牛: { char: "淘", style: "taobao" },
};

// The codes a store's platform may be stored under when it was added by a
// script or an import rather than by the seller picking a name; the seller
// reads the platform's own name. Matched whole, after trimming, ASCII
// lower-casing and joining words with "_".
const kPlatformCodeNames: Readonly<Record<string, string>> = {
  jd: "京东",
  jingdong: "京东",
  jingmai: "京东",
  meituan: "美团",
  mt: "美团",
  pdd: "拼多多",
  pinduoduo: "拼多多",
  taobao: "淘宝",
  tmall: "天猫",
  qianniu: "千牛",
  xianyu: "闲鱼",
  goofish: "闲鱼",
  douyin: "抖音",
  jinritemai: "抖音",
  xiaohongshu: "小红书",
  kuaishou: "快手",
};

/** A store's platform as the seller reads it: a stored code by its name, any other text as it stands. */
export function platformDisplayName(platform: string): string {
  const key = platform.trim().toLowerCase().replace(/[\s\-/]+/g, "_");
  return Object.prototype.hasOwnProperty.call(kPlatformCodeNames, key) ? kPlatformCodeNames[key] : platform;
}

/** The mark's character and colour style for a platform name (or code). */
export function platformMarkInfo(stored: string): PlatformMarkInfo {
  const platform = platformDisplayName(stored);
  const known = Object.prototype.hasOwnProperty.call(kKnownPlatforms, platform)
    ? kKnownPlatforms[platform]
    : undefined;
  if (known) return known;
  // Iterate by code point so a character outside the BMP is not split in half.
  const first = Array.from(platform)[0];
  return { char: first ?? "店", style: "other" };
}

export interface PlatformMarkProps {
  platform: string;
  size?: "small" | "medium";
}

export function PlatformMark({ platform, size = "medium" }: PlatformMarkProps) {
  const info = platformMarkInfo(platform);
  return (
    <span
      className={`platform-mark platform-mark--${info.style} platform-mark--${size}`}
      title={platform ? platformDisplayName(platform) : undefined}
      aria-hidden="true"
    >
      {info.char}
    </span>
  );
}
