// Inputs built combinatorially: every scheme with every authority and path form, with a query
// and fragment form chosen in turn; then every relative reference against every base.
const schemes = ['http', 'https', 'ws', 'wss', 'ftp', 'file', 'sc', 'HTTP'];
const authorities = [
  '', 'host', 'HoSt.Example', 'user:pw@host', 'user@', 'münchen.de', 'xn--mnchen-3ya.de',
  '127.1', '0x7f.0.0.1', '0177.0.0.1', '[::1]', '[1:0:0:0::1]', 'host:8080', 'host:80',
  'host:443', 'host:0099', 'a%20b', '%41', '[::ffff:1.2.3.4]:21', 'h:99999', 'ÉCOLE.fr',
  '1.2.3.4.5', 'a..b', 'user:p@ss@h',
];
const paths = [
  '', '/', '/a/b', '/a/./b/../c', '/%2e%2E/x', '/a b', '\\a\\b', '/é', '/..', '/C:/x', '/C|/x',
  '//x', '/a/%2e/b', '/.%2e/c',
];
const queries = ['', '?', '?a=b c', "?'x'", '?é', '?q#'];
const fragments = ['', '#', '#f g', '#é`', '#<x>'];

const refs = [
  '', '.', '..', './x', '../x', '../../x', '/x', '//h/x', '///x', '\\x', '?q', '#f', 'x?q#f',
  '%2e%2e/x', 'C:/x', 'C|/x', '/C:/x', 'a/../../b', ';p', 'x y', '//user@h:1/p', 'http:x',
  'file:x', 'sc:x', '\\\\h\\x', '..\\x', '#', '?', 'x/./y/../z', 'é', '//[::1]:8/x', '//0x7f.1/',
];
const bases = [
  'http://example.org/a/b?q#f', 'https://u:p@h.com:8443/a/', 'http://h/', 'file:///C:/a/b',
  'file:///a/b', 'file://host/a/b', 'sc://h/a/b', 'sc:/a/b', 'sc:opaque', 'ws://h/a',
];

export default function generate() {
  const out = [];
  let turn = 0;
  for (const scheme of schemes) {
    for (const authority of authorities) {
      for (const path of paths) {
        const query = queries[turn % queries.length];
        const fragment = fragments[Math.floor(turn / queries.length) % fragments.length];
        turn++;
        out.push([`${scheme}://${authority}${path}${query}${fragment}`]);
      }
    }
    for (const path of paths) out.push([`${scheme}:${path}`]);
  }
  for (const base of bases) {
    for (const ref of refs) out.push([ref, base]);
  }
  return out;
}
