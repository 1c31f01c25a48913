// SPDX-License-Identifier: BSD-2-Clause
'use strict';
// Key calls through the binding, against a daemon of this file's own.

const assert = require('node:assert/strict');
const { describe, test, before, after } = require('node:test');

const quorbel = require('quorbel');
const { Key, QuorbelError } = quorbel;
const { startDaemon, FACTORY_PASSWORD, FACTORY_PIN } = require('./daemon');
const { referenceTea } = require('./tea');

const SIGNER = '1234567812345678';
const OPTIONS = { timeout: 30000 };

function codeOf(body) {
  try {
    body();
  } catch (error) {
    if (error instanceof QuorbelError) return error.name;
    throw error;
  }
  assert.fail('no QuorbelError');
}

describe('a key on the emulator', OPTIONS, () => {
  let daemon;
  before(async () => { daemon = await startDaemon(); });
  after(async () => { await daemon.stop(); });
  const key = new Key();

  test('discovery lists both HID keys and the key disk', () => {
    assert.deepEqual(quorbel.hidKeys(), ['/dev/hidraw0', '/dev/hidraw1']);
    assert.deepEqual(quorbel.keyDisks(), ['\\\\.\\E:']);
  });

  test('identity of the factory key by each of its paths', () => {
    for (const path of ['', '/dev/hidraw0', '\\\\.\\E:']) {
      const k = new Key(path);
      assert.equal(k.version(), 0x23);
      assert.equal(k.versionEx(), 0x06);
      assert.deepEqual(k.id(), [0x5152424c, 1]);
      assert.equal(k.chipId(), Buffer.from([...Array(16).keys()].map((i) => 0xc0 + i))
        .toString('hex').toUpperCase());
      k.reset();
    }
    assert.equal(codeOf(() => new Key('/dev/null/none').version()), 'RC_NO_KEY');
  });

  test('memory and text round trips', () => {
    for (const [address, data] of [[0, Buffer.from([1])], [5, Buffer.alloc(512, 0x5a)],
      [2031 - 19, Buffer.alloc(20, 0xa5)]]) {
      key.write(address, data, FACTORY_PASSWORD);
      assert.deepEqual(key.read(address, data.length, 'FFFFFFFF:FFFFFFFF'), data);
    }
    key.writeString(100, 'zwölf', FACTORY_PASSWORD);
    assert.equal(key.readString(100, Buffer.byteLength('zwölf'), FACTORY_PASSWORD), 'zwölf');
  });

  test('ranges and passwords the key refuses', () => {
    const cases = [
      [() => key.read(-1, 4, FACTORY_PASSWORD), 'RC_ADDRESS_RANGE'],
      [() => key.read(2030, 20, FACTORY_PASSWORD), 'RC_ADDRESS_RANGE'],
      [() => key.write(2030, Buffer.alloc(5), FACTORY_PASSWORD), 'RC_ADDRESS_RANGE'],
      [() => key.readString(2030, 5, FACTORY_PASSWORD), 'RC_STRING_RANGE'],
      [() => key.writeString(2030, '12345', FACTORY_PASSWORD), 'RC_STRING_RANGE'],
      [() => key.read(0, 4, ['00000000', '00000000']), 'RC_READ_REFUSED'],
      [() => key.write(0, Buffer.alloc(4), ['00000000', '00000000']), 'RC_COMMAND_REFUSED'],
    ];
    for (const [body, name] of cases) assert.equal(codeOf(body), name);
    assert.throws(() => key.read(0, 40000, FACTORY_PASSWORD), RangeError);
  });

  test('password change and back', () => {
    key.setWritePassword(FACTORY_PASSWORD, ['12345678', '9ABCDEF0']);
    try {
      assert.equal(codeOf(() => key.write(0, Buffer.alloc(1), FACTORY_PASSWORD)),
        'RC_COMMAND_REFUSED');
      key.write(0, Buffer.alloc(1), '12345678:9ABCDEF0');
    } finally {
      key.setWritePassword('12345678:9ABCDEF0', FACTORY_PASSWORD);
    }
  });

  test('register forms give unsigned answers', () => {
    key.registerWrite(0xffffffff);
    assert.equal(typeof key.registerRead(), 'number');
    for (const form of [1, 2, 3, 4]) {
      const answer = key.registerTransform(0x80000000, form);
      assert.ok(answer >= 0 && answer <= 0xffffffff);
    }
    assert.throws(() => key.registerTransform(1, 5), RangeError);
  });

  test('the first cipher is the host TEA', () => {
    const raw = Buffer.from('0123456789ABCDEFFEDCBA9876543210', 'hex');
    key.loadCipherKey(raw.toString('hex').toUpperCase());
    assert.deepEqual(key.cipherBlock(Buffer.from('ABCDEFGH')), referenceTea(Buffer.from('ABCDEFGH'), raw));
    key.loadCipherKey(raw);
    const hex = key.encryptString('a text longer than one block');
    assert.equal(quorbel.teaDecryptString(hex, raw.toString('hex')), 'a text longer than one block');
  });

  test('a missing completion mark is an error', () => {
    try {
      daemon.ctl('answer', '0x08', '00'.repeat(8) + '0000');
      assert.equal(codeOf(() => key.cipherBlock(Buffer.alloc(8))), 'RC_CIPHER_MARK');
    } finally {
      daemon.ctl('clear');
    }
  });

  describe('on-key SM2', () => {
    let pair;
    before(() => { pair = key.generateKeyPair(); });

    test('the public key is the generated one', () => {
      assert.deepEqual(key.publicKey(), { x: pair.x, y: pair.y, userBlock: Buffer.alloc(80) });
    });

    test('a signature verifies on the key and on the host', () => {
      quorbel.sm2Domain(() => {
        for (const second of [false, true]) {
          const signature = key.sign('message', FACTORY_PIN, second);
          assert.equal(key.verify(SIGNER, 'message', pair.x, pair.y, signature), true);
          assert.equal(key.verify(SIGNER, 'other', pair.x, pair.y, signature), false);
          assert.equal(quorbel.sm2Verify(SIGNER, 'message', pair.x, pair.y, signature), true);
        }
      });
    });

    test('a wrong PIN is refused, a short one zero-filled, a long one not sent', () => {
      assert.equal(codeOf(() => key.sign('message', '1'.repeat(16))), 'RC_PIN_REFUSED');
      assert.equal(codeOf(() => key.sign('message', '0'.repeat(15))), 'RC_PIN_REFUSED');
      assert.throws(() => key.sign('message', '0'.repeat(17)), RangeError);
      key.setPin(FACTORY_PIN, '1234');
      try {
        assert.equal(key.sign('message', Buffer.from('1234')).length, 128);
      } finally {
        key.setPin('1234', FACTORY_PIN);
      }
    });

    test('a stored pair keeps its user block', () => {
      const spare = new Key(quorbel.hidKeys()[1]);
      const { privateKey, x, y } = quorbel.sm2Domain(() => quorbel.sm2GenerateKey());
      const block = Buffer.from([...Array(80).keys()]);
      spare.storeKeyPair(privateKey, x, y, block);
      assert.deepEqual(spare.publicKey(), { x, y, userBlock: block });
      assert.equal(codeOf(() => spare.storeKeyPair(privateKey, y, x)), 'RC_STATUS_MARK');
    });

    test('encryption on the key round trips', () => {
      for (const size of [0, 1, 127, 128, 129, 300]) {
        const plain = Buffer.from([...Array(size).keys()].map((i) => (i * 13) & 0xff));
        const cipher = key.encrypt(plain);
        assert.equal(cipher.length, size + 97 * Math.ceil(size / 128));
        assert.deepEqual(key.decrypt(cipher, FACTORY_PIN), plain);
        if (size > 0 && size <= 128) {
          assert.deepEqual(quorbel.sm2Domain(() => quorbel.sm2Decrypt(cipher, pair.privateKey)), plain);
        }
      }
      for (const text of ['', 'short', 'x'.repeat(127), 'zwölf'.repeat(60)]) {
        assert.equal(key.decryptText(key.encryptText(text), FACTORY_PIN), text);
      }
    });
  });

  test('key disk write protection', () => {
    assert.equal(quorbel.isReadOnly('E:'), false);
    new Key('\\\\.\\E:').setDiskReadOnly();
    assert.equal(quorbel.isReadOnly('E:'), true);
    assert.equal(codeOf(() => quorbel.isReadOnly('\\\\.\\E:')), 'RC_NOT_KEY_DISK');
  });
});
