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

  function worldLandmarks(results) {
    for (const key of WORLD_KEYS) {
      if (Array.isArray(results[key])) return results[key];
    }
    throw new TrackerError(
      'the tracker gave pose points but no pose world points (looked for ' +
        WORLD_KEYS.join(' and ') + '): this tracker version is not one velto knows');
  }

  function imagePoints(list, yScale) {
    return list.map((p) => ({
      x: round(p.x),
      y: round(p.y * yScale),
      z: round(p.z),
      visibility: round(p.visibility || 0),
    }));
  }

  function worldPoints(list) {
    return list.map((p) => ({
      x: round(p.x),
      y: round(p.y),
      z: round(p.z),
      visibility: round(p.visibility || 0),
    }));
  }

  function line(command, message) {
    return JSON.stringify({ command, arg: JSON.stringify(message) });
  }

  // options: width and height of the picture tracked. Returns the lines,
  // face, pose, left hand, right hand, each only when the tracker found it.
  // Throws TrackerError when pose points came without world points.
  function hostLines(results, options) {
    const yScale = options.width > 0 && options.height > 0 ? options.height / options.width : 1;
    const lines = [];
    if (results.faceLandmarks && results.faceLandmarks.length > 0) {
      // This tracker scores no expressions and names no mouth shape.
      lines.push(line('ReceiveFaceLandmark', {
        faceblendshape: [],
        facelandmark: imagePoints(results.faceLandmarks, yScale),
        phoneme: {},
      }));
    }
    if (results.poseLandmarks && results.poseLandmarks.length > 0) {
      lines.push(line('ReceivePoseLandmark', {
        poselandmark: [],
        poseworldlandmark: worldPoints(worldLandmarks(results)),
      }));
    }
    const left = results.leftHandLandmarks, right = results.rightHandLandmarks;
    if (left && left.length > 0) {
      lines.push(line('ReceiveLeftHandLandmark', { lefthandlandmark: imagePoints(left, yScale) }));
    }
    if (right && right.length > 0) {
      lines.push(line('ReceiveRightHandLandmark',
                      { righthandlandmark: imagePoints(right, yScale) }));
    }
    return lines;
  }

  return { hostLines, worldLandmarks, TrackerError };
});
