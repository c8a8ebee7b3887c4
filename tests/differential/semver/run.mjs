// Generates version pairs, orders them with npm's semver and with ours, and reports every
// disagreement. Pairs without build metadata compare by precedence (semver.compare); a
// table of pairs with build metadata compares with the build tie-break (semver.compareBuild).
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let semver;
try {
  semver = require('semver');
} catch {
  console.error('npm semver is missing: run `npm ci` in tests/differential/semver');
  process.exit(1);
}

const tool = process.argv[2];
if (!tool) {
  console.error('usage: node run.mjs <semver_compare binary>');
  process.exit(2);
}

// A small deterministic generator, so a failure reproduces.
let seed = 0x2545f491;
const rand = (n) => {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed % n;
};
const pick = (xs) => xs[rand(xs.length)];

const numbers = ['0', '1', '2', '9', '10', '11', '100'];
const identifiers = ['0', '1', '2', '10', '11', '99', 'alpha', 'beta', 'rc', 'a', 'A', 'Z', 'z',
  'a1', '1a', '-', '--', 'x-y', 'beta-2', 'RC', '0a'];

function randomVersion() {
  let v = `${pick(numbers)}.${pick(numbers)}.${pick(numbers)}`;
  const n = rand(4);
  if (n > 0) v += '-' + Array.from({ length: n }, () => pick(identifiers)).join('.');
  return v;
}

// Mostly near neighbours, so pre-release comparisons are exercised, not just MAJOR.
function neighbour(v) {
  const [main, pre] = v.split(/-(.*)/s);
  const ids = pre ? pre.split('.') : [];
  switch (rand(5)) {
    case 0: return randomVersion();
    case 1: ids.push(pick(identifiers)); break;
    case 2: ids.pop(); break;
    case 3: if (ids.length) ids[rand(ids.length)] = pick(identifiers); break;
    default: return `${main}${ids.length ? '-' + ids.join('.') : ''}`;
  }
  return `${main}${ids.length ? '-' + ids.join('.') : ''}`;
}

const pairs = [];
for (let i = 0; i < 5000; ++i) {
  const a = randomVersion();
  pairs.push([a, rand(4) === 0 ? randomVersion() : neighbour(a)]);
}

// Build metadata as the last tie-break. (Numeric build identifiers with leading zeros are
// left out: npm orders 1 and 01 as equal, we order the longer spelling above.)
const buildPairs = [
  ['0.1.12', '0.1.12+1'], ['0.1.12+1', '0.1.12'], ['0.1.12+1', '0.1.12+1'],
  ['0.1.12-beta', '0.1.12+1'], ['0.1.12-beta+9', '0.1.12'], ['0.1.12+zzz', '0.1.13'],
  ['0.1.12+1', '0.1.12+2'], ['0.1.12+2', '0.1.12+10'], ['0.1.12+9', '0.1.12+a'],
  ['0.1.12+a', '0.1.12+b'], ['0.1.12+B', '0.1.12+a'], ['0.1.12+a', '0.1.12+a.1'],
  ['0.1.12-rc.1+z', '0.1.12-rc.2+a'], ['1.0.0+exp.sha.5114f85', '1.0.0+exp.sha.5114f86'],
  ['1.0.0+a-b', '1.0.0+a'], ['1.0.0-a+b', '1.0.0-a+b.c'],
];

const all = [...pairs, ...buildPairs];
const run = spawnSync(tool, [], { input: all.map(([a, b]) => `${a} ${b}\n`).join(''),
  encoding: 'utf8', maxBuffer: 64 << 20 });
if (run.status !== 0) {
  console.error(`semver_compare failed: ${run.stderr}`);
  process.exit(1);
}
const lines = run.stdout.trimEnd().split('\n');
if (lines.length !== all.length) {
  console.error(`expected ${all.length} answers, got ${lines.length}`);
  process.exit(1);
}

let failed = 0;
const report = (msg) => { if (failed++ < 20) console.error(msg); };
all.forEach(([a, b], i) => {
  const [prec, build, text] = lines[i].split(' ');
  if (prec === 'invalid') {
    report(`${a} / ${b}: ours refused a version npm accepts`);
    return;
  }
  if (semver.valid(a) === null) report(`${a}: npm refuses it`);
  if (text !== a) report(`${a}: text form ${text}`);
  if (i < pairs.length) {
    const theirs = semver.compare(a, b);
    if (Number(prec) !== theirs) report(`${a} vs ${b}: ours ${prec}, npm ${theirs}`);
  } else {
    const theirs = semver.compareBuild(a, b);
    if (Number(build.slice(1)) !== theirs) report(`${a} vs ${b} (build): ours ${build}, npm ${theirs}`);
  }
});

const passed = all.length - failed;
console.log(`semver differential: ${pairs.length} precedence pairs, ${buildPairs.length} build pairs`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
