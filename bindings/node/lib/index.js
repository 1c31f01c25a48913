// SPDX-License-Identifier: BSD-2-Clause
'use strict';
// Quorbel for Node.js: the USB security key and host SM2/SM3 through libquorbel.
//
// Binary data is Buffers, in and out (Uint8Arrays are taken too): memory, cipher blocks and
// keys, ciphertexts, digests, the user block. Hex text (string) is kept where it is the
// value's own form: SM2 private keys, coordinates and signatures, the chip identity, and
// what the *String/*Text functions make. Texts go in as strings (UTF-8) or Buffers. A failed
// call throws QuorbelError with the result code, its name and hint.

const native = require('./native');
const { RESULT_CODES, ResultCode, nameOf, hintOf } = require('./result_codes');

const raw = native.exports;
const release = '6.0.0.1';

const FIND_PORT_PATH_SIZE = 260;
const FIND_U_PATH_SIZE = 8;
const CHIP_ID_SIZE = 33;
const SM2_TEXT_SIZE = 65;
const SIGNATURE_SIZE = 129;
const USER_BLOCK_SIZE = 80;
const PIN_SIZE = 16;
const SM2_OVERHEAD = 97;
const KEY_ENCRYPT_PIECE = 128;
const KEY_DECRYPT_PIECE = 225;

class QuorbelError extends Error {
  // code is the result code, name its RC_ name, hint the line a person can act on,
  // function the export that gave it.
  constructor(code, functionName = '') {
    super(`${functionName ? `${functionName}: ` : ''}${hintOf(code)} (${code})`);
    this.code = code;
    this.name = nameOf(code);
    this.hint = hintOf(code);
    this.function = functionName;
  }
}

// ---- buffers ---------------------------------------------------------------------------------
// Every output this layer sizes comes from output(); with guards on (a test's switch), each
// sits between canary bytes that are checked after every call, so a size computed wrongly
// shows as an error instead of a silent write past the end.

const GUARD = 32;
const CANARY = 0xa5;
let guarded = null;

function output(size) {
  const n = Math.max(size, 1);
  if (guarded === null) return Buffer.alloc(n);
  const whole = Buffer.alloc(n + 2 * GUARD, CANARY);
  const inner = whole.subarray(GUARD, GUARD + n);
  inner.fill(0);
  guarded.push(whole);
  return inner;
}

function checkGuards(fn) {
  if (guarded === null) return;
  const damaged = guarded.some((whole) => {
    for (let i = 0; i < GUARD; i++) {
      if (whole[i] !== CANARY || whole[whole.length - 1 - i] !== CANARY) return true;
    }
    return false;
  });
  guarded = [];
  if (damaged) throw new Error(`${fn} wrote outside the buffer this binding sized`);
}

// For the binding's own tests: guards(true) turns the canaries on.
function guards(on) {
  guarded = on ? [] : null;
}

// One call of an export; its result code, when it has one, checked by the caller.
function invoke(fn, ...args) {
  try {
    return raw[fn](...args);
  } finally {
    checkGuards(fn);
  }
}

function call(fn, ...args) {
  const rc = invoke(fn, ...args);
  if (rc !== ResultCode.RC_OK) throw new QuorbelError(rc, fn);
}

// ---- arguments -------------------------------------------------------------------------------

function kind(value) {
  if (value === null) return 'null';
  return typeof value === 'object' ? value.constructor.name : typeof value;
}

// A string or bytes argument as the NUL-terminated bytes the library reads: every size
// below is computed from these bytes, never from a string's length.
function text(value, what = 'text') {
  let bytes;
  if (typeof value === 'string') bytes = Buffer.from(value, 'utf8');
  else if (value instanceof Uint8Array) bytes = Buffer.from(value);
  else throw new TypeError(`${what} must be a string or a Buffer, not ${kind(value)}`);
  // The library stops at the first NUL: a text holding one would be taken for less.
  if (bytes.includes(0)) throw new TypeError(`${what} must not contain a NUL character`);
  const terminated = Buffer.alloc(bytes.length + 1);
  bytes.copy(terminated);
  return terminated;
}

// The length of a text() without its NUL.
const length = (terminated) => terminated.length - 1;

function binary(value, what) {
  if (!(value instanceof Uint8Array)) {
    throw new TypeError(`${what} must be a Buffer, not ${kind(value)}`);
  }
  return Buffer.from(value);
}

function fixed(value, size, what) {
  const bytes = binary(value, what);
  if (bytes.length !== size) {
    throw new RangeError(`${what} must be exactly ${size} bytes, not ${bytes.length}`);
  }
  return bytes;
}

