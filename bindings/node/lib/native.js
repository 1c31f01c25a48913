// SPDX-License-Identifier: BSD-2-Clause
'use strict';
// Loading the shared library and declaring every export, with each argument checked before
// anything is sent: koffi converts what it is given, and a number where a pointer belongs, or
// 70000 for a short, would reach the library as something else.

const koffi = require('koffi');

// The decorated name SM2DecString is exported under (it is a C++ function).
const SM2_DEC_STRING_SYMBOL =
  process.platform === 'win32' ? '?SM2DecString@@YAHPEAD00@Z' : '_Z12SM2DecStringPcS_S_';

// [name, returns, parameter types] as include/quorbel.h spells them; a test compares this
// table with the header's. "type:n" is a buffer of at least n bytes, checked before the call.
const DECLARATIONS = [
  ['IsF', 'int', []],
  ['ByteArrayToHexString', 'char*', ['const unsigned char*', 'char*', 'int']],
  ['HexStringToByteArray', 'int', ['const char*', 'unsigned char*']],
  ['HexStringToByteArrayEx', 'int', ['const char*', 'unsigned char*:16']],
  ['GetLen', 'int', ['const char*']],
  ['FindPort', 'int', ['int', 'char*:260']],
  ['FindU', 'int', ['int', 'char*:8']],
  ['IsUReadOnly', 'int', ['int*', 'const char*']],
  ['SetHidOnly', 'int', ['int', 'const char*']],
  ['SetUReadOnly', 'int', ['const char*']],
  ['NT_GetIDVersion', 'int', ['int*', 'const char*']],
  ['NT_GetVersionEx', 'int', ['int*', 'const char*']],
  ['GetID', 'int', ['int*', 'int*', 'const char*']],
  ['GetChipID', 'int', ['char*:33', 'const char*']],
  ['ReSet', 'int', ['const char*']],
  ['YRead', 'int', ['unsigned char*', 'short', 'short', 'const char*', 'const char*', 'const char*']],
  ['YWrite', 'int', ['const unsigned char*', 'short', 'short', 'const char*', 'const char*',
    'const char*']],
  ['YReadString', 'int', ['char*', 'short', 'int', 'const char*', 'const char*', 'const char*']],
  ['YWriteString', 'int', ['const char*', 'short', 'const char*', 'const char*', 'const char*']],
  ['SetReadPassword', 'int', Array(5).fill('const char*')],
  ['SetWritePassword', 'int', Array(5).fill('const char*')],
  ['sRead', 'int', ['int*', 'const char*']],
  ['sWrite', 'int', ['int', 'const char*']],
  ['sWrite_2', 'int', ['int', 'const char*']],
  ['sWriteEx', 'int', ['int', 'int*', 'const char*']],
  ['sWrite_2Ex', 'int', ['int', 'int*', 'const char*']],
  ['sWriteEx_New', 'int', ['int', 'int*', 'const char*']],
  ['sWrite_2Ex_New', 'int', ['int', 'int*', 'const char*']],
  ['SetCal_2', 'int', ['const char*', 'const char*']],
  ['SetCal_New', 'int', ['const char*', 'const char*']],
  ['Cal', 'int', ['const unsigned char*:8', 'unsigned char*:8', 'const char*']],
  ['Cal_New', 'int', ['const unsigned char*:8', 'unsigned char*:8', 'const char*']],
  ['EncString', 'int', ['const char*', 'char*', 'const char*']],
  ['EncString_New', 'int', ['const char*', 'char*', 'const char*']],
  ['EncBySoft', 'void', ['unsigned char*:8', 'const unsigned char*:16']],
  ['DecBySoft', 'void', ['unsigned char*:8', 'const unsigned char*:16']],
  ['DecString', 'void', ['const char*', 'unsigned char*', 'const char*']],
  ['IniSM2', 'int', []],
  ['ReleaseSM2', 'void', []],
  ['IniRnd', 'void', []],
  ['GetRnd', 'int', []],
  ['SM2GenKeyBySoft', 'int', ['char*:65', 'char*:65', 'char*:65']],
  ['GetZ', 'void', ['const char*', 'const char*', 'const char*', 'unsigned char*:32']],
  ['GetHashMsgValue', 'void', ['const char*', 'unsigned char*:32']],
  ['GetE', 'void', ['const unsigned char*:32', 'const unsigned char*:32', 'unsigned char*:32']],
  ['SM2Sign', 'int', ['const char*', 'const char*', 'const char*', 'char*:129', 'const char*']],
  ['SM2Verfiy', 'int', Array(5).fill('const char*')],
  ['SM2Enc', 'int', ['const unsigned char*', 'int', 'unsigned char*', 'const char*',
    'const char*']],
  ['SM2Dec', 'int', ['const unsigned char*', 'int', 'unsigned char*', 'const char*']],
  ['SM2EncString', 'int', ['const char*', 'char*', 'const char*', 'const char*']],
  ['YT_GenKeyPair', 'int', ['char*:65', 'char*:65', 'char*:65', 'const char*']],
  ['Set_SM2_KeyPair', 'int', ['const char*', 'const char*', 'const char*',
    'const unsigned char*:80', 'const char*']],
  ['Get_SM2_PubKey', 'int', ['char*:65', 'char*:65', 'unsigned char*:80', 'const char*']],
  ['YtSetPin', 'int', ['const unsigned char*:16', 'const unsigned char*:16', 'const char*']],
  ['YtSign', 'int', ['const char*', 'char*:129', 'const unsigned char*:16', 'const char*']],
  ['YtSign_2', 'int', ['const char*', 'char*:129', 'const unsigned char*:16', 'const char*']],
  ['YtVerfiy', 'int', ['const char*', 'const char*', 'const char*', 'const char*', 'const char*',
    'int*', 'const char*']],
  ['SM2_EncBuf', 'int', ['const unsigned char*', 'unsigned char*', 'int', 'const char*']],
  ['SM2_DecBuf', 'int', ['const unsigned char*', 'unsigned char*', 'int',
    'const unsigned char*:16', 'const char*']],
  ['SM2_EncString', 'int', ['const char*', 'char*', 'const char*']],
  ['SM2_DecString', 'int', ['const char*', 'char*', 'const unsigned char*:16', 'const char*']],
  ['SM2DecString', 'int', ['char*', 'char*', 'char*'], SM2_DEC_STRING_SYMBOL],
];

