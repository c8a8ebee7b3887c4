// Runs every corpus input through Node's WHATWG URL and through url_dump, and names each input
// whose href, origin or failure differs. Listed differences (known_differences.json) pass.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import hand from './corpus_hand.mjs';
import generate from './corpus_generated.mjs';

const dump = process.argv[2];
if (!dump) {
  console.error('usage: node compare.mjs <url_dump>');
  process.exit(2);
}

const key = (input, base) => JSON.stringify([input, base ?? null]);
const seen = new Set();
const cases = [];
for (const [input, base] of [...hand, ...generate()]) {
  const k = key(input, base);
  if (seen.has(k)) continue;
  seen.add(k);
  cases.push({ input, base: base ?? null });
}

const known = new Map();
for (const entry of JSON.parse(readFileSync(new URL('known_differences.json', import.meta.url), 'utf8'))) {
  known.set(key(entry.input, entry.base), entry.reason);
}

function node({ input, base }) {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    return { failure: false, href: u.href, origin: u.origin };
  } catch {
    return { failure: true };
  }
}

const run = spawnSync(dump, [], {
  input: cases.map((c) => JSON.stringify(c)).join('\n') + '\n',
  maxBuffer: 1 << 28,
  encoding: 'utf8',
});
if (run.status !== 0) {
  console.error(`url_dump failed (${run.status ?? run.signal}):\n${run.stderr}`);
  process.exit(1);
}
const ours = run.stdout.trimEnd().split('\n').map((line) => JSON.parse(line));
if (ours.length !== cases.length) {
  console.error(`url_dump answered ${ours.length} lines for ${cases.length} inputs`);
  process.exit(1);
}

const show = (r) => (r.failure ? `failure${r.error ? ` (${r.error})` : ''}` : `${r.href}  origin ${r.origin}`);
let mismatches = 0;
let listed = 0;
const stale = [];
cases.forEach((c, i) => {
  const theirs = node(c);
  const mine = ours[i];
  const same = theirs.failure === mine.failure &&
    (theirs.failure || (theirs.href === mine.href && theirs.origin === mine.origin));
  const k = key(c.input, c.base);
  if (same) {
    if (known.has(k)) stale.push(c);
    return;
  }
  if (known.has(k)) {
    listed++;
    return;
  }
  mismatches++;
  console.log(`MISMATCH input ${JSON.stringify(c.input)}${c.base === null ? '' : ` base ${JSON.stringify(c.base)}`}`);
  console.log(`  node: ${show(theirs)}`);
  console.log(`  ours: ${show(mine)}`);
});
for (const c of stale) {
  console.log(`listed as different but now agrees: ${JSON.stringify(c.input)} base ${JSON.stringify(c.base)}`);
}
console.log(`${cases.length} inputs, ${mismatches} unexplained mismatches, ${listed} listed differences`);
process.exit(mismatches === 0 && stale.length === 0 ? 0 : 1);
