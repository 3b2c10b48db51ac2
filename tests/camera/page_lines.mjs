// The camera page's host lines for given tracker results, for the camera
// tests: reads a JSON list of {results, landmarker, width, height} on stdin
// (landmarker: the face landmarker's result for the same picture, or
// absent) and prints each one's lines, one a line, in order.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { hostLines, landmarkerFace } = require('../../apps/velto/live/camera/page/landmarks.js');

let input = '';
for await (const chunk of process.stdin) input += chunk;
for (const c of JSON.parse(input)) {
  const face = c.landmarker ? landmarkerFace(c.landmarker) : null;
  if (face && face.problem) console.error('page_lines: ' + face.problem);
  for (const line of hostLines(c.results || {}, { width: c.width, height: c.height, face })) {
    console.log(line);
  }
}
