// Reads COPC files with the npm package "copc" (a reader this project did
// not write): the header and info record, every hierarchy page from the
// root, then every node's points decoded (through its own LAZ decoder); the
// points add up to the header's count and lie inside their node's cube.
// Usage: node check_copc_npm.js MODULE_DIR FILE...
const path = require('path');
const { Copc } = require(path.join(process.argv[2], 'copc'));

async function check(file) {
  const copc = await Copc.create(file);
  const { info, header } = copc;
  let nodes = {};
  const pending = [info.rootHierarchyPage];
  let pages = 0;
  while (pending.length) {
    const sub = await Copc.loadHierarchyPage(file, pending.pop());
    pages += 1;
    Object.assign(nodes, sub.nodes);
    for (const page of Object.values(sub.pages)) pending.push(page);
  }
  const cube = info.cube;  // [minx, miny, minz, maxx, maxy, maxz]
  const side0 = cube[3] - cube[0];
  const slack = 1e-9 * side0;
  let total = 0;
  for (const [key, node] of Object.entries(nodes)) {
    if (!node || node.pointCount === 0) continue;
    const [d, x, y, z] = key.split('-').map(Number);
    const side = side0 / 2 ** d;
    const lo = [cube[0] + side * x, cube[1] + side * y, cube[2] + side * z];
    const view = await Copc.loadPointDataView(file, copc, node);
    const get = ['X', 'Y', 'Z'].map((n) => view.getter(n));
    for (let i = 0; i < view.pointCount; ++i) {
      for (let a = 0; a < 3; ++a) {
        const c = get[a](i);
        if (!(c >= lo[a] - slack && c <= lo[a] + side + slack))
          throw new Error(`${file}: a point of node ${key} lies outside its cube`);
      }
    }
    total += view.pointCount;
  }
  if (total !== header.pointCount)
    throw new Error(`${file}: npm copc reads ${total} points, the header says ${header.pointCount}`);
  console.log(`${file}: ${total} points in ${Object.keys(nodes).length} nodes on ${pages} pages, npm copc agrees`);
}

(async () => {
  for (const file of process.argv.slice(3)) await check(file);
})().catch((e) => {
  console.error('FAIL: ' + (e && e.message ? e.message : e));
  process.exit(1);
});
