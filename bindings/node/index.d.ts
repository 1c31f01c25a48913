// SPDX-License-Identifier: BSD-2-Clause
// Quorbel for Node.js: the USB security key and host SM2/SM3 through libquorbel.

/// <reference types="node" />

export type Bytes = Uint8Array;
export type Text = string | Uint8Array;
/** ["XXXXXXXX", "XXXXXXXX"] or "XXXXXXXX:XXXXXXXX": the two 32-bit words, in hex. */
export type Password = string | [Text, Text];
/** Up to 16 bytes, sent zero-filled to 16. */
export type Pin = string | Uint8Array;

export interface KeyPair { privateKey: string; x: string; y: string; }
export interface PublicKey { x: string; y: string; userBlock: Buffer; }

/** The release this package belongs to (the library's four-part version). */
export const release: string;

/** Every result code: ResultCode.RC_NO_KEY === -92, ResultCode[-92] === "RC_NO_KEY". */
export const ResultCode: { readonly [name: string]: number } & { readonly [value: number]: string };
/** [name, value, hint] for every code, in the header's order. */
export const RESULT_CODES: ReadonlyArray<readonly [string, number, string]>;
export function nameOf(code: number): string;
export function hintOf(code: number): string;

/** A result code other than RC_OK. name is the RC_ name, hint what a person can do. */
export class QuorbelError extends Error {
  constructor(code: number, functionName?: string);
  readonly code: number;
  readonly name: string;
  readonly hint: string;
  readonly function: string;
}

/** The library cannot be loaded: neither $QUORBEL_LIBRARY nor the installed soname. */
export class LibraryNotFoundError extends Error {}

/** $QUORBEL_LIBRARY when set (the caller's choice: it is loaded), else libquorbel.so.6. */
export function libraryName(): string;

/** The raw exports, each checking its arguments' types before the call. Texts are strings
 * or NUL-terminated buffers; int* outputs are Int32Array(1); results are the library's. */
