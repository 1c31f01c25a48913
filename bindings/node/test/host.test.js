// SPDX-License-Identifier: BSD-2-Clause
'use strict';
// Host-side functions through the binding: hex text, TEA, SM3 and SM2.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { describe, test, before, after } = require('node:test');

const quorbel = require('quorbel');
const { referenceTea } = require('./tea');

const SIGNER = '1234567812345678';
const OPTIONS = { timeout: 10000 };

test('the library is bound', OPTIONS, () => assert.equal(quorbel.isBound(), true));

test('hex text round trips and reads as the library reads it', OPTIONS, () => {
  for (const [bytes, hex] of [['', ''], ['00abff', '00ABFF'], ['000102030405060708090a0b0c0d0e0f',
    '000102030405060708090A0B0C0D0E0F']]) {
    assert.equal(quorbel.bytesToHex(Buffer.from(bytes, 'hex')), hex);
    assert.deepEqual(quorbel.hexToBytes(hex.toLowerCase()), Buffer.from(bytes, 'hex'));
  }
  assert.deepEqual(quorbel.hexToBytes('ABC'), Buffer.from([0xab, 0x0c]));
  assert.deepEqual(quorbel.hexToBytes('zz10'), Buffer.from([0x00, 0x10]));
  assert.deepEqual(quorbel.hexToBytesEx('11'.repeat(20)), Buffer.alloc(16, 0x11));
  assert.equal(quorbel.textLength('zwölf'), Buffer.byteLength('zwölf') + 1);
});

test('TEA on the host is TEA', OPTIONS, () => {
  const key = crypto.randomBytes(16);
  const block = crypto.randomBytes(8);
  const sealed = quorbel.teaEncrypt(block, key);
  assert.deepEqual(sealed, referenceTea(block, key));
  assert.deepEqual(quorbel.teaDecrypt(sealed, key), block);
});

describe('SM2 and SM3 on the host', OPTIONS, () => {
  before(() => quorbel.sm2Init());
  after(() => quorbel.sm2Release());

  test('SM3 of a message', () => {
    // SM3("abc"), the standard's first example.
    assert.equal(quorbel.sm3MessageHash('abc').toString('hex'),
      '66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0');
  });

  test('a signature verifies for its message only', () => {
    const { privateKey, x, y } = quorbel.sm2GenerateKey();
    assert.match(privateKey + x + y, /^[0-9A-F]{192}$/);
    const signature = quorbel.sm2Sign(SIGNER, 'message', privateKey);
    assert.equal(quorbel.sm2Verify(SIGNER, 'message', x, y, signature), true);
    assert.equal(quorbel.sm2Verify(SIGNER, 'other', x, y, signature), false);
    const e = quorbel.sm2E(quorbel.sm2Z(SIGNER, x, y), quorbel.sm3MessageHash('message'));
    assert.equal(e.length, 32);
  });

  test('encryption round trips, as bytes and as text', () => {
    const { privateKey, x, y } = quorbel.sm2GenerateKey();
    for (const size of [0, 1, 200]) {
      const plain = crypto.randomBytes(size);
      const cipher = quorbel.sm2Encrypt(plain, x, y);
      assert.equal(cipher.length, size + 97);
      assert.deepEqual(quorbel.sm2Decrypt(cipher, privateKey), plain);
    }
    for (const text of ['', 'zwölf', '𝄞'.repeat(100)]) {
      const cipher = quorbel.sm2EncryptString(text, x, y);
      assert.equal(quorbel.sm2DecryptString(cipher, privateKey), text);
    }
  });

  test('a failing call throws its code', () => {
    assert.throws(() => quorbel.sm2Sign(SIGNER, 'message', '0'),
      (e) => e instanceof quorbel.QuorbelError && e.name === 'RC_SM2_AFFINE' &&
        e.code === quorbel.ResultCode.RC_SM2_AFFINE && e.function === 'SM2Sign');
  });
});
