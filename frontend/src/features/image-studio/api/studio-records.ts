// The image studio's records as the back end sends them (camelCase JSON),
// with the members this view reads. Other members travel along untouched:
// the facts in particular go back to the back end with every field they came
// with.

export type ImageStudioStatus =
  | "IMPORTED"
  | "ANALYZING"
  | "FACTS_REVIEW"
  | "PLANNING"
  | "SAMPLE_GENERATING"
  | "SAMPLE_REVIEW"
  | "BATCH_GENERATING"
  | "COMPLETED"
  | "BLOCKED"
  | "FAILED";

export interface ImageStudioFacts {
  productName: string;
  category: string;
  brand: string;
  model: string;
  material: string;
  color?: string | null;
  function: string;
  sellingPoints?: string[] | null;
  components?: string[] | null;
  functions?: string[] | null;
  usageScenes?: string[] | null;
  structure?: string | null;
  structureSource?: string | null;
  [other: string]: unknown;
}

/** Facts ready for the editor: every list a copy, the optional texts present. */
export interface EditableFacts extends ImageStudioFacts {
  color: string;
  sellingPoints: string[];
  components: string[];
  functions: string[];
  usageScenes: string[];
  structure: string;
  structureSource: string;
}

export interface ImageStudioPlanItem {
  kind: string;
  status?: string;
  [other: string]: unknown;
}

export interface ImageStudioAsset {
  kind: string;
  index: number;
  outputPath?: string | null;
  quality?: string | null;
  error?: string | null;
  provenance?: string | null;
  sourceLabel?: string | null;
  consistencyNote?: string | null;
}

export interface ImageStudioMaterial {
  angle: string;
  kind: string;
  provenance: string;
  sourceLabel: string;
  sourceDomain?: string | null;
  localPath?: string | null;
  note?: string | null;
}

export interface ImageStudioKnowledge {
  materials?: ImageStudioMaterial[] | null;
  researchNote?: string | null;
}

export interface ImageStudioSourceImage {
  path: string | null;
  assetRef: string | null;
  angle: string;
  rightsConfirmed: boolean;
  source: string;
  sourceDomain: string | null;
}

export interface ImageStudioTask {
  id: string;
  productName: string;
  status: ImageStudioStatus | string;
  error?: string | null;
  facts?: ImageStudioFacts | null;
  plan?: ImageStudioPlanItem[] | null;
  planNote?: string | null;
  sampleAsset?: ImageStudioAsset | null;
  remainingAssets?: ImageStudioAsset[] | null;
  knowledge?: ImageStudioKnowledge | null;
  missingAngles?: string[] | null;
  sourceImages?: ImageStudioSourceImage[] | null;
}

export interface ImageStudioCostHint {
  route: string;
  routeLabel: string;
  effectiveModel: string;
  unitPrice: string;
  note?: string | null;
  /** On the local road: whether the cut-out model is in place (false: nothing can be made locally). */
  localModelReady?: boolean | null;
}

export type CountKey = "main" | "scene" | "selling" | "detail" | "sku";
export type ImageStudioCounts = Record<CountKey, number>;

export interface CreateImageStudioInput {
  storeId: string;
  platform: string;
  counts: ImageStudioCounts;
  productName: string;
  knownBrand: string;
  knownModel: string;
  knownSpecification: string;
  sourceImagePath: string | null;
  sourceImages: ImageStudioSourceImage[];
}
