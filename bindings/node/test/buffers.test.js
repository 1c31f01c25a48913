// SPDX-License-Identifier: BSD-2-Clause
'use strict';
// Every output the binding sizes, under guard bytes, fed texts whose UTF-8 bytes outnumber
// their characters; and arguments of the wrong type refused before anything is sent.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { describe, test, before, after } = require('node:test');

const quorbel = require('quorbel');
const { Key, QuorbelError } = quorbel;
const { guards, output, invoke } = quorbel._testing;
const { startDaemon, FACTORY_PASSWORD, FACTORY_PIN } = require('./daemon');

const OPTIONS = { timeout: 30000 };
const WIDE = '𝄞'; // four UTF-8 bytes, two UTF-16 units, one character
// A valid C1 (130 digits) and 320 more characters, 225 bytes to decrypt in all: one whole
// piece, 128 bytes out, from a text of 238 UTF-16 units.
const afterC1 = (cipher) => cipher.slice(0, 130) + '€'.repeat(106) + '00';
const SIGNER = '1234567812345678';

// One daemon for the file: the library reads which daemon at its first key call.
let daemon;
before(async () => { daemon = await startDaemon(); });
after(async () => { await daemon.stop(); });

// Runs body with guards on; a QuorbelError is an answer, a damaged guard fails the test.
function guarded(body) {
  guards(true);
  try {
    body();
  } catch (error) {
    if (!(error instanceof QuorbelError)) throw error;
  } finally {
    guards(false);
  }
}

test('the guards see a write one byte past the end', OPTIONS, () => {
  guards(true);
  try {
    // Three bytes make six digits and a NUL: seven bytes into six.
    assert.throws(() => invoke('ByteArrayToHexString', Buffer.from([1, 2, 3]), output(6), 3),
      /wrote outside the buffer/);
    invoke('ByteArrayToHexString', Buffer.from([1, 2, 3]), output(7), 3);
  } finally {
    guards(false);
  }
});

describe('sized outputs under guard bytes', OPTIONS, () => {
  let host;
  let onKey;
  const key = new Key();
  before(() => {
    host = quorbel.sm2Domain(() => {
      const pair = quorbel.sm2GenerateKey();
      return { ...pair, cipher: quorbel.sm2EncryptString('a text', pair.x, pair.y) };
    });
    onKey = key.generateKeyPair();
    onKey.cipher = key.encryptText('a text');
  });

  const hostCalls = {
    bytesToHex: () => quorbel.bytesToHex(crypto.randomBytes(100)),
    hexToBytes: () => quorbel.hexToBytes('€'.repeat(40)),
    hexToBytesEx: () => quorbel.hexToBytesEx(WIDE.repeat(20)),
    teaEncrypt: () => quorbel.teaEncrypt(Buffer.alloc(8), Buffer.alloc(16)),
    teaDecrypt: () => quorbel.teaDecrypt(Buffer.alloc(8), Buffer.alloc(16)),
    teaDecryptString: () => quorbel.teaDecryptString('€'.repeat(41), 'FF'),
    sm2GenerateKey: () => quorbel.sm2GenerateKey(),
    sm2Z: () => quorbel.sm2Z(WIDE.repeat(10), host.x, host.y),
    sm3MessageHash: () => quorbel.sm3MessageHash(WIDE.repeat(10)),
    sm2E: () => quorbel.sm2E(Buffer.alloc(32), Buffer.alloc(32)),
    sm2Sign: () => quorbel.sm2Sign(SIGNER, WIDE, host.privateKey),
    sm2Encrypt: () => quorbel.sm2Encrypt(crypto.randomBytes(300), host.x, host.y),
    sm2Decrypt: () => quorbel.sm2Decrypt(quorbel.sm2Encrypt(Buffer.from(WIDE), host.x, host.y),
      host.privateKey),
    sm2EncryptString: () => quorbel.sm2EncryptString(WIDE.repeat(100), host.x, host.y),
    sm2DecryptString: () => quorbel.sm2DecryptString(afterC1(host.cipher), host.privateKey),
    sm2DecryptStringWhole: () => quorbel.sm2DecryptString(host.cipher, host.privateKey),
  };
  for (const [name, body] of Object.entries(hostCalls)) {
    test(`host: ${name}`, () => quorbel.sm2Domain(() => guarded(body)));
  }

  const keyCalls = {
    hidKeys: () => quorbel.hidKeys(),
    keyDisks: () => quorbel.keyDisks(),
    chipId: () => key.chipId(),
    read: () => key.read(0, 300, FACTORY_PASSWORD),
    readString: () => key.readString(0, 300, FACTORY_PASSWORD),
    cipherBlock: () => key.cipherBlock(Buffer.alloc(8)),
    encryptString: () => key.encryptString('€'.repeat(30)),
    encryptStringSecond: () => key.encryptString(WIDE.repeat(30), true),
    generateKeyPair: () => new Key(quorbel.hidKeys()[1]).generateKeyPair(),
    publicKey: () => key.publicKey(),
    sign: () => key.sign(WIDE.repeat(10), FACTORY_PIN),
    encrypt: () => key.encrypt(crypto.randomBytes(300)),
    decrypt: () => key.decrypt(key.encrypt(crypto.randomBytes(300)), FACTORY_PIN),
    encryptText: () => key.encryptText(WIDE.repeat(50)),
    decryptText: () => key.decryptText(afterC1(onKey.cipher), FACTORY_PIN),
    decryptTextWhole: () => key.decryptText(onKey.cipher, FACTORY_PIN),
  };
  for (const [name, body] of Object.entries(keyCalls)) {
    test(`key: ${name}`, () => guarded(body));
  }
});

