// The product rules more than one view needs: the product record a typed-in
// name becomes, a store's products, and the facts of a product that customer
// replies may use.
import type { ProductKnowledgeRecord, ProductRecord, UpsertProductInput } from "./knowledge";

/** The product record built for a name typed in by the seller; `now` in milliseconds. */
export function acceptanceProduct(storeId: string, title: string, category: string, now: number): UpsertProductInput {
  return {
    store_id: storeId.trim(),
    platform_product_id: `customer-acceptance-${now}`,
    sku: "",
    title: title.trim(),
    category: category.trim(),
    price: 0,
    currency: "CNY",
    source: "CUSTOMER_ACCEPTANCE_LOCAL",
    enabled: true,
  };
}

/** The enabled products of one store. */
export function storeProducts(products: readonly ProductRecord[], storeId: string): ProductRecord[] {
  return products.filter((product) => product.enabled === true && product.store_id === storeId);
}

/** The facts of a product that replies may use: confirmed sheets, no image suggestions, no blank content. */
export function usableFactCount(sheets: readonly ProductKnowledgeRecord[], productId: string): number {
  let count = 0;
  for (const sheet of sheets) {
    if (sheet.product_id !== productId || sheet.human_confirmed !== true) continue;
    for (const item of sheet.items ?? []) {
      if (item.item_type !== "image_suggestion" && (item.content ?? "").trim() !== "") count += 1;
    }
  }
  return count;
}