function int(value, what, low, high) {
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw new TypeError(`${what} must be an integer, not ${kind(value)}`);
  }
  if (value < low || value > high) throw new RangeError(`${what} ${value} is out of range`);
  return value;
}

const short = (value, what) => int(value, what, -0x8000, 0x7fff);

// A 32-bit value given as signed or unsigned, as the C int the library takes.
function int32(value) {
  return int(value, 'a register value', -0x80000000, 0xffffffff) | 0;
}

// A PIN as the tool takes it: up to 16 bytes, zero-filled to the 16 bytes sent.
function pin(value) {
  let bytes;
  if (typeof value === 'string') bytes = Buffer.from(value, 'utf8');
  else if (value instanceof Uint8Array) bytes = value;
  else throw new TypeError(`a PIN must be a string or a Buffer, not ${kind(value)}`);
  if (bytes.length > PIN_SIZE) {
    throw new RangeError(`a PIN is at most ${PIN_SIZE} bytes, not ${bytes.length}`);
  }
  const sent = Buffer.alloc(PIN_SIZE);
  sent.set(bytes);
  if (bytes !== value) bytes.fill(0);
  return sent;
}

// ["XXXXXXXX", "XXXXXXXX"] or "XXXXXXXX:XXXXXXXX" as the library's two word texts.
function password(value) {
  const words = typeof value === 'string' ? value.split(':') : value;
  if (!Array.isArray(words) || words.length !== 2) {
    throw new TypeError('a password is two words of hex digits: [word1, word2] or "word1:word2"');
  }
  return [text(words[0], 'a password word'), text(words[1], 'a password word')];
}

// Clears the buffers that held a secret once the call is done.
function withSecrets(secrets, body) {
  try {
    return body();
  } finally {
    for (const secret of secrets) if (secret) secret.fill(0);
  }
}

// The NUL-terminated text at the start of a buffer.
function string(buffer, encoding = 'latin1') {
  const end = buffer.indexOf(0);
  return buffer.subarray(0, end < 0 ? buffer.length : end).toString(encoding);
}

const pieces = (n, piece) => Math.ceil(n / piece);

// ---- frame and hexadecimal text ---------------------------------------------------------------

function isBound() {
  return invoke('IsF') === 1;
}

function bytesToHex(data) {
  const bytes = binary(data, 'data');
  if (bytes.length === 0) return '';
  const out = output(2 * bytes.length + 1);
  invoke('ByteArrayToHexString', bytes, out, bytes.length);
  return string(out);
}

function hexToBytes(hex) {
  const t = text(hex);
  const size = Math.floor((length(t) + 1) / 2);
  const out = output(size);
  invoke('HexStringToByteArray', t, out);
  return Buffer.from(out.subarray(0, size));
}

function hexToBytesEx(hex) {
  const t = text(hex);
  const size = Math.floor((Math.min(length(t), 32) + 1) / 2);
  const out = output(16);
  invoke('HexStringToByteArrayEx', t, out);
  return Buffer.from(out.subarray(0, size));
}

function textLength(value) {
  return invoke('GetLen', text(value));
}

// ---- discovery --------------------------------------------------------------------------------

function walk(fn, size) {
  const found = [];
  for (;;) {
    const out = output(size);
    if (invoke(fn, found.length, out) !== ResultCode.RC_OK) return found;
    found.push(string(out, 'utf8'));
  }
}

const hidKeys = () => walk('FindPort', FIND_PORT_PATH_SIZE);
const keyDisks = () => walk('FindU', FIND_U_PATH_SIZE);

function isReadOnly(drive) {
  const flag = new Int32Array(1);
  call('IsUReadOnly', flag, text(drive, 'a drive'));
  return flag[0] !== 0;
}

// ---- one key ----------------------------------------------------------------------------------

const REGISTER_WRITE = { 1: 'sWrite', 2: 'sWrite_2' };
const REGISTER_WRITE_EX = { 1: 'sWriteEx', 2: 'sWrite_2Ex', 3: 'sWriteEx_New', 4: 'sWrite_2Ex_New' };

function form(table, value) {
  if (!Object.prototype.hasOwnProperty.call(table, value)) {
    throw new RangeError(`a register command form is one of ${Object.keys(table).join(', ')}`);
  }
  return table[value];
}

// One key, named by its path: "" (the default) the first HID key found, a path from
// hidKeys() a HID key, one from keyDisks() a key disk. Every call finds the key anew.
class Key {
  constructor(path = '') {
    this.path = path;
    this._path = text(path, 'a key path');
  }

