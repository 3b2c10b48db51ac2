// The camera page's tracker results -> host-command lines (landmarks.js),
// under node's test runner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { hostLines, landmarkerFace, BLENDSHAPES, TrackerError } =
  require('../../apps/velto/live/camera/page/landmarks.js');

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

// A face landmarker's result for one picture: its face's points, and its
// categories as its model lists them, each scored by `score(i)`.
const landmarker = ({ names = BLENDSHAPES, score = (i) => i / 100, count = 478 } = {}) => ({
  faceLandmarks: [points(count, (i) => ({ x: 0.25, y: 0.5, z: 0.001 * i }))],
  faceBlendshapes: [{
    categories: names.map((categoryName, index) => ({ categoryName, index, score: score(index), displayName: '' })),
    headIndex: 0, headName: '',
  }],
});

test("the face landmarker's scores go in its order, in percent, with its points", () => {
  // The positions velto's emotions read, by MediaPipe's names.
  const expected = { 0: '_neutral', 1: 'browDownLeft', 2: 'browDownRight', 21: 'eyeWideLeft',
                     22: 'eyeWideRight', 30: 'mouthFrownLeft', 31: 'mouthFrownRight',
                     44: 'mouthSmileLeft', 45: 'mouthSmileRight', 51: 'noseSneerRight' };
  for (const [i, name] of Object.entries(expected)) assert.equal(BLENDSHAPES[i], name);
  const face = landmarkerFace(landmarker({ score: (i) => (i === 44 ? 0.61234567 : i / 1000) }));
  assert.equal(face.problem, '');
  const [line] = parse(hostLines(results(), { width: 640, height: 480, face }));
  assert.equal(line.command, 'ReceiveFaceLandmark');
  const scores = line.message.faceblendshape;
  assert.equal(scores.length, 52);
  assert.deepEqual(scores.map((s) => s.category), BLENDSHAPES);
  assert.deepEqual(scores[3], { category: 'browInnerUp', score: 0.3 });
  assert.equal(scores[44].score, 61.2346, 'in percent, to a ten-thousandth');
  assert.deepEqual(line.message.phoneme, {});
  // The points are the landmarker's, y in units of the width as ever.
  assert.equal(line.message.facelandmark.length, 478);
  assert.deepEqual(line.message.facelandmark[10], { x: 0.25, y: 0.375, z: 0.01, visibility: 0 });
});

test('scores of a list that is not the one velto reads are not sent, and the page is told why', () => {
  const swapped = [...BLENDSHAPES];
  [swapped[44], swapped[45]] = [swapped[45], swapped[44]];
  const reversed = [...BLENDSHAPES].reverse();
  const cases = [
    { what: 'two swapped', result: landmarker({ names: swapped }), said: /score 44 is 'mouthSmileRight', not 'mouthSmileLeft'/ },
    { what: 'reversed', result: landmarker({ names: reversed }), said: /score 0 is 'noseSneerRight'/ },
    { what: 'one short', result: landmarker({ names: BLENDSHAPES.slice(0, 51) }), said: /gives 51 expression scores, not the 52/ },
    { what: 'one more', result: landmarker({ names: [...BLENDSHAPES, 'tongueOut'] }), said: /gives 53/ },
    { what: 'no scores', result: { ...landmarker(), faceBlendshapes: [] }, said: /gives no expression scores/ },
    { what: 'a score that is none', result: landmarker({ score: (i) => (i === 9 ? NaN : 0) }), said: /eyeBlinkLeft score is not a number/ },
    { what: 'no categories', result: { ...landmarker(), faceBlendshapes: [{ categories: [] }] }, said: /gives no expression scores/ },
  ];
  for (const c of cases) {
    const face = landmarkerFace(c.result);
    assert.match(face.problem, c.said, c.what);
    const [line] = parse(hostLines({}, { width: 4, height: 3, face }));
    assert.deepEqual(line.message.faceblendshape, [], c.what);
    assert.equal(line.message.facelandmark.length, 478, c.what + ": the landmarker's points still");
  }
});

test("without the landmarker's face, the tracker's points and no scores", () => {
  assert.equal(landmarkerFace({ faceLandmarks: [], faceBlendshapes: [] }), null, 'no face found');
  assert.equal(landmarkerFace(undefined), null);
  const holistic = results();
  const [none] = parse(hostLines(holistic, { width: 4, height: 4, face: null }));
  assert.deepEqual(none.message.faceblendshape, []);
  assert.equal(none.message.facelandmark[0].x, 0.5, "the tracker's");
  // A mesh of another size is not the one velto reads: the tracker's
  // points go, with the landmarker's scores.
  const other = landmarkerFace(landmarker({ count: 468 }));
  assert.match(other.problem, /gives 468 face points/);
  const [mixed] = parse(hostLines(holistic, { width: 4, height: 4, face: other }));
  assert.equal(mixed.message.facelandmark[0].x, 0.5);
  assert.equal(mixed.message.faceblendshape.length, 52);
  // No face from either: no face message.
  assert.deepEqual(parse(hostLines({}, { width: 4, height: 4, face: other })), []);
});