export interface Native {
  IsF(): number;
  ByteArrayToHexString(input: Bytes | null, out: Bytes | null, count: number): unknown;
  HexStringToByteArray(text: Text | null, out: Bytes | null): number;
  HexStringToByteArrayEx(text: Text | null, out: Bytes | null): number;
  GetLen(text: Text | null): number;
  FindPort(index: number, path: Bytes | null): number;
  FindU(index: number, path: Bytes | null): number;
  IsUReadOnly(readOnly: Int32Array | null, drive: Text | null): number;
  SetHidOnly(flag: number, keyPath: Text | null): number;
  SetUReadOnly(keyPath: Text | null): number;
  NT_GetIDVersion(version: Int32Array | null, keyPath: Text | null): number;
  NT_GetVersionEx(version: Int32Array | null, keyPath: Text | null): number;
  GetID(id1: Int32Array | null, id2: Int32Array | null, keyPath: Text | null): number;
  GetChipID(chipId: Bytes | null, keyPath: Text | null): number;
  ReSet(keyPath: Text | null): number;
  YRead(destination: Bytes | null, address: number, length: number, password1: Text | null,
    password2: Text | null, keyPath: Text | null): number;
  YWrite(source: Bytes | null, address: number, length: number, password1: Text | null,
    password2: Text | null, keyPath: Text | null): number;
  YReadString(destination: Bytes | null, address: number, length: number,
    password1: Text | null, password2: Text | null, keyPath: Text | null): number;
  YWriteString(text: Text | null, address: number, password1: Text | null,
    password2: Text | null, keyPath: Text | null): number;
  SetReadPassword(old1: Text | null, old2: Text | null, new1: Text | null, new2: Text | null,
    keyPath: Text | null): number;
  SetWritePassword(old1: Text | null, old2: Text | null, new1: Text | null, new2: Text | null,
    keyPath: Text | null): number;
  sRead(answer: Int32Array | null, keyPath: Text | null): number;
  sWrite(value: number, keyPath: Text | null): number;
  sWrite_2(value: number, keyPath: Text | null): number;
  sWriteEx(value: number, answer: Int32Array | null, keyPath: Text | null): number;
  sWrite_2Ex(value: number, answer: Int32Array | null, keyPath: Text | null): number;
  sWriteEx_New(value: number, answer: Int32Array | null, keyPath: Text | null): number;
  sWrite_2Ex_New(value: number, answer: Int32Array | null, keyPath: Text | null): number;
  SetCal_2(keyText: Text | null, keyPath: Text | null): number;
  SetCal_New(keyText: Text | null, keyPath: Text | null): number;
  Cal(input: Bytes | null, output: Bytes | null, keyPath: Text | null): number;
  Cal_New(input: Bytes | null, output: Bytes | null, keyPath: Text | null): number;
  EncString(text: Text | null, output: Bytes | null, keyPath: Text | null): number;
  EncString_New(text: Text | null, output: Bytes | null, keyPath: Text | null): number;
  EncBySoft(block: Bytes | null, key: Bytes | null): void;
  DecBySoft(block: Bytes | null, key: Bytes | null): void;
  DecString(hexText: Text | null, output: Bytes | null, keyText: Text | null): void;
  IniSM2(): number;
  ReleaseSM2(): void;
  IniRnd(): void;
  GetRnd(): number;
  SM2GenKeyBySoft(privateKey: Bytes | null, x: Bytes | null, y: Bytes | null): number;
  GetZ(id: Text | null, x: Text | null, y: Text | null, z: Bytes | null): void;
  GetHashMsgValue(message: Text | null, hash: Bytes | null): void;
  GetE(z: Bytes | null, hash: Bytes | null, e: Bytes | null): void;
  SM2Sign(id: Text | null, message: Text | null, unused: Text | null, signature: Bytes | null,
    privateKey: Text | null): number;
  SM2Verfiy(id: Text | null, message: Text | null, x: Text | null, y: Text | null,
    signature: Text | null): number;
  SM2Enc(plain: Bytes | null, length: number, out: Bytes | null, x: Text | null,
    y: Text | null): number;
  SM2Dec(cipher: Bytes | null, length: number, out: Bytes | null, privateKey: Text | null): number;
  SM2EncString(text: Text | null, out: Bytes | null, x: Text | null, y: Text | null): number;
  YT_GenKeyPair(privateKey: Bytes | null, x: Bytes | null, y: Bytes | null,
    keyPath: Text | null): number;
  Set_SM2_KeyPair(privateKey: Text | null, x: Text | null, y: Text | null,
    userBlock: Bytes | null, keyPath: Text | null): number;
  Get_SM2_PubKey(x: Bytes | null, y: Bytes | null, userBlock: Bytes | null,
    keyPath: Text | null): number;
  YtSetPin(currentPin: Bytes | null, newPin: Bytes | null, keyPath: Text | null): number;
  YtSign(message: Text | null, signature: Bytes | null, pin: Bytes | null,
    keyPath: Text | null): number;
  YtSign_2(message: Text | null, signature: Bytes | null, pin: Bytes | null,
    keyPath: Text | null): number;
  YtVerfiy(id: Text | null, message: Text | null, x: Text | null, y: Text | null,
    signature: Text | null, verdict: Int32Array | null, keyPath: Text | null): number;
  SM2_EncBuf(plain: Bytes | null, cipher: Bytes | null, length: number,
    keyPath: Text | null): number;
  SM2_DecBuf(cipher: Bytes | null, plain: Bytes | null, length: number, pin: Bytes | null,
    keyPath: Text | null): number;
  SM2_EncString(text: Text | null, cipherText: Bytes | null, keyPath: Text | null): number;
  SM2_DecString(cipherText: Text | null, plain: Bytes | null, pin: Bytes | null,
    keyPath: Text | null): number;
  SM2DecString(cipherText: Bytes | null, out: Bytes | null, privateKey: Bytes | null): number;
}
export const native: Native;