  _intOut(fn, ...args) {
    const value = new Int32Array(1);
    call(fn, ...args, value, this._path);
    return value[0];
  }

  version() { return this._intOut('NT_GetIDVersion'); }

  versionEx() { return this._intOut('NT_GetVersionEx'); }

  // The 8 identity bytes as two unsigned words (bytes 0..3, 4..7).
  id() {
    const id1 = new Int32Array(1);
    const id2 = new Int32Array(1);
    call('GetID', id1, id2, this._path);
    return [id1[0] >>> 0, id2[0] >>> 0];
  }

  chipId() {
    const out = output(CHIP_ID_SIZE);
    call('GetChipID', out, this._path);
    return string(out);
  }

  reset() { call('ReSet', this._path); }

  setHidOnly(hidOnly = true) {
    if (typeof hidOnly !== 'boolean') throw new TypeError('hidOnly must be a boolean');
    call('SetHidOnly', hidOnly ? 1 : 0, this._path);
  }

  setDiskReadOnly() { call('SetUReadOnly', this._path); }

  read(address, size, pass) {
    short(size, 'a length');
    const out = output(size);
    const [p1, p2] = password(pass);
    return withSecrets([p1, p2], () => {
      call('YRead', out, short(address, 'an address'), size, p1, p2, this._path);
      return Buffer.from(out.subarray(0, Math.max(size, 0)));
    });
  }

  write(address, data, pass) {
    const bytes = binary(data, 'data');
    const [p1, p2] = password(pass);
    withSecrets([p1, p2], () => call('YWrite', bytes, short(address, 'an address'),
      short(bytes.length, 'the data length'), p1, p2, this._path));
  }

  // A text stored by writeString: size bytes, up to the first NUL, decoded.
  readString(address, size, pass, encoding = 'utf8') {
    int(size, 'a length', -0x80000000, 0x7fffffff);
    const out = output(size);
    const [p1, p2] = password(pass);
    return withSecrets([p1, p2], () => {
      call('YReadString', out, short(address, 'an address'), size, p1, p2, this._path);
      return string(out.subarray(0, Math.max(size, 0)), encoding);
    });
  }

  writeString(address, value, pass) {
    const t = text(value);
    const [p1, p2] = password(pass);
    withSecrets([p1, p2], () => call('YWriteString', t, short(address, 'an address'), p1, p2,
      this._path));
  }

  setReadPassword(writePassword, newPassword) {
    const words = [...password(writePassword), ...password(newPassword)];
    withSecrets(words, () => call('SetReadPassword', ...words, this._path));
  }

  setWritePassword(writePassword, newPassword) {
    const words = [...password(writePassword), ...password(newPassword)];
    withSecrets(words, () => call('SetWritePassword', ...words, this._path));
  }

  // The register's current answer, as an unsigned 32-bit number.
  registerRead() { return this._intOut('sRead') >>> 0; }

  registerWrite(value, commandForm = 1) {
    call(form(REGISTER_WRITE, commandForm), int32(value), this._path);
  }

  // Writes value under command form 1..4 and returns the key's answer to it.
  registerTransform(value, commandForm = 1) {
    return this._intOut(form(REGISTER_WRITE_EX, commandForm), int32(value)) >>> 0;
  }

  // A 16-byte cipher key: a string of up to 32 hex digits, or the 16 bytes themselves.
  loadCipherKey(key, second = false) {
    const t = typeof key === 'string' ? text(key, 'a key text')
      : text(bytesToHex(fixed(key, 16, 'a cipher key')));
    withSecrets([t], () => call(second ? 'SetCal_New' : 'SetCal_2', t, this._path));
  }

  cipherBlock(block, second = false) {
    const out = output(8);
    call(second ? 'Cal_New' : 'Cal', fixed(block, 8, 'a block'), out, this._path);
    return Buffer.from(out.subarray(0, 8));
  }

  // The text with its NUL encrypted block by block, as hex digits; the bytes after the last
  // whole block stay in the clear.
  encryptString(value, second = false) {
    const t = text(value);
    const count = Math.max(t.length, 8);
    const out = output(2 * count + 1);
    call(second ? 'EncString_New' : 'EncString', t, out, this._path);
    return string(out);
  }

  // The key makes a new key pair (replacing its own) and hands it out.
  generateKeyPair() {
    const d = output(SM2_TEXT_SIZE);
    const x = output(SM2_TEXT_SIZE);
    const y = output(SM2_TEXT_SIZE);
    return withSecrets([d], () => {
      call('YT_GenKeyPair', d, x, y, this._path);
      return { privateKey: string(d), x: string(x), y: string(y) };
    });
  }

