// The tracker's results as velto's landmark host commands: one session line
// per command, the four that a host's tracker sends.
//
// The tracker must see the camera's own, unmirrored picture: then its left
// hand is the person's own left hand (by pose point 15), as velto's hand and
// pose solvers take them. Its selfie mode flips the picture before tracking,
// and the tracker numbers points by how they look, so on a flipped picture
// not only do the hands' labels swap relative to the person: the pose's
// left and right points swap, and the face mesh's numbering is mirrored,
// which turns velto's head round (its yaw reads 180 degrees off). No
// flipping of coordinates undoes the mesh's numbering, so the page never
// asks for selfie mode; its mirror switch mirrors the picture shown only.
//
// Image points are sent in units of the picture's width on both axes (the
// tracker gives y in units of its height), so that angles measured in them
// are the picture's own.
//
// With a face landmarker model (--face-model) the face message carries its
// expression scores, and its face points too when it found the face: the
// scores are its reading of those very points, in the same picture. No
// tracker here names a mouth shape, so `phoneme` stays empty and velto keeps
// its own.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.VeltoLandmarks = factory();
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  // Decimals kept: a ten-thousandth of the picture's width is well below
  // what the tracker resolves, and keeps a face message near 20 KB.
  const DECIMALS = 1e4;
  const round = (v) => Math.round(v * DECIMALS) / DECIMALS;

  // The pose's world points are not in the package's type file: this
  // version hands them out under a minified key.
  const WORLD_KEYS = ['poseWorldLandmarks', 'za'];

  class TrackerError extends Error {}

  // The face landmarker's expression scores, in its model's order. velto
  // reads them by position (1 and 2 the lowered brows, 21 and 22 the wide
  // eyes, 30 and 31 the frown, 44 and 45 the smile), so a model whose list
  // differs would make them mean other things.
  const BLENDSHAPES = [
    '_neutral', 'browDownLeft', 'browDownRight', 'browInnerUp', 'browOuterUpLeft',
    'browOuterUpRight', 'cheekPuff', 'cheekSquintLeft', 'cheekSquintRight', 'eyeBlinkLeft',
    'eyeBlinkRight', 'eyeLookDownLeft', 'eyeLookDownRight', 'eyeLookInLeft', 'eyeLookInRight',
    'eyeLookOutLeft', 'eyeLookOutRight', 'eyeLookUpLeft', 'eyeLookUpRight', 'eyeSquintLeft',
    'eyeSquintRight', 'eyeWideLeft', 'eyeWideRight', 'jawForward', 'jawLeft', 'jawOpen',
    'jawRight', 'mouthClose', 'mouthDimpleLeft', 'mouthDimpleRight', 'mouthFrownLeft',
    'mouthFrownRight', 'mouthFunnel', 'mouthLeft', 'mouthLowerDownLeft', 'mouthLowerDownRight',
    'mouthPressLeft', 'mouthPressRight', 'mouthPucker', 'mouthRight', 'mouthRollLower',
    'mouthRollUpper', 'mouthShrugLower', 'mouthShrugUpper', 'mouthSmileLeft', 'mouthSmileRight',
    'mouthStretchLeft', 'mouthStretchRight', 'mouthUpperUpLeft', 'mouthUpperUpRight',
    'noseSneerLeft', 'noseSneerRight',
  ];
  // The landmarker scores 0 to 1; velto's emotion thresholds are percent.
  const PERCENT = 100;
  // The face mesh velto reads: 468 points and the two irises' ten.
  const FACE_POINTS = 478;

  // The expression scores of a face's list of categories, as velto reads
  // them: {scores, problem}, the scores empty when the list is not the one
  // velto knows, and problem then saying why.
  function expressionScores(categories) {
    if (!Array.isArray(categories) || categories.length === 0) {
      return { scores: [], problem: 'the face model gives no expression scores' };
    }
    if (categories.length !== BLENDSHAPES.length) {
      return {
        scores: [],
        problem: 'the face model gives ' + categories.length + ' expression scores, not the ' +
          BLENDSHAPES.length + ' velto reads, so they are not used',
      };
    }
    for (let i = 0; i < BLENDSHAPES.length; ++i) {
      const name = categories[i] && categories[i].categoryName;
      if (name !== BLENDSHAPES[i]) {
        return {
          scores: [],
          problem: 'the face model\'s expression score ' + i + ' is \'' + name + '\', not \'' +
            BLENDSHAPES[i] + '\': velto reads them by position, so they are not used',
        };
      }
      if (!Number.isFinite(categories[i].score)) {
        return { scores: [], problem: 'the face model\'s ' + name + ' score is not a number' };
      }
    }
    return {
      scores: categories.map((c) => ({ category: c.categoryName, score: round(PERCENT * c.score) })),
      problem: '',
    };
  }

  // The face landmarker's result for one picture as the parts of a face
  // message: null when it found no face there, else {landmarks, scores,
  // problem}, landmarks null when they are not the mesh velto reads.
  function landmarkerFace(result) {
    const faces = result && result.faceLandmarks;
    if (!Array.isArray(faces) || !Array.isArray(faces[0]) || faces[0].length === 0) return null;
    const sets = result.faceBlendshapes;
    const face = expressionScores(Array.isArray(sets) && sets[0] ? sets[0].categories : undefined);
    face.landmarks = faces[0];
    if (faces[0].length !== FACE_POINTS) {
      face.landmarks = null;
      face.problem = face.problem || ('the face model gives ' + faces[0].length +
        ' face points, not the ' + FACE_POINTS + ' velto reads: the tracker\'s are sent');
    }
    return face;
  }

  function worldLandmarks(results) {
    for (const key of WORLD_KEYS) {
      if (Array.isArray(results[key])) return results[key];
    }
    throw new TrackerError(
      'the tracker gave pose points but no pose world points (looked for ' +
        WORLD_KEYS.join(' and ') + '): this tracker version is not one velto knows');
  }

  // yScale: image points' y into units of the picture's width; world
  // points are metres as they come (1).
  function points(list, yScale) {
    return list.map((p) => ({
      x: round(p.x),
      y: round(p.y * yScale),
      z: round(p.z),
      visibility: round(p.visibility || 0),
    }));
  }

  function line(command, message) {
    return JSON.stringify({ command, arg: JSON.stringify(message) });
  }

  // options: width and height of the picture tracked, and face, the face
  // landmarker's (landmarkerFace) for the same picture, if it ran and found
  // one. Returns the lines, face, pose, left hand, right hand, each only
  // when the tracker found it. Throws TrackerError when pose points came
  // without world points.
  function hostLines(results, options) {
    const yScale = options.width > 0 && options.height > 0 ? options.height / options.width : 1;
    const lines = [];
    const face = options.face;
    const facePoints = face && face.landmarks ? face.landmarks : results.faceLandmarks;
    if (facePoints && facePoints.length > 0) {
      // The tracker itself scores no expressions.
      lines.push(line('ReceiveFaceLandmark', {
        faceblendshape: face ? face.scores : [],
        facelandmark: points(facePoints, yScale),
        phoneme: {},
      }));
    }
    if (results.poseLandmarks && results.poseLandmarks.length > 0) {
      lines.push(line('ReceivePoseLandmark', {
        poselandmark: [],
        poseworldlandmark: points(worldLandmarks(results), 1),
      }));
    }
    const left = results.leftHandLandmarks, right = results.rightHandLandmarks;
    if (left && left.length > 0) {
      lines.push(line('ReceiveLeftHandLandmark', { lefthandlandmark: points(left, yScale) }));
    }
    if (right && right.length > 0) {
      lines.push(line('ReceiveRightHandLandmark',
                      { righthandlandmark: points(right, yScale) }));
    }
    return lines;
  }

  return { hostLines, worldLandmarks, landmarkerFace, BLENDSHAPES, TrackerError };
});
