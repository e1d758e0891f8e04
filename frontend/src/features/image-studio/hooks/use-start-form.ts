// What the seller fills in before starting a task: the platform, the image
// counts, the optional product name, brand, model and specification, and
// the paths of the extra photos. The platform and counts stay for the next
// task; the texts and photos are cleared once a task has been created.
import { useCallback, useState } from "react";
import type { CountKey, CreateImageStudioInput, ImageStudioCounts, ImageStudioSourceImage } from "../api/studio-records";
import { kStudioPlatforms, type ExtraPhotoAngle } from "../studio-labels";
import { clampCount, defaultCounts } from "../studio-rules";

export interface StartTexts {
  productName: string;
  brand: string;
  model: string;
  specification: string;
}

const kBlankTexts: StartTexts = { productName: "", brand: "", model: "", specification: "" };
const kNoExtraPhotos: Record<ExtraPhotoAngle, string> = { side: "", back: "", top_detail: "" };

export interface StartForm {
  platform: string;
  counts: ImageStudioCounts;
  texts: StartTexts;
  extraPhotos: Record<ExtraPhotoAngle, string>;
  setPlatform: (platform: string) => void;
  /** Takes a count field's typed text. */
  setCount: (key: CountKey, entered: string) => void;
  setText: (key: keyof StartTexts, value: string) => void;
  setExtraPhoto: (angle: ExtraPhotoAngle, path: string) => void;
  /** True when name, brand and model are all blank. */
  lacksIdentity: () => boolean;
  /** The create request for these fields, from the given photo (or none). */
  input: (photoPath: string | null, sourceImages: ImageStudioSourceImage[]) => CreateImageStudioInput;
  /** Clears the texts and the extra photos. */
  clear: () => void;
}

export function useStartForm(): StartForm {
  const [platform, setPlatform] = useState<string>(kStudioPlatforms[0]);
  const [counts, setCounts] = useState<ImageStudioCounts>(defaultCounts);
  const [texts, setTexts] = useState<StartTexts>(kBlankTexts);
  const [extraPhotos, setExtraPhotos] = useState(kNoExtraPhotos);

  const setCount = useCallback((key: CountKey, entered: string) => setCounts((current) => ({ ...current, [key]: clampCount(key, entered) })), []);
  const setText = useCallback((key: keyof StartTexts, value: string) => setTexts((current) => ({ ...current, [key]: value })), []);
  const setExtraPhoto = useCallback((angle: ExtraPhotoAngle, path: string) => setExtraPhotos((current) => ({ ...current, [angle]: path })), []);
  const clear = useCallback(() => {
    setTexts(kBlankTexts);
    setExtraPhotos(kNoExtraPhotos);
  }, []);

  return {
    platform,
    counts,
    texts,
    extraPhotos,
    setPlatform,
    setCount,
    setText,
    setExtraPhoto,
    lacksIdentity: () => [texts.productName, texts.brand, texts.model].every((text) => text.trim() === ""),
    input: (photoPath, sourceImages) => ({
      storeId: "",
      platform,
      counts,
      productName: texts.productName.trim(),
      knownBrand: texts.brand.trim(),
      knownModel: texts.model.trim(),
      knownSpecification: texts.specification.trim(),
      sourceImagePath: photoPath,
      sourceImages,
    }),
    clear,
  };
}
