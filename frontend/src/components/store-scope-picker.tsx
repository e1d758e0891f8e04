// The fieldset "适用店铺": whether a knowledge entry applies to every store
// (including stores added later) or to a chosen set. The picker reports the new
// scope; the owner keeps it and derives its own `store_id` with
// `primaryStoreId`. The ticked ids keep the order in which they were ticked.
import { useId } from "react";
import "./components.css";
import { platformDisplayName } from "./platform-mark";

export interface StoreScope {
  applies_to_all_stores: boolean;
  store_ids: string[];
}

export interface ScopeStore {
  id: string;
  name: string;
  platform: string;
  account_label: string;
}

/** Turning "全部店铺" on empties the list; turning it off keeps it. */
export function setAllStores(scope: StoreScope, on: boolean): StoreScope {
  return on
    ? { applies_to_all_stores: true, store_ids: [] }
    : { applies_to_all_stores: false, store_ids: [...scope.store_ids] };
}

/** Ticks or unticks one store; the result holds distinct ids in ticking order. */
export function setStoreTicked(scope: StoreScope, storeId: string, ticked: boolean): StoreScope {
  const ids: string[] = [];
  for (const id of scope.store_ids) {
    if (id !== storeId && !ids.includes(id)) ids.push(id);
  }
  if (ticked) ids.push(storeId);
  return { applies_to_all_stores: false, store_ids: ids };
}

/** True when the scope names no store and not all stores. */
export function isScopeEmpty(scope: StoreScope): boolean {
  return !scope.applies_to_all_stores && scope.store_ids.length === 0;
}

/** The owner's `store_id` after a scope change: the first chosen store, else unchanged. */
export function primaryStoreId(scope: StoreScope, current: string): string {
  return scope.store_ids[0] ?? current;
}

/** The second line of a store's row: platform and account label (else the id). */
export function storeDetailLine(store: ScopeStore): string {
  return `${platformDisplayName(store.platform)} · ${store.account_label || store.id}`;
}

export interface StoreScopePickerProps {
  stores: readonly ScopeStore[];
  value: StoreScope;
  onChange: (next: StoreScope) => void;
  disabled?: boolean;
}

export function StoreScopePicker({ stores, value, onChange, disabled = false }: StoreScopePickerProps) {
  const errorId = useId();
  const empty = isScopeEmpty(value);
  return (
    <fieldset className="store-scope" disabled={disabled} aria-describedby={empty ? errorId : undefined}>
      <legend className="store-scope__legend">适用店铺</legend>
      <label className="store-scope__option store-scope__option--all">
        <input
          type="checkbox"
          checked={value.applies_to_all_stores}
          onChange={(event) => onChange(setAllStores(value, event.target.checked))}
        />
        <span className="store-scope__option-text">
          <span className="store-scope__name">全部店铺</span>
          <span className="store-scope__detail">自动包含以后新增的店铺</span>
        </span>
      </label>
      {value.applies_to_all_stores ? null : (
        <div className="store-scope__list">
          {stores.map((store) => (
            <label className="store-scope__option" key={store.id}>
              <input
                type="checkbox"
                checked={value.store_ids.includes(store.id)}
                onChange={(event) => onChange(setStoreTicked(value, store.id, event.target.checked))}
              />
              <span className="store-scope__option-text">
                <span className="store-scope__name">{store.name}</span>
                <span className="store-scope__detail">{storeDetailLine(store)}</span>
              </span>
            </label>
          ))}
        </div>
      )}
      {empty ? (
        <p className="store-scope__error" id={errorId} role="alert">
          至少勾选一个店铺
        </p>
      ) : null}
    </fieldset>
  );
}
