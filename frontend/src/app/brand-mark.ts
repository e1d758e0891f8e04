// The sidebar's brand mark at the size it is drawn.
//
// The mark's file is a 1024 × 1024 PNG drawn in a 36 px tile. Chromium
// decodes a PNG at its full size only and keeps that decode (4 MB) and the
// chain of its smaller copies (1.3 MB) for as long as it may draw the tile
// again, whatever size it is drawn at. The shell therefore reads the same
// file once more, brings it down to the tile's size in device pixels the way
// the browser scales a picture down (halving by averaging, then one bilinear
// step from the nearest larger half), and shows that copy in the image's
// place; the image element keeps its own file and address.

/** The brand mark's file, served by the program at this fixed address. */
export const kBrandMark = "/velloa-mark.png";

/** The side of the mark's tile, in CSS pixels (`.shell-brand__mark`). */
export const kBrandMarkSide = 36;

/**
 * The sides a picture `from` pixels wide passes through on its way down to
 * `to`: halves while a half is still at least `to`, then `to` itself. Empty
 * when no scaling down is needed.
 */
export function downscaleSteps(from: number, to: number): number[] {
  const steps: number[] = [];
  if (!(to > 0) || from <= to) return steps;
  let side = from;
  while (Math.floor(side / 2) >= to) {
    side = Math.floor(side / 2);
    steps.push(side);
  }
  if (side !== to) steps.push(to);
  return steps;
}

function canvasOf(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

/**
 * A PNG of `source` scaled to `side` × `side` device pixels, or null where
 * the browser cannot make one (no createImageBitmap or canvas, the file
 * unreadable): the image then shows its own file, as the browser scales it.
 */
export async function scaledMark(source: string, side: number): Promise<Blob | null> {
  if (typeof createImageBitmap !== "function" || typeof document === "undefined") return null;
  let bitmap: ImageBitmap | null = null;
  const canvases: HTMLCanvasElement[] = [];
  try {
    const response = await fetch(source);
    if (!response.ok) return null;
    bitmap = await createImageBitmap(await response.blob());
    let current: CanvasImageSource = bitmap;
    let width = bitmap.width;
    let height = bitmap.height;
    // A picture no larger than the tile is drawn as it is.
    const steps = downscaleSteps(Math.max(width, height), side);
    if (steps.length === 0) return null;
    for (const step of steps) {
      const scale = step / Math.max(width, height);
      const next = canvasOf(Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale)));
      canvases.push(next);
      const context = next.getContext("2d");
      if (!context) return null;
      // Bilinear without the browser's own chain of copies: at a halving
      // it averages each 2 × 2 block.
      context.imageSmoothingEnabled = true;
      context.imageSmoothingQuality = "low";
      context.drawImage(current, 0, 0, next.width, next.height);
      current = next;
      width = next.width;
      height = next.height;
    }
    const last = canvases[canvases.length - 1];
    return await new Promise<Blob | null>((resolve) => last.toBlob(resolve, "image/png"));
  } catch {
    return null;
  } finally {
    bitmap?.close();
    // Canvases give their pixels back at once when emptied.
    for (const canvas of canvases) {
      canvas.width = 0;
      canvas.height = 0;
    }
  }
}

let started: { side: number; copy: Promise<Blob | null> } | null = null;

/**
 * The copy of the brand mark at `side` device pixels: made once for the
 * latest side asked for and shared by every image showing it.
 */
export function markCopy(side: number): Promise<Blob | null> {
  if (started?.side !== side) started = { side, copy: scaledMark(kBrandMark, side) };
  return started.copy;
}

/** The tile's side in device pixels on the page's screen now. */
export function markSideNow(): number {
  return Math.round(kBrandMarkSide * (typeof window === "undefined" ? 1 : window.devicePixelRatio || 1));
}

// The copy is begun as the page's script loads, so that it is there by the
// shell's first frame rather than a fetch and a decode after it.
if (typeof window !== "undefined") void markCopy(markSideNow());
