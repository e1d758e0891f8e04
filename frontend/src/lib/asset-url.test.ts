import { describe, expect, it } from "vitest";
import { assetUrl } from "./asset-url";

describe("assetUrl", () => {
  it.each([
    ["/home/seller/listing-assets/a.png", "http://asset.localhost/%2Fhome%2Fseller%2Flisting-assets%2Fa.png"],
    ["/data/my photos/main 1.png", "http://asset.localhost/%2Fdata%2Fmy%20photos%2Fmain%201.png"],
    ["/data/商品图/主图.png", "http://asset.localhost/%2Fdata%2F%E5%95%86%E5%93%81%E5%9B%BE%2F%E4%B8%BB%E5%9B%BE.png"],
    ["/data/set#2/a?.png", "http://asset.localhost/%2Fdata%2Fset%232%2Fa%3F.png"],
  ])("%s", (path, address) => {
    expect(assetUrl(path)).toBe(address);
    // The program reads back exactly the path it was given.
    expect(decodeURIComponent(new URL(address).pathname.slice(1))).toBe(path);
  });
});
