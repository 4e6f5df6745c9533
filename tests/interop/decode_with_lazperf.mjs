// Decodes LAZ files with laz-perf, a WASM build of a LAZ decoder this project
// did not write, and writes each file's point records, raw and in file order,
// to a file of its own, for tests/interop/check_laz_with_references.py to
// compare with tessvane-move's and the other decoders' records.
//
//   node decode_with_lazperf.mjs --modules DIR IN.laz OUT.bin [IN.laz OUT.bin]...
//
// DIR is the npm prefix laz-perf was installed into. One JSON line per input
// on standard output: {"input", "points", "record_length", "format"} once
// OUT.bin is written, or {"input", "error"} when laz-perf refuses or fails
// (it decodes point formats 0-3 and 6-8 only). Exit status 2 on a usage error
// or when laz-perf cannot be loaded, 0 otherwise: a refusal is the checker's
// to judge.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

function usage(message) {
  process.stderr.write(`decode_with_lazperf.mjs: ${message}\n` +
    "usage: node decode_with_lazperf.mjs --modules DIR IN.laz OUT.bin [IN.laz OUT.bin]...\n");
  process.exit(2);
}

const args = process.argv.slice(2);
let modules = null;
const files = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--modules") {
    modules = args[++i];
  } else if (args[i].startsWith("--modules=")) {
    modules = args[i].slice("--modules=".length);
  } else {
    files.push(args[i]);
  }
}
if (!modules) usage("--modules DIR is required");
if (files.length === 0 || files.length % 2 !== 0) usage("give the files as pairs IN.laz OUT.bin");

const entry = path.resolve(modules, "node_modules", "laz-perf", "lib", "node", "index.js");
let factory;
let LazPerf;
try {
  const loaded = await import(pathToFileURL(entry).href);
  factory = loaded.createLazPerf ?? loaded.default?.createLazPerf ?? loaded.default?.create;
  LazPerf = await factory();
} catch (e) {
  process.stderr.write(`decode_with_lazperf.mjs: cannot load laz-perf from ${entry}: ${e?.stack ?? e}\n`);
  process.exit(2);
}

// Emscripten throws C++ exceptions as a bare pointer; say at least that much.
function describe(e) {
  if (typeof e === "number") return `laz-perf threw a C++ exception (${e})`;
  return String(e?.message ?? e);
}

function decode(input, output) {
  const bytes = fs.readFileSync(input);
  // The whole file goes into the WASM heap: the decoder reads the header, the
  // compression record and the chunk table from it.
  const filePtr = LazPerf._malloc(bytes.length);
  let pointPtr = 0;
  const laszip = new LazPerf.LASZip();
  try {
    // Each _malloc may grow the heap and so detach an earlier view of it: take
    // HEAPU8 afresh after every allocation.
    LazPerf.HEAPU8.set(bytes, filePtr);
    laszip.open(filePtr, bytes.length);
    const count = laszip.getCount();
    const recordLength = laszip.getPointLength();
    const format = laszip.getPointFormat();
    pointPtr = LazPerf._malloc(Math.max(recordLength, 1));
    const records = Buffer.alloc(count * recordLength);
    for (let i = 0; i < count; i++) {
      laszip.getPoint(pointPtr);
      const heap = LazPerf.HEAPU8;
      records.set(heap.subarray(pointPtr, pointPtr + recordLength), i * recordLength);
    }
    fs.writeFileSync(output, records);
    return { input, points: count, record_length: recordLength, format };
  } finally {
    laszip.delete();
    if (pointPtr) LazPerf._free(pointPtr);
    LazPerf._free(filePtr);
  }
}

for (let i = 0; i < files.length; i += 2) {
  const [input, output] = [files[i], files[i + 1]];
  let result;
  try {
    result = decode(input, output);
  } catch (e) {
    fs.rmSync(output, { force: true });
    result = { input, error: describe(e) };
    // An abort leaves the instance unusable: the next file gets a fresh one.
    LazPerf = await factory();
  }
  process.stdout.write(JSON.stringify(result) + "\n");
}
