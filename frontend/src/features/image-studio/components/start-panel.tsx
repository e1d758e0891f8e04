// The top of the studio: the two ways to start a task, the platform, the
// optional product texts, the image counts and the extra photos.
import { ImagePlus, Loader2, Search, Upload } from "lucide-react";
import type { StartForm, StartTexts } from "../hooks/use-start-form";
import { angleLabel, kExtraPhotoAngles, kStudioPlatforms, type ExtraPhotoAngle } from "../studio-labels";
import { fileName, kCountFields } from "../studio-rules";

export interface StartPanelProps {
  form: StartForm;
  /** The busy keys of the actions running now. */
  busyKeys: readonly string[];
  desktop: boolean;
  onStartFromPhoto: () => void;
  onStartWithoutPhoto: () => void;
  onPickExtraPhoto: (angle: ExtraPhotoAngle) => void;
}

const kTextFields: ReadonlyArray<{ key: keyof StartTexts; label: string; placeholder: string }> = [
  { key: "productName", label: "商品名（选填）", placeholder: "例如：500ml不锈钢保温杯" },
  { key: "brand", label: "品牌（选填）", placeholder: "例如：飞科" },
  { key: "model", label: "型号（选填）", placeholder: "例如：FS367" },
  { key: "specification", label: "规格或关键参数（选填）", placeholder: "例如：500ml、不锈钢、充电式" },
];

export function StartPanel({ form, busyKeys, desktop, onStartFromPhoto, onStartWithoutPhoto, onPickExtraPhoto }: StartPanelProps) {
  const starting = busyKeys.includes("start");
  const startingFromFacts = busyKeys.includes("start-facts");
  return (
    <section className="is-start" aria-label="新建商品套图">
      <div className="is-start__actions">
        <button type="button" className="is-start__main" disabled={!desktop || starting} onClick={onStartFromPhoto}>
          {starting ? <Loader2 className="is-spin" size={22} aria-hidden="true" /> : <Upload size={22} aria-hidden="true" />}
          <span>{starting ? "正在识别商品…" : "上传一张商品图，自动开始"}</span>
        </button>
        <p className="is-hint">
          白底图或随拍图都可以。软件会自动识别商品、规划整套图，并自己去补侧面、背面、顶部细节等角度；只有市面上确实找不到同款时才需要你补拍。
        </p>
        <button type="button" className="is-button" disabled={!desktop || startingFromFacts} onClick={onStartWithoutPhoto}>
          {startingFromFacts ? <Loader2 className="is-spin" size={15} aria-hidden="true" /> : <Search size={15} aria-hidden="true" />}
          没有图片？用商品名和品牌型号直接开始
        </button>
      </div>

      <div className="is-start__fields">
        <label className="is-field is-field--platform">
          <span className="is-field__label">平台（不同平台尺寸不同）</span>
          <select className="is-input" value={form.platform} onChange={(event) => form.setPlatform(event.target.value)}>
            {kStudioPlatforms.map((platform) => (
              <option key={platform} value={platform}>
                {platform}
              </option>
            ))}
          </select>
        </label>
        <p className="is-hint">选填：填了识别更快，不填也能开始</p>
        <div className="is-grid is-grid--texts">
          {kTextFields.map((field) => (
            <label key={field.key} className="is-field">
              <span className="is-field__label">{field.label}</span>
              <input
                className="is-input"
                value={form.texts[field.key]}
                placeholder={field.placeholder}
                onChange={(event) => form.setText(field.key, event.target.value)}
              />
            </label>
          ))}
        </div>
        <p className="is-hint">要生成多少张（不选就是默认）</p>
        <div className="is-grid is-grid--counts">
          {kCountFields.map((field) => (
            <label key={field.key} className="is-field">
              <span className="is-field__label">{field.label}</span>
              <input
                className="is-input"
                type="number"
                min={field.min}
                max={field.max}
                step={1}
                value={form.counts[field.key]}
                onChange={(event) => form.setCount(field.key, event.target.value)}
              />
            </label>
          ))}
        </div>
        <details className="is-extra">
          <summary>有其他角度的实拍图？点这里补充（选填，不填软件也会自己找）</summary>
          <ul className="is-extra__rows">
            {kExtraPhotoAngles.map((angle) => {
              const label = angleLabel(angle);
              const path = form.extraPhotos[angle];
              return (
                <li key={angle} className="is-extra__row">
                  <button type="button" className="is-button" disabled={!desktop} onClick={() => onPickExtraPhoto(angle)}>
                    <ImagePlus size={15} aria-hidden="true" />
                    {` 补充${label}图`}
                  </button>
                  {path ? (
                    <span className="is-extra__file" title={path}>
                      {fileName(path)}
                    </span>
                  ) : (
                    <span className="is-extra__none">未选择（软件会自动找）</span>
                  )}
                </li>
              );
            })}
          </ul>
        </details>
      </div>
    </section>
  );
}
