// The camera page's tracker results -> host-command lines (landmarks.js),
// under node's test runner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { hostLines, TrackerError } = require('../../apps/velto/live/camera/page/landmarks.js');

const points = (n, f) => Array.from({ length: n }, (_, i) => f(i));
const results = (extra) => ({
  faceLandmarks: points(478, (i) => ({ x: 0.5, y: 0.25, z: -0.01 * (i % 3) })),
  poseLandmarks: points(33, () => ({ x: 0.5, y: 0.5, z: 0, visibility: 0.9 })),
  za: points(33, (i) => ({ x: i === 15 ? 0.2 : -0.2, y: -0.4, z: 0.1, visibility: 0.8 })),
  leftHandLandmarks: points(21, () => ({ x: 0.7, y: 0.5, z: 0.01 })),
  ...extra,
});
// Each line as {command, message}.
const parse = (lines) => lines.map((l) => {
  const e = JSON.parse(l);
  return { command: e.command, message: JSON.parse(e.arg) };
});

test('the four landmark commands, in the shapes velto reads, with y in units of the width', () => {
  const lines = parse(hostLines(results({ rightHandLandmarks: points(21, () => ({ x: 0.3, y: 0.5, z: 0 })) }),
                                { width: 640, height: 480 }));
  assert.deepEqual(lines.map((l) => l.command), ['ReceiveFaceLandmark', 'ReceivePoseLandmark',
                                                 'ReceiveLeftHandLandmark', 'ReceiveRightHandLandmark']);
  const face = lines[0].message;
  assert.equal(face.facelandmark.length, 478);
  assert.deepEqual(face.faceblendshape, [], 'this tracker scores no expressions');
  assert.deepEqual(face.phoneme, {}, 'nor names a mouth shape: velto keeps its own');
  assert.deepEqual(face.facelandmark[2], { x: 0.5, y: 0.1875, z: -0.02, visibility: 0 });
  assert.equal(lines[1].message.poseworldlandmark.length, 33);
  assert.equal(lines[1].message.poseworldlandmark[15].x, 0.2);
  assert.equal(lines[1].message.poseworldlandmark[15].visibility, 0.8);
  assert.equal(lines[2].message.lefthandlandmark[0].x, 0.7, "the tracker's left hand is the person's left");
  assert.equal(lines[2].message.righthandlandmark, undefined);
  assert.equal(lines[3].message.righthandlandmark[0].x, 0.3);
});

test('what the tracker did not find is not sent', () => {
  const none = { faceLandmarks: undefined, poseLandmarks: [], leftHandLandmarks: undefined };
  assert.deepEqual(hostLines(none, { width: 4, height: 3 }), []);
  const faceOnly = parse(hostLines({ faceLandmarks: results().faceLandmarks }, { width: 4, height: 3 }));
  assert.deepEqual(faceOnly.map((l) => l.command), ['ReceiveFaceLandmark']);
});

test('world points under either name, and a loud failure without them', () => {
  const { za, ...rest } = results();
  const named = parse(hostLines({ ...rest, poseWorldLandmarks: za }, { width: 1, height: 1 }));
  assert.equal(named[1].message.poseworldlandmark[15].x, 0.2);
  assert.throws(() => hostLines(rest, { width: 1, height: 1 }), (e) =>
    e instanceof TrackerError && /no pose world points/.test(e.message));
});

test('coordinates are rounded to a ten-thousandth', () => {
  const r = { leftHandLandmarks: [{ x: 0.123456789, y: 0.5, z: -0.000049 }] };
  const [hand] = parse(hostLines(r, { width: 2, height: 2 }));
  assert.deepEqual(hand.message.lefthandlandmark[0], { x: 0.1235, y: 0.5, z: 0, visibility: 0 });
});
