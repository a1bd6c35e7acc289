#!/usr/bin/env node
// Draws packaging/icon.png, the bundle's icon: a to-do list of three rows on
// a teal rounded square, the first row ticked. 512x512 RGBA, each pixel the
// mean of 4x4 samples. The PNG is the file the release takes; this script
// only makes it again:
//
//   node packaging/icon.mjs packaging/icon.png
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const SIZE = 512;
const SAMPLES = 4;
const TEAL = [15, 118, 110];
const WHITE = [255, 255, 255];

// Signed distances (negative inside) of the shapes, in pixels.
const roundedSquare = (x, y, radius) => {
  const qx = Math.abs(x - SIZE / 2) - (SIZE / 2 - radius);
  const qy = Math.abs(y - SIZE / 2) - (SIZE / 2 - radius);
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius;
};
const circle = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;
const segment = (x, y, [ax, ay], [bx, by], halfWidth) => {
  const t = Math.max(0, Math.min(1, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)));
  return Math.hypot(x - ax - t * (bx - ax), y - ay - t * (by - ay)) - halfWidth;
};

const ROWS = [152, 256, 360];
const BULLET_X = 156;
/** The colour at one sample point, or null outside the icon. */
function sample(x, y) {
  if (roundedSquare(x, y, 112) > 0) return null;
  for (const [row, rowY] of ROWS.entries()) {
    if (segment(x, y, [222, rowY], [372, rowY], 18) <= 0) return WHITE;
    const ring = circle(x, y, BULLET_X, rowY, 34);
    if (row === 0 && ring <= 0) {
      const tick = Math.min(segment(x, y, [138, rowY + 2], [151, rowY + 15], 7), segment(x, y, [151, rowY + 15], [175, rowY - 12], 7));
      return tick <= 0 ? TEAL : WHITE;
    }
    if (row > 0 && ring <= 0 && ring >= -10) return WHITE;
  }
  return TEAL;
}

const raw = Buffer.alloc(SIZE * (SIZE * 4 + 1));
for (let y = 0; y < SIZE; y++) {
  raw[y * (SIZE * 4 + 1)] = 0; // filter: none
  for (let x = 0; x < SIZE; x++) {
    const sum = [0, 0, 0, 0];
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const colour = sample(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES);
        if (!colour) continue;
        for (let c = 0; c < 3; c++) sum[c] += colour[c];
        sum[3] += 1;
      }
    }
    const at = y * (SIZE * 4 + 1) + 1 + x * 4;
    // Colour averaged over the covered samples; coverage is the alpha.
    for (let c = 0; c < 3; c++) raw[at + c] = sum[3] ? Math.round(sum[c] / sum[3]) : 0;
    raw[at + 3] = Math.round((255 * sum[3]) / (SAMPLES * SAMPLES));
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const framed = Buffer.alloc(body.length + 8);
  framed.writeUInt32BE(data.length, 0);
  body.copy(framed, 4);
  framed.writeUInt32BE(crc32(body), body.length + 4);
  return framed;
};
const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter set, no interlace
writeFileSync(process.argv[2] ?? 'icon.png', Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]));