  storeKeyPair(privateKey, x, y, userBlock = null) {
    const block = userBlock === null ? null : fixed(userBlock, USER_BLOCK_SIZE, 'a user block');
    const d = text(privateKey, 'a private key');
    withSecrets([d], () => call('Set_SM2_KeyPair', d, text(x, 'x'), text(y, 'y'), block,
      this._path));
  }

  publicKey() {
    const x = output(SM2_TEXT_SIZE);
    const y = output(SM2_TEXT_SIZE);
    const block = output(USER_BLOCK_SIZE);
    call('Get_SM2_PubKey', x, y, block, this._path);
    return { x: string(x), y: string(y), userBlock: Buffer.from(block) };
  }

  setPin(currentPin, newPin) {
    const secrets = [pin(currentPin), pin(newPin)];
    withSecrets(secrets, () => call('YtSetPin', ...secrets, this._path));
  }

  // The key's signature of message, 128 hex digits (r then s).
  sign(message, keyPin, second = false) {
    const out = output(SIGNATURE_SIZE);
    const m = text(message, 'a message');
    const p = pin(keyPin);
    return withSecrets([p], () => {
      call(second ? 'YtSign_2' : 'YtSign', m, out, p, this._path);
      return string(out);
    });
  }

  // True when the key's verdict is 1 (valid), false for any other verdict.
  verify(signerId, message, x, y, signature) {
    return this._intOut('YtVerfiy', text(signerId, 'a signer id'), text(message, 'a message'),
      text(x, 'x'), text(y, 'y'), text(signature, 'a signature')) === 1;
  }

  // The key encrypts bytes, 128 at a time, into ciphertexts 97 bytes longer each.
  encrypt(plain) {
    const bytes = binary(plain, 'plain');
    const size = bytes.length + SM2_OVERHEAD * pieces(bytes.length, KEY_ENCRYPT_PIECE);
    const out = output(size);
    call('SM2_EncBuf', bytes, out, bytes.length, this._path);
    return Buffer.from(out.subarray(0, size));
  }

  decrypt(cipher, keyPin) {
    const bytes = binary(cipher, 'cipher');
    const size = Math.max(bytes.length - SM2_OVERHEAD * pieces(bytes.length, KEY_DECRYPT_PIECE), 0);
    const out = output(size);
    const p = pin(keyPin);
    return withSecrets([p], () => {
      call('SM2_DecBuf', bytes, out, bytes.length, p, this._path);
      return Buffer.from(out.subarray(0, size));
    });
  }

  // The key encrypts the text with its NUL; hex digits out (under the lock "ex_sim").
  encryptText(value) {
    const t = text(value);
    const size = t.length + SM2_OVERHEAD * pieces(t.length, KEY_ENCRYPT_PIECE);
    const out = output(2 * size + 1);
    call('SM2_EncString', t, out, this._path);
    return string(out);
  }

  decryptText(cipherText, keyPin, encoding = 'utf8') {
    const t = text(cipherText, 'a cipher text');
    const out = output(Math.floor(length(t) / 2) + 1); // more than the plaintext can take
    const p = pin(keyPin);
    return withSecrets([p], () => {
      call('SM2_DecString', t, out, p, this._path);
      return string(out, encoding);
    });
  }
}

// ---- TEA on the host --------------------------------------------------------------------------

function tea(fn, block, key) {
  const out = output(8);
  out.set(fixed(block, 8, 'a block'));
  const k = fixed(key, 16, 'a key');
  withSecrets([k], () => invoke(fn, out, k));
  return Buffer.from(out.subarray(0, 8));
}

const teaEncrypt = (block, key) => tea('EncBySoft', block, key);
const teaDecrypt = (block, key) => tea('DecBySoft', block, key);

// Undoes Key.encryptString (first cipher) with the same key text.
function teaDecryptString(hexText, keyText, encoding = 'utf8') {
  const t = text(hexText, 'a hex text');
  const size = Math.floor((length(t) + 1) / 2);
  const out = output(size);
  const k = text(keyText, 'a key text');
  withSecrets([k], () => invoke('DecString', t, out, k));
  return string(out.subarray(0, size), encoding);
}

// ---- SM2 and SM3 on the host -------------------------------------------------------------------

const sm2Init = () => call('IniSM2');
const sm2Release = () => { invoke('ReleaseSM2'); };

// sm2Domain(() => ...) runs the function between IniSM2 and ReleaseSM2.
function sm2Domain(body) {
  sm2Init();
  try {
    return body();
  } finally {
    sm2Release();
  }
}

