import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import {
  StoreScopePicker,
  isScopeEmpty,
  primaryStoreId,
  setAllStores,
  setStoreTicked,
  storeDetailLine,
  type StoreScope,
} from "./store-scope-picker";

const scope = (applies_to_all_stores: boolean, store_ids: string[]): StoreScope => ({ applies_to_all_stores, store_ids });

describe("store scope changes", () => {
  it("turning all stores on empties the list, turning it off keeps it", () => {
    expect(setAllStores(scope(false, ["2", "1"]), true)).toEqual(scope(true, []));
    expect(setAllStores(scope(true, ["3"]), false)).toEqual(scope(false, ["3"]));
  });

  it("keeps distinct ids in the order of ticking", () => {
    let s = scope(false, []);
    s = setStoreTicked(s, "3", true);
    s = setStoreTicked(s, "1", true);
    s = setStoreTicked(s, "2", true);
    expect(s.store_ids).toEqual(["3", "1", "2"]);
    s = setStoreTicked(s, "3", false);
    expect(s.store_ids).toEqual(["1", "2"]);
    s = setStoreTicked(s, "3", true);
    expect(s.store_ids).toEqual(["1", "2", "3"]);
    // Ticking again (or a list that already held duplicates) never repeats an id.
    expect(setStoreTicked(scope(false, ["1", "1", "2"]), "2", true).store_ids).toEqual(["1", "2"]);
  });

  it("a store change always leaves all-stores off", () => {
    expect(setStoreTicked(scope(true, []), "1", true)).toEqual(scope(false, ["1"]));
  });

  it("derives emptiness and the owner's store id", () => {
    expect(isScopeEmpty(scope(false, []))).toBe(true);
    expect(isScopeEmpty(scope(true, []))).toBe(false);
    expect(isScopeEmpty(scope(false, ["1"]))).toBe(false);
    expect(primaryStoreId(scope(false, ["5", "2"]), "9")).toBe("5");
    expect(primaryStoreId(scope(false, []), "9")).toBe("9");
  });

  it("describes a store by platform and account label, else its id", () => {
    expect(storeDetailLine({ id: "7", name: "旗舰店", platform: "美团", account_label: "小美" })).toBe("美团 · 小美");
    expect(storeDetailLine({ id: "7", name: "旗舰店", platform: "美团", account_label: "" })).toBe("美团 · 7");
  });
});

describe("StoreScopePicker markup", () => {
  const stores = [
    { id: "1", name: "<script>x</script>", platform: "京东咚咚", account_label: "jd-01" },
    { id: "2", name: "美团店", platform: "美团", account_label: "" },
  ];
  const render = (value: StoreScope) =>
    renderToStaticMarkup(<StoreScopePicker stores={stores} value={value} onChange={() => {}} />);

  it("lists the stores while all-stores is off and warns when none is ticked", () => {
    const html = render(scope(false, []));
    expect(html).toContain("<legend");
    expect(html).toContain("适用店铺");
    expect(html).toContain("全部店铺");
    expect(html).toContain("自动包含以后新增的店铺");
    expect(html).toContain("&lt;script&gt;x&lt;/script&gt;");
    expect(html).toContain("美团 · 2");
    expect(html).toContain("至少勾选一个店铺");
  });

  it("hides the store list and the warning when all stores apply", () => {
    const html = render(scope(true, []));
    expect(html).not.toContain("美团店");
    expect(html).not.toContain("至少勾选一个店铺");
  });

  it("ticks the chosen stores without a warning", () => {
    const html = render(scope(false, ["2"]));
    expect(html).not.toContain("至少勾选一个店铺");
    expect(html.match(/checked=""/g)).toHaveLength(1);
  });
});
