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

/** The mark's character and colour style for a platform name. */
export function platformMarkInfo(platform: string): PlatformMarkInfo {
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
      title={platform || undefined}
      aria-hidden="true"
    >
      {info.char}
    </span>
  );
}