export function isBound(): boolean;
export function bytesToHex(data: Bytes): string;
export function hexToBytes(text: Text): Buffer;
export function hexToBytesEx(text: Text): Buffer;
export function textLength(text: Text): number;
/** The device paths of the HID keys, in the order of the system's walk. */
export function hidKeys(): string[];
/** The key disks' paths, such as "\\\\.\\E:". */
export function keyDisks(): string[];
export function isReadOnly(drive: Text): boolean;

/** One key, named by its path ("" the first HID key found). Every call finds it anew. */
export class Key {
  constructor(path?: Text);
  readonly path: Text;
  version(): number;
  versionEx(): number;
  /** The 8 identity bytes as two unsigned words. */
  id(): [number, number];
  /** The chip identity, 32 hex digits. */
  chipId(): string;
  reset(): void;
  setHidOnly(hidOnly?: boolean): void;
  setDiskReadOnly(): void;
  read(address: number, length: number, password: Password): Buffer;
  write(address: number, data: Bytes, password: Password): void;
  readString(address: number, length: number, password: Password, encoding?: BufferEncoding): string;
  writeString(address: number, text: Text, password: Password): void;
  setReadPassword(writePassword: Password, newPassword: Password): void;
  setWritePassword(writePassword: Password, newPassword: Password): void;
  registerRead(): number;
  registerWrite(value: number, form?: 1 | 2): void;
  registerTransform(value: number, form?: 1 | 2 | 3 | 4): number;
  /** A string of up to 32 hex digits, or the 16 bytes. */
  loadCipherKey(key: string | Bytes, second?: boolean): void;
  cipherBlock(block: Bytes, second?: boolean): Buffer;
  /** Hex digits; the bytes after the last whole 8-byte block stay in the clear. */
  encryptString(text: Text, second?: boolean): string;
  generateKeyPair(): KeyPair;
  storeKeyPair(privateKey: Text, x: Text, y: Text, userBlock?: Bytes | null): void;
  publicKey(): PublicKey;
  setPin(currentPin: Pin, newPin: Pin): void;
  /** 128 hex digits, r then s. */
  sign(message: Text, pin: Pin, second?: boolean): string;
  verify(signerId: Text, message: Text, x: Text, y: Text, signature: Text): boolean;
  encrypt(plain: Bytes): Buffer;
  decrypt(cipher: Bytes, pin: Pin): Buffer;
  encryptText(text: Text): string;
  decryptText(cipherText: Text, pin: Pin, encoding?: BufferEncoding): string;
}

export function teaEncrypt(block: Bytes, key: Bytes): Buffer;
export function teaDecrypt(block: Bytes, key: Bytes): Buffer;
export function teaDecryptString(hexText: Text, keyText: Text, encoding?: BufferEncoding): string;

/** The process-wide SM2 domain: one thread at a time for every sm2 function. */
export function sm2Init(): void;
export function sm2Release(): void;
/** Runs body between IniSM2 and ReleaseSM2 and returns what it returns. */
export function sm2Domain<T>(body: () => T): T;
export function seedRandom(): void;
export function randomByte(): number;
export function sm2GenerateKey(): KeyPair;
export function sm2Z(signerId: Text, x: Text, y: Text): Buffer;
export function sm3MessageHash(message: Text): Buffer;
export function sm2E(z: Bytes, messageHash: Bytes): Buffer;
export function sm2Sign(signerId: Text, message: Text, privateKey: Text): string;
export function sm2Verify(signerId: Text, message: Text, x: Text, y: Text, signature: Text): boolean;
export function sm2Encrypt(plain: Bytes, x: Text, y: Text): Buffer;
export function sm2Decrypt(cipher: Bytes, privateKey: Text): Buffer;
export function sm2EncryptString(text: Text, x: Text, y: Text): string;
export function sm2DecryptString(cipherText: Text, privateKey: Text, encoding?: BufferEncoding): string;
