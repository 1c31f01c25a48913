// SPDX-License-Identifier: BSD-2-Clause
'use strict';
// The first key's identity, a signature made on it and checked on the host, and a few bytes
// of its memory. Run it against the emulator as bindings/node/README.md says.

const quorbel = require('quorbel');

const key = new quorbel.Key();
console.log(`keys: ${quorbel.hidKeys().join(' ')}`);
console.log(`version: ${key.version()}, chip: ${key.chipId()}`);

const { x, y } = key.generateKeyPair();
const signature = key.sign('hello', '0'.repeat(16));
const valid = quorbel.sm2Domain(() =>
  quorbel.sm2Verify('1234567812345678', 'hello', x, y, signature));
console.log(`signature verified on the host: ${valid}`);

key.write(0, Buffer.from('hello'), 'FFFFFFFF:FFFFFFFF');
console.log(`memory: ${key.read(0, 5, 'FFFFFFFF:FFFFFFFF')}`);
