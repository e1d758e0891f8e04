// The other runtime of the cut-out benchmark: ONNX Runtime's CPU library
// from the npm package onnxruntime-node, driven through its Node API by
// lumora_bench_cutout (BM_MaskRuntimesAlternating), which starts this script
// and hands it the same model file and the same input tensor the OpenCV
// runs get.
//
//   node cutout_ort_runner.mjs PACKAGE_DIR MODEL.onnx TENSOR.f32 HEIGHT WIDTH
//
// PACKAGE_DIR is a folder outside the repository in which
// `npm install --ignore-scripts onnxruntime-node` was run. TENSOR.f32 holds
// 1 x 3 x HEIGHT x WIDTH little-endian floats. One session is made per
// thread count (intra-op 1 and 2, inter-op 1, full graph optimisation, CPU,
// no spinning between runs).
// Then each line read on stdin names a thread count; the script runs that
// session once and writes one line: the run's milliseconds and the sum of
// the first output (so the two runtimes can be compared). "ready" is written
// once both sessions are made.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

const [packageDir, modelFile, tensorFile, heightText, widthText] = process.argv.slice(2);
const require = createRequire(join(packageDir, 'package.json'));
const ort = require('onnxruntime-node');

const height = Number(heightText);
const width = Number(widthText);
const bytes = readFileSync(tensorFile);
const values = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
if (values.length !== 3 * height * width) throw new Error('tensor file does not hold 1x3xHxW floats');

const sessions = new Map();
for (const threads of [1, 2]) {
  const session = await ort.InferenceSession.create(modelFile, {
    executionProviders: ['cpu'],
    intraOpNumThreads: threads,
    interOpNumThreads: 1,
    graphOptimizationLevel: 'all',
    // Its threads sleep between runs instead of spinning, so they take no
    // time from the OpenCV runs in between.
    extra: { session: { intra_op: { allow_spinning: '0' }, inter_op: { allow_spinning: '0' } } },
  });
  sessions.set(String(threads), session);
}
const input = new ort.Tensor('float32', values, [1, 3, height, width]);
process.stdout.write(`ready ${ort.env.versions?.common ?? ''}\n`);

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  const session = sessions.get(line.trim());
  if (!session) {
    process.stdout.write('error unknown thread count\n');
    continue;
  }
  const started = performance.now();
  const outputs = await session.run({ [session.inputNames[0]]: input });
  const elapsed = performance.now() - started;
  const first = outputs[session.outputNames[0]].data;
  let sum = 0;
  for (let i = 0; i < first.length; ++i) sum += first[i];
  process.stdout.write(`${elapsed.toFixed(3)} ${sum.toFixed(3)}\n`);
}
