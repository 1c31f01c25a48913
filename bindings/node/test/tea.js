// SPDX-License-Identifier: BSD-2-Clause
'use strict';
// TEA, 32 cycles, words least significant byte first: the tests' own, to compare with.

function referenceTea(block, key, decrypt = false) {
  let y = block.readUInt32LE(0);
  let z = block.readUInt32LE(4);
  const k = [0, 4, 8, 12].map((i) => key.readUInt32LE(i));
  const delta = 0x9e3779b9;
  const round = (v, a, b, total) => ((((v << 4) + a) ^ (v + total) ^ ((v >>> 5) + b)) >>> 0);
  let total = decrypt ? (delta * 32) >>> 0 : 0;
  for (let i = 0; i < 32; i++) {
    if (!decrypt) {
      total = (total + delta) >>> 0;
      y = (y + round(z, k[0], k[1], total)) >>> 0;
      z = (z + round(y, k[2], k[3], total)) >>> 0;
    } else {
      z = (z - round(y, k[2], k[3], total)) >>> 0;
      y = (y - round(z, k[0], k[1], total)) >>> 0;
      total = (total - delta) >>> 0;
    }
  }
  const out = Buffer.alloc(8);
  out.writeUInt32LE(y, 0);
  out.writeUInt32LE(z, 4);
  return out;
}

module.exports = { referenceTea };