const DEFAULT_LIBRARY = process.platform === 'win32' ? 'quorbel.dll' : 'libquorbel.so.6';

class LibraryNotFoundError extends Error {
  constructor(message) {
    super(message);
    this.name = 'LibraryNotFoundError';
  }
}

// The library to load: $QUORBEL_LIBRARY when set (the caller's choice: whatever it names is
// loaded into the process), else the installed soname, found by the system's loader.
function libraryName() {
  return process.env.QUORBEL_LIBRARY || DEFAULT_LIBRARY;
}

// The koffi spelling of a header type. A char* result is taken as an address, never read as
// a text: ByteArrayToHexString returns out, which is not terminated when it wrote nothing.
const KOFFI_TYPES = {
  'int': 'int', 'short': 'int16_t', 'void': 'void', 'int*': 'int32_t *',
  'char*': 'uint8_t *', 'unsigned char*': 'uint8_t *', 'const char*': 'const uint8_t *',
  'const unsigned char*': 'const uint8_t *',
};
const KOFFI_RESULT = { ...KOFFI_TYPES, 'char*': 'void *' };

function describe(value) {
  if (value === null) return 'null';
  if (value instanceof Uint8Array) return `a buffer of ${value.length} bytes`;
  return typeof value === 'object' ? value.constructor.name : typeof value;
}

function integer(value, low, high, type, where) {
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw new TypeError(`${where}: expected an integer (${type}), not ${describe(value)}`);
  }
  if (value < low || value > high) {
    throw new RangeError(`${where}: ${value} does not fit a C ${type}`);
  }
  return value;
}

// One argument as koffi passes it. Pointers may be null (the library refuses a null it needs
// with its own code); a text must hold its NUL, so that the library never reads past it.
function convert(declared, value, where) {
  const [type, least] = declared.split(':');
  switch (type) {
    case 'int': return integer(value, -0x80000000, 0x7fffffff, type, where);
    case 'short': return integer(value, -0x8000, 0x7fff, type, where);
    case 'int*':
      if (value === null || (value instanceof Int32Array && value.length >= 1)) return value;
      throw new TypeError(`${where}: expected an Int32Array(1) (int*), not ${describe(value)}`);
    case 'const char*':
      if (value === null) return null;
      if (typeof value === 'string') {
        if (value.includes('\0')) throw new TypeError(`${where}: a text must not hold a NUL`);
        return Buffer.from(value + '\0', 'utf8');
      }
      if (value instanceof Uint8Array) {
        if (!value.includes(0)) throw new TypeError(`${where}: a text buffer must hold its NUL`);
        return value;
      }
      throw new TypeError(`${where}: expected a string or a NUL-terminated Buffer, not ${describe(value)}`);
    default:
      if (value === null) return null;
      if (!(value instanceof Uint8Array)) {
        throw new TypeError(`${where}: expected a Buffer (${type}), not ${describe(value)}`);
      }
      if (least && value.length < Number(least)) {
        throw new RangeError(`${where}: needs at least ${least} bytes, not ${value.length}`);
      }
      // koffi passes an empty buffer as a null pointer, which the library refuses; the length
      // argument beside it says that nothing is read.
      return value.length === 0 ? Buffer.alloc(1) : value;
  }
}

let library = null;
const functions = {};

// The loaded library with every export declared, loaded on first use.
function load() {
  if (library === null) {
    const name = libraryName();
    let loaded;
    try {
      loaded = koffi.load(name);
    } catch (error) {
      throw new LibraryNotFoundError(
        `the Quorbel library ${name} cannot be loaded (${error.message}); install it ` +
        '(Debian: libquorbel6), or set QUORBEL_LIBRARY to the library\'s path ' +
        '(libquorbel-emu.so for the emulator)');
    }
    for (const [fn, returns, params, symbol] of DECLARATIONS) {
      const bound = loaded.func(symbol || fn, KOFFI_RESULT[returns],
        params.map((p) => KOFFI_TYPES[p.split(':')[0]]));
      functions[fn] = bound;
    }
    library = loaded;
  }
  return functions;
}

// The raw exports: native.YRead(destination, address, length, p1, p2, keyPath) and so on,
// each checking its arguments against its declaration before the call.
const exports_ = {};
for (const [fn, , params] of DECLARATIONS) {
  exports_[fn] = function (...args) {
    if (args.length !== params.length) {
      throw new TypeError(`${fn} takes ${params.length} arguments, not ${args.length}`);
    }
    const converted = params.map((declared, i) => convert(declared, args[i], `${fn} argument ${i + 1}`));
    return load()[fn](...converted);
  };
}

module.exports = {
  DECLARATIONS, SM2_DEC_STRING_SYMBOL, DEFAULT_LIBRARY, LibraryNotFoundError, libraryName,
  load, exports: exports_,
};
