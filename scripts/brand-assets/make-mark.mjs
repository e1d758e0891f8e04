// Draws Lumora's brand mark: the entry page's icon (a violet rounded square
// with a white speech bubble and three dots) as a square RGBA PNG with sRGB,
// gamma and physical-size chunks, 1024 pixels a side unless a size is given.
// Shapes are drawn as signed distance fields with one pixel of
// anti-aliasing, so the mark is drawn at each icon size rather than scaled
// down from a large one.
//
//   node make-mark.mjs OUTPUT.png [SIZE]
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const kUsage = "usage: node make-mark.mjs OUTPUT.png [SIZE]";
const output = process.argv[2];
const sizeArgument = process.argv[3] ?? "1024";
if (!output || !/^[1-9][0-9]{0,3}$/.test(sizeArgument)) {
  console.error(kUsage);
  process.exit(2);
}

const kSize = Number(sizeArgument);
const kScale = kSize / 64; // the icon is drawn on a 64-unit grid

const kBackground = [0x6a, 0x5b, 0xe8];
const kBackgroundLight = [0x8a, 0x7c, 0xf5];
const kWhite = [0xff, 0xff, 0xff];

function roundedBoxDistance(x, y, cx, cy, halfW, halfH, radius) {
  const qx = Math.abs(x - cx) - halfW + radius;
  const qy = Math.abs(y - cy) - halfH + radius;
  const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0));
  return outside + Math.min(Math.max(qx, qy), 0) - radius;
}

function segmentDistance(x, y, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(x - ax - t * dx, y - ay - t * dy);
}

// The bubble outline of the icon: M17 18 h30 v22 H31 l-9 7 v-7 h-5 z.
const kBubble = [
  [17, 18], [47, 18], [47, 40], [31, 40], [22, 47], [22, 40], [17, 40], [17, 18],
];
function bubbleDistance(x, y) {
  let best = Infinity;
  for (let i = 0; i + 1 < kBubble.length; i++) {
    const [ax, ay] = kBubble[i];
    const [bx, by] = kBubble[i + 1];
    best = Math.min(best, segmentDistance(x, y, ax, ay, bx, by));
  }
  return best - 2; // stroke width 4
}

function coverage(distance) {
  // distance in grid units; one output pixel is 1/kScale units
  return Math.max(0, Math.min(1, 0.5 - distance * kScale));
}

function mix(a, b, t) {
  return a.map((value, i) => value + (b[i] - value) * t);
}

const rows = Buffer.alloc(kSize * (kSize * 4 + 1));
for (let py = 0; py < kSize; py++) {
  const rowStart = py * (kSize * 4 + 1);
  rows[rowStart] = 0; // filter: none
  for (let px = 0; px < kSize; px++) {
    const x = (px + 0.5) / kScale;
    const y = (py + 0.5) / kScale;
    const square = coverage(roundedBoxDistance(x, y, 32, 32, 32, 32, 16));
    let color = mix(kBackgroundLight, kBackground, Math.min(1, (x + y) / 96));
    color = mix(color, kWhite, coverage(bubbleDistance(x, y)));
    for (const cx of [25, 32, 39]) color = mix(color, kWhite, coverage(Math.hypot(x - cx, y - 29) - 2));
    const offset = rowStart + 1 + px * 4;
    rows[offset] = Math.round(color[0]);
    rows[offset + 1] = Math.round(color[1]);
    rows[offset + 2] = Math.round(color[2]);
    rows[offset + 3] = Math.round(square * 255);
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}
function u32(...values) {
  const buffer = Buffer.alloc(values.length * 4);
  values.forEach((value, i) => buffer.writeUInt32BE(value, i * 4));
  return buffer;
}

const header = Buffer.concat([u32(kSize, kSize), Buffer.from([8, 6, 0, 0, 0])]); // 8-bit RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk("IHDR", header),
  chunk("sRGB", Buffer.from([0])), // perceptual
  chunk("gAMA", u32(45455)),
  chunk("pHYs", Buffer.concat([u32(3780, 3780), Buffer.from([1])])), // 96 dpi
  chunk("IDAT", deflateSync(rows, { level: 9 })),
  chunk("IEND", Buffer.alloc(0)),
]);

writeFileSync(output, png);
