// SPDX-License-Identifier: BSD-2-Clause
'use strict';
// A quorbel-emulator daemon of the test file's own, in a folder of its own: two keys, key0
// with its HID face and a key disk at E:, and a second HID key.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const EMULATOR = process.env.QUORBEL_EMULATOR_PROGRAM || 'quorbel-emulator';
const MACHINE = {
  keys: [{ name: 'key0' }, { name: 'spare' }],
  hid: [{ key: 'key0' }, { key: 'spare' }],
  drives: [{ letter: 'E', key: 'key0' }],
};

async function startDaemon() {
  const dir = fs.mkdtempSync(path.join('/tmp', 'qnode'));
  const socket = path.join(dir, 'sock');
  const machine = path.join(dir, 'machine.json');
  fs.writeFileSync(machine, JSON.stringify(MACHINE));
  // The daemon runs under a shell that ends it when this process's end of the shell's stdin
  // closes, so that a test process that crashes leaves no daemon behind.
  const watch = '"$0" "$@" </dev/null 2>/dev/null & daemon=$!; cat >/dev/null; kill $daemon; wait';
  const child = spawn('/bin/sh', ['-c', watch, EMULATOR, '--socket', socket, '--machine', machine],
    { stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = readline.createInterface({ input: child.stdout });
  const first = await new Promise((resolve) => {
    lines.once('line', resolve);
    child.once('exit', () => resolve(null));
  });
  if (first !== `quorbel-emulator listening on ${socket}`) {
    child.stdin.end();
    throw new Error(`the emulator did not start: ${first}`);
  }
  // libquorbel-emu reads QUORBEL_EMULATOR at its first key call, which comes after this.
  process.env.QUORBEL_EMULATOR = socket;
  return {
    dir,
    ctl: (...args) => execFileSync(EMULATOR, ['ctl', '--socket', socket, ...args],
      { timeout: 10000, stdio: 'ignore' }),
    stop: async () => {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await exited;
      lines.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

const FACTORY_PASSWORD = ['FFFFFFFF', 'FFFFFFFF'];
const FACTORY_PIN = '0'.repeat(16);

module.exports = { startDaemon, FACTORY_PASSWORD, FACTORY_PIN };