describe('wrong argument types are refused before anything is sent', OPTIONS, () => {
  const key = new Key();

  test('a table of wrong types', () => {
    const cases = [
      [() => quorbel.bytesToHex('abc'), TypeError],
      [() => quorbel.hexToBytes(5), TypeError],
      [() => new Key(5), TypeError],
      [() => key.read('0', 1, FACTORY_PASSWORD), TypeError],
      [() => key.read(0, 1, 5), TypeError],
      [() => key.write(0, 'text', FACTORY_PASSWORD), TypeError],
      [() => key.write(0, 5, FACTORY_PASSWORD), TypeError],
      [() => key.writeString(0, null, FACTORY_PASSWORD), TypeError],
      [() => key.sign('message', 0), TypeError],
      [() => key.setHidOnly(1), TypeError],
      [() => key.encrypt('abc'), TypeError],
      [() => key.registerWrite(1.5), TypeError],
      [() => key.registerWrite(2 ** 32), RangeError],
      [() => key.write(70000, Buffer.alloc(1), FACTORY_PASSWORD), RangeError],
      [() => quorbel.teaEncrypt('12345678', Buffer.alloc(16)), TypeError],
      [() => quorbel.teaEncrypt(Buffer.alloc(7), Buffer.alloc(16)), RangeError],
      [() => quorbel.sm2Encrypt(5, 'x', 'y'), TypeError],
      [() => quorbel.sm3MessageHash('a\0b'), TypeError],
      // The raw exports check their arguments against the declarations.
      [() => quorbel.native.GetLen(5), TypeError],
      [() => quorbel.native.GetLen(Buffer.from('no NUL')), TypeError],
      [() => quorbel.native.YRead(Buffer.alloc(4), 70000, 4, '', '', ''), RangeError],
      [() => quorbel.native.GetChipID(Buffer.alloc(32), ''), RangeError],
      [() => quorbel.native.sRead([0], ''), TypeError],
      [() => quorbel.native.SetUReadOnly(), TypeError],
    ];
    for (const [body, kind] of cases) assert.throws(body, kind, body.toString());
  });

  test('a PIN of the wrong type five times does not lock the PIN', () => {
    key.generateKeyPair();
    for (let i = 0; i < 5; i++) assert.throws(() => key.sign('hello', 0), TypeError);
    assert.equal(key.sign('hello', FACTORY_PIN).length, 128);
  });

  test('a number where data belongs writes nothing', () => {
    key.write(0, Buffer.from('kept!'), FACTORY_PASSWORD);
    assert.throws(() => key.write(0, 5, FACTORY_PASSWORD), TypeError);
    assert.deepEqual(key.read(0, 5, FACTORY_PASSWORD), Buffer.from('kept!'));
  });
});
