// The images of a task's card: the sample, each image of the set with its
// source, consistency and warning badges, and a tile for an image that could not be
// made. Images come through the program's asset address of their file; a
// download asks the seller where to save and lets the back end copy it.
import { Download, ImageOff } from "lucide-react";
import { assetUrl } from "../../../lib/asset-url";
import { LinkedText } from "../../../lib/linked-text";
import type { ImageStudioAsset } from "../api/studio-records";
import { assetTileName, assetWarnings, saveFileName } from "../studio-rules";

/** Saves an image: its file, and the name the save dialog offers. */
export type DownloadImage = (outputPath: string, saveName: string) => void;

export interface StudioImagesProps {
  productName: string;
  sample: ImageStudioAsset | null | undefined;
  assets: readonly ImageStudioAsset[];
  onDownload: DownloadImage;
}

interface ImageProps<Asset> {
  productName: string;
  asset: Asset;
  onDownload: DownloadImage;
}

function SampleImage({ productName, asset, onDownload }: ImageProps<ImageStudioAsset & { outputPath: string }>) {
  return (
    <figure className="is-sample">
      <img className="is-image" src={assetUrl(asset.outputPath)} alt="首图样片" />
      <figcaption className="is-sample__caption">
        <span className="is-sample__quality">
          <LinkedText text={asset.quality || "首图样片已生成"} />
        </span>
        {asset.sourceLabel ? <span className="is-badge">{asset.sourceLabel}</span> : null}
        <button type="button" className="is-button is-button--small" onClick={() => onDownload(asset.outputPath, saveFileName(productName, "sample"))}>
          <Download size={14} aria-hidden="true" />
          {" 下载样片"}
        </button>
      </figcaption>
    </figure>
  );
}

function AssetTile({ productName, asset, onDownload }: ImageProps<ImageStudioAsset>) {
  const name = assetTileName(asset);
  const outputPath = asset.outputPath;
  if (!outputPath) {
    return (
      <li className="is-tile is-tile--failed">
        <span className="is-tile__failed-mark" aria-hidden="true">
          <ImageOff size={22} />
        </span>
        <strong className="is-tile__name">{`${name}未生成`}</strong>
        <span className="is-tile__error">
          <LinkedText text={asset.error || "这张图片暂时无法生成"} />
        </span>
      </li>
    );
  }
  const inferred = asset.provenance === "ai_inferred";
  return (
    <li className="is-tile">
      <img className="is-image" src={assetUrl(outputPath)} alt={`整套图片 ${asset.index}`} />
      <strong className="is-tile__name">{name}</strong>
      <span className="is-tile__badges">
        {asset.sourceLabel ? (
          <span className={`is-badge${inferred ? " is-badge--inferred" : ""}`}>
            {inferred ? `AI 推导示意图 · ${asset.sourceLabel}` : asset.sourceLabel}
          </span>
        ) : null}
        {asset.consistencyNote ? <span className="is-badge is-badge--note">{asset.consistencyNote}</span> : null}
        {assetWarnings(asset).map((warning) => (
          <span key={warning} className="is-badge is-badge--inferred">{`注意：${warning}`}</span>
        ))}
      </span>
      <button type="button" className="is-button is-button--small" onClick={() => onDownload(outputPath, saveFileName(productName, asset))}>
        <Download size={14} aria-hidden="true" />
        {" 下载"}
      </button>
    </li>
  );
}

export function StudioImages({ productName, sample, assets, onDownload }: StudioImagesProps) {
  const sampleMade = sample?.outputPath ? { ...sample, outputPath: sample.outputPath } : null;
  return (
    <>
      {sampleMade ? <SampleImage productName={productName} asset={sampleMade} onDownload={onDownload} /> : null}
      {assets.length > 0 ? (
        <ul className="is-tiles" aria-label="整套图片">
          {assets.map((asset, position) => (
            <AssetTile key={`${position}-${asset.kind}-${asset.index}`} productName={productName} asset={asset} onDownload={onDownload} />
          ))}
        </ul>
      ) : null}
    </>
  );
}
