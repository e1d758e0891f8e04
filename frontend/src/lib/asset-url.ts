// The address under which the desktop program serves a local file of the
// studio (its generated images below listing-assets): the whole absolute
// path as one URI component after the asset host, so "/", "#", "?" and
// spaces all travel inside the path and the program decodes them back.
const kAssetOrigin = "http://asset.localhost/";

/** The asset address of the local file at `path`. */
export function assetUrl(path: string): string {
  return kAssetOrigin + encodeURIComponent(path);
}