const seedRandom = () => { invoke('IniRnd'); };
const randomByte = () => invoke('GetRnd');

function sm2GenerateKey() {
  const d = output(SM2_TEXT_SIZE);
  const x = output(SM2_TEXT_SIZE);
  const y = output(SM2_TEXT_SIZE);
  return withSecrets([d], () => {
    call('SM2GenKeyBySoft', d, x, y);
    return { privateKey: string(d), x: string(x), y: string(y) };
  });
}

function sm2Z(signerId, x, y) {
  const out = output(32);
  invoke('GetZ', text(signerId, 'a signer id'), text(x, 'x'), text(y, 'y'), out);
  return Buffer.from(out.subarray(0, 32));
}

function sm3MessageHash(message) {
  const out = output(32);
  invoke('GetHashMsgValue', text(message, 'a message'), out);
  return Buffer.from(out.subarray(0, 32));
}

function sm2E(z, messageHash) {
  const out = output(32);
  invoke('GetE', fixed(z, 32, 'Z'), fixed(messageHash, 32, 'a hash'), out);
  return Buffer.from(out.subarray(0, 32));
}

function sm2Sign(signerId, message, privateKey) {
  const out = output(SIGNATURE_SIZE);
  const d = text(privateKey, 'a private key');
  return withSecrets([d], () => {
    call('SM2Sign', text(signerId, 'a signer id'), text(message, 'a message'), null, out, d);
    return string(out);
  });
}

// True when the signature verifies, false when it does not; QuorbelError when a text cannot
// be read or the key is not valid.
function sm2Verify(signerId, message, x, y, signature) {
  const rc = invoke('SM2Verfiy', text(signerId, 'a signer id'), text(message, 'a message'),
    text(x, 'x'), text(y, 'y'), text(signature, 'a signature'));
  if (rc === ResultCode.RC_SM2_VERIFY) return false;
  if (rc !== ResultCode.RC_OK) throw new QuorbelError(rc, 'SM2Verfiy');
  return true;
}

// 04 || x1 || y1 || C2 || C3: 97 bytes more than plain.
function sm2Encrypt(plain, x, y) {
  const bytes = binary(plain, 'plain');
  const out = output(bytes.length + SM2_OVERHEAD);
  call('SM2Enc', bytes, bytes.length, out, text(x, 'x'), text(y, 'y'));
  return Buffer.from(out.subarray(0, bytes.length + SM2_OVERHEAD));
}

function sm2Decrypt(cipher, privateKey) {
  const bytes = binary(cipher, 'cipher');
  const size = Math.max(bytes.length - SM2_OVERHEAD, 0);
  const out = output(size);
  const d = text(privateKey, 'a private key');
  return withSecrets([d], () => {
    call('SM2Dec', bytes, bytes.length, out, d);
    return Buffer.from(out.subarray(0, size));
  });
}

// The text with its NUL, encrypted in pieces of 128 bytes, as hex digits.
function sm2EncryptString(value, x, y) {
  const t = text(value);
  const out = output(2 * (t.length + SM2_OVERHEAD * pieces(t.length, KEY_ENCRYPT_PIECE)) + 1);
  call('SM2EncString', t, out, text(x, 'x'), text(y, 'y'));
  return string(out);
}

function sm2DecryptString(cipherText, privateKey, encoding = 'utf8') {
  // The library takes its arguments as writable texts; text() gives it copies.
  const t = text(cipherText, 'a cipher text');
  const d = text(privateKey, 'a private key');
  const out = output(Math.floor(length(t) / 2) + 1); // more than the plaintext can take
  return withSecrets([d], () => {
    call('SM2DecString', t, out, d);
    return string(out, encoding);
  });
}

module.exports = {
  release, Key, QuorbelError, LibraryNotFoundError: native.LibraryNotFoundError, ResultCode,
  RESULT_CODES, nameOf, hintOf, libraryName: native.libraryName, native: raw,
  isBound, bytesToHex, hexToBytes, hexToBytesEx, textLength, hidKeys, keyDisks, isReadOnly,
  teaEncrypt, teaDecrypt, teaDecryptString, sm2Init, sm2Release, sm2Domain, seedRandom,
  randomByte, sm2GenerateKey, sm2Z, sm3MessageHash, sm2E, sm2Sign, sm2Verify, sm2Encrypt,
  sm2Decrypt, sm2EncryptString, sm2DecryptString,
  _testing: { guards, output, invoke, DECLARATIONS: native.DECLARATIONS },
};
