// Draws the emblem icons (amber on a near-black rounded square) without any
// image library: shapes as distance functions, one anti-aliased sample per
// pixel, written as PNG and as a PNG-in-ICO file.
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

const tile = "#15121A", amber = "#D19233", shade = "#A96D1D";
const spokes = [...Array(8)].map((_, k) => ((22.5 + k * 45) * Math.PI) / 180);

const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<rect width="64" height="64" rx="14.08" fill="${tile}"/>
<circle cx="32" cy="32.77" r="19.2" fill="none" stroke="${shade}" stroke-width="3.33"/>
<circle cx="32" cy="32" r="19.2" fill="none" stroke="${amber}" stroke-width="3.33"/>
<g stroke="${amber}" stroke-linecap="round">${spokes
  .map((a) => {
    const p = (r) => `${(32 + r * Math.cos(a)).toFixed(3)} ${(32 + r * Math.sin(a)).toFixed(3)}`;
    return `<path d="M${p(8.5)}L${p(16.4)}" stroke-width="2.66"/><path d="M${p(22.2)}L${p(27.4)}" stroke-width="3.49"/>`;
  })
  .join("")}</g>
<circle cx="32" cy="32" r="5.76" fill="${amber}"/>
</svg>
`;

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

function segment(px, py, a, r0, r1) {
  const ax = 32 + r0 * Math.cos(a), ay = 32 + r0 * Math.sin(a);
  const bx = 32 + r1 * Math.cos(a), by = 32 + r1 * Math.sin(a);
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - ax - t * dx, py - ay - t * dy);
}

// Layers from the bottom up: [colour, distance to the shape's edge in icon units].
function layers(x, y, full) {
  const q = (v) => Math.max(Math.abs(v - 32) - (32 - 14.08), 0);
  const box = full ? -1 : Math.hypot(q(x), q(y)) - 14.08;
  const out = [[tile, box]];
  out.push([shade, Math.abs(Math.hypot(x - 32, y - 32.77) - 19.2) - 3.33 / 2]);
  out.push([amber, Math.abs(Math.hypot(x - 32, y - 32) - 19.2) - 3.33 / 2]);
  for (const a of spokes) {
    out.push([amber, segment(x, y, a, 8.5, 16.4) - 2.66 / 2]);
    out.push([amber, segment(x, y, a, 22.2, 27.4) - 3.49 / 2]);
  }
  out.push([amber, Math.hypot(x - 32, y - 32) - 5.76]);
  return out;
}

// RGBA pixels of the icon at size × size; maskable icons fill the square and
// keep the emblem inside the safe zone.
export function raster(size, maskable = false) {
  const px = Buffer.alloc(size * size * 4);
  const scale = (maskable ? 80 : 64) / size;
  const off = maskable ? 8 : 0;
  for (let j = 0; j < size; j++)
    for (let i = 0; i < size; i++) {
      const x = (i + 0.5) * scale - off, y = (j + 0.5) * scale - off;
      let c = [0, 0, 0], alpha = 0;
      for (const [hex, d] of layers(x, y, maskable)) {
        const cover = Math.max(0, Math.min(1, 0.5 - d / scale));
        if (cover === 0) continue;
        const k = rgb(hex);
        const na = cover + alpha * (1 - cover);
        c = c.map((v, n) => (k[n] * cover + v * alpha * (1 - cover)) / na);
        alpha = na;
      }
      const o = (j * size + i) * 4;
      px[o] = Math.round(c[0]);
      px[o + 1] = Math.round(c[1]);
      px[o + 2] = Math.round(c[2]);
      px[o + 3] = Math.round(alpha * 255);
    }
  return px;
}

const crcTable = [...Array(256)].map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

export function png(size, rgba) {
  const head = Buffer.alloc(13);
  head.writeUInt32BE(size, 0);
  head.writeUInt32BE(size, 4);
  head.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let j = 0; j < size; j++) rgba.copy(rows, j * (size * 4 + 1) + 1, j * size * 4, (j + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", head),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let at = head.length;
  images.forEach(([size, data], n) => {
    const e = 6 + 16 * n;
    head[e] = size;
    head[e + 1] = size;
    head.writeUInt16LE(1, e + 4);
    head.writeUInt16LE(32, e + 6);
    head.writeUInt32LE(data.length, e + 8);
    head.writeUInt32LE(at, e + 12);
    at += data.length;
  });
  return Buffer.concat([head, ...images.map(([, d]) => d)]);
}

export async function writeIcons(dir) {
  await mkdir(dir, { recursive: true });
  const icon = (size, maskable = false) => png(size, raster(size, maskable));
  await writeFile(join(dir, "favicon.svg"), svg);
  await writeFile(join(dir, "favicon.ico"), ico([16, 32, 48].map((s) => [s, icon(s)])));
  await writeFile(join(dir, "apple-touch-icon.png"), icon(180));
  await writeFile(join(dir, "icon-192.png"), icon(192));
  await writeFile(join(dir, "icon-512.png"), icon(512));
  await writeFile(join(dir, "icon-maskable-512.png"), icon(512, true));
}
