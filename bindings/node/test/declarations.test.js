// SPDX-License-Identifier: BSD-2-Clause
'use strict';
// The binding held to include/quorbel.h: every export declared with the header's types, the
// result codes the header's table, the TypeScript declarations what the module exports.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');

const quorbel = require('quorbel');

const SOURCE = process.env.QUORBEL_SOURCE_DIR;
const OPTIONS = { timeout: 20000 };

function exportTable() {
  const json = execFileSync('python3', [path.join(SOURCE, 'tools/dev/export_table.py')],
    { timeout: 10000, encoding: 'utf8' });
  return JSON.parse(json);
}

test('every export is declared with the header\'s result and argument types', OPTIONS, () => {
  const header = exportTable();
  assert.ok(header.length > 50, 'the export table was read');
  const declared = new Map(quorbel._testing.DECLARATIONS.map(([name, returns, params]) =>
    [name, { returns, params: params.map((p) => p.split(':')[0]) }]));
  for (const entry of header) {
    const mine = declared.get(entry.name);
    assert.ok(mine, `${entry.name} is not declared`);
    assert.deepEqual(mine, { returns: entry.returns, params: entry.params.map((p) => p.type) },
      `${entry.name} is declared otherwise than the header declares it`);
    declared.delete(entry.name);
  }
  assert.deepEqual([...declared.keys()], [], 'declared but not in the header');
});

test('SM2DecString is bound by its C++ name', OPTIONS, () => {
  const header = exportTable().filter((entry) => entry.linkage === 'C++').map((e) => e.name);
  assert.deepEqual(header, ['SM2DecString']);
  const entry = quorbel._testing.DECLARATIONS.find(([name]) => name === 'SM2DecString');
  assert.equal(entry[3], '_Z12SM2DecStringPcS_S_');
});

function headerResultCodes() {
  const text = fs.readFileSync(path.join(SOURCE, 'include/quorbel_result_codes.h'), 'utf8');
  let body = text.slice(text.indexOf('#define QUORBEL_RESULT_CODES(X)'));
  body = body.slice(0, body.indexOf('\n\n')).replace(/\\\n/g, ' ');
  return [...body.matchAll(/X\((RC_\w+),\s*(-?\d+),\s*"((?:[^"\\]|\\.)*)"\)/g)]
    .map(([, name, value, hint]) => [name, Number(value), hint.replace(/\\"/g, '"')]);
}

test('the result codes are the header\'s table', OPTIONS, () => {
  const header = headerResultCodes();
  assert.ok(header.length > 30, 'the header parsed');
  assert.deepEqual(quorbel.RESULT_CODES.map((entry) => [...entry]), header);
  assert.equal(quorbel.ResultCode.RC_NO_KEY, -92);
  assert.equal(quorbel.ResultCode[-92], 'RC_NO_KEY');
});

test('an error carries code, name, hint and the export', OPTIONS, () => {
  for (const [code, name] of [[-92, 'RC_NO_KEY'], [-106, 'RC_SM2_VERIFY'], [-5, 'RC_UNKNOWN']]) {
    const error = new quorbel.QuorbelError(code, 'GetID');
    assert.ok(error instanceof Error);
    assert.deepEqual([error.code, error.name, error.function], [code, name, 'GetID']);
    assert.ok(error.hint && error.message.startsWith('GetID: '));
  }
});

test('the TypeScript declarations name what the module exports', OPTIONS, () => {
  const dts = fs.readFileSync(require.resolve('quorbel/index.d.ts'), 'utf8');
  const declared = new Set([...dts.matchAll(/^export (?:declare )?(?:function|class|const|interface|type) (\w+)/gm)]
    .map((m) => m[1]));
  const exported = Object.keys(quorbel).filter((name) => !name.startsWith('_'));
  assert.deepEqual(exported.filter((name) => !declared.has(name)), []);
  const native = dts.slice(dts.indexOf('export interface Native'));
  for (const [name] of quorbel._testing.DECLARATIONS) {
    assert.match(native, new RegExp(`^\\s+${name}\\(`, 'm'), `${name} is not in Native`);
  }
  const keyMethods = Object.getOwnPropertyNames(quorbel.Key.prototype)
    .filter((name) => name !== 'constructor' && !name.startsWith('_'));
  const keyClass = dts.slice(dts.indexOf('export class Key'));
  for (const name of keyMethods) assert.match(keyClass, new RegExp(`^\\s+${name}\\(`, 'm'));
});

test('the package is the release and was installed, not taken from the source', OPTIONS, () => {
  const cmake = fs.readFileSync(path.join(SOURCE, 'CMakeLists.txt'), 'utf8');
  const release = cmake.match(/project\(quorbel VERSION ([0-9.]+)/)[1];
  assert.equal(quorbel.release, release);
  const pkg = JSON.parse(fs.readFileSync(require.resolve('quorbel/package.json'), 'utf8'));
  assert.equal(pkg.version, release.split('.').slice(0, 3).join('.'));
  assert.ok(require.resolve('quorbel').includes(`${path.sep}node_modules${path.sep}quorbel`));
  assert.ok(!require.resolve('quorbel').startsWith(path.resolve(SOURCE) + path.sep));
});

test('a library that cannot be loaded names QUORBEL_LIBRARY', OPTIONS, () => {
  const dir = fs.mkdtempSync('/tmp/qnode');
  try {
    const missing = path.join(dir, 'libquorbel-none.so.6');
    const program = 'const q = require("quorbel"); try { q.isBound() } catch (e) {' +
      ' console.log(e.name, e.message) }';
    const out = execFileSync(process.execPath, ['-e', program], {
      timeout: 10000, encoding: 'utf8', cwd: process.cwd(),
      env: { ...process.env, QUORBEL_LIBRARY: missing },
    });
    assert.match(out, /^LibraryNotFoundError /);
    assert.ok(out.includes('QUORBEL_LIBRARY') && out.includes(missing));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
