// The number reader, compiled to WebAssembly with the rest of the core, reads
// the seeded number corpus exactly as the native build does: the same digest
// of every result's value bits and consumed length.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { nativeDir, wasmDir } from './support.mjs';

test('the number corpus reads alike natively and in wasm', () => {
  const args = ['20261220', '2000000'];
  const native = spawnSync(path.join(nativeDir, 'tests/numbers/flare_number_runner'), args,
    { encoding: 'utf8' });
  const wasm = spawnSync(process.execPath,
    [path.join(wasmDir, 'web-tests/flare_number_runner.js'), ...args], { encoding: 'utf8' });
  assert.equal(native.status, 0, native.stderr);
  assert.equal(wasm.status, 0, wasm.stderr);
  assert.match(native.stdout, /^numbers 20261220 2000000 [0-9a-f]{16}\n$/);
  assert.equal(wasm.stdout, native.stdout,
    'run both runners with a smaller count and --list to see where they part');
});
