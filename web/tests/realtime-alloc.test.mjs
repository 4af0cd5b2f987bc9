// The audio thread allocates nothing per render quantum: the worklet's
// block (RealtimeBlocks) and its live meter between updates (MeterUpdates),
// run in Node over 300000 quanta after a warm-up, make no young-generation
// collection (node --trace-gc); the same loop with one small array made per
// quantum does, so the count can see an allocation. The meter's updates
// (30 a second) are not part of the claim: they copy a message anyway.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'realtime-alloc.mjs');

function collections(...args) {
  const out = execFileSync(process.execPath, ['--trace-gc', script, ...args], { encoding: 'utf8' });
  const measured = out.slice(out.indexOf('--- measured'), out.indexOf('--- end'));
  assert.ok(measured.length > 0, out);
  return { count: (measured.match(/Scavenge|Mark-Compact|Mark-sweep/gi) ?? []).length, end: out.match(/--- end: .*/)[0] };
}

test('a render quantum and the meter between updates allocate nothing; an allocation per quantum is seen', () => {
  const quiet = collections('300000', '0');
  assert.equal(quiet.count, 0, `collections while rendering 300000 quanta: ${quiet.count} (${quiet.end})`);
  assert.match(quiet.end, /: 0 updates/);
  const control = collections('300000', '0', 'allocate');
  assert.ok(control.count > 0, 'one small array per quantum makes the young generation collect');
});
