// The camera page: the webcam picture through the landmark tracker, each
// result drawn over the picture and sent to velto as host-command lines over
// a WebSocket on the page's own address. Everything it loads comes from
// velto's server: the tracker's program and models are served with it, and,
// when velto was given a face model (config.json says so), the face
// landmarker that runs it beside the tracker for the face's expressions.
//
// URL options: ?mirror=0|1 (the mirror switch's start; otherwise the last
// choice, mirrored at first), ?inference=cpu|gpu (otherwise chosen by the
// browser's GL).
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const params = new URLSearchParams(location.search);
  // What a test reads from outside.
  const status = (window.veltoCamera = {
    connected: false, frames: 0, linesSent: 0, framesSkipped: 0, error: '', inference: '',
    mirrored: true, fps: 0,
    // '' (no face model), 'loading', 'on', 'failed' or 'unfit' (its scores
    // are not those velto reads); the last frame's expression scores.
    faceModel: '', faceScores: 0,
  });

  function say(text, isError) {
    const m = $('message');
    m.textContent = text;
    m.className = isError ? 'error' : '';
    if (isError) status.error = text;
  }

  // ---- the mirror switch -------------------------------------------------

  const mirror = $('mirror');
  const stored = (() => {
    try { return localStorage.getItem('velto.mirror'); } catch (e) { return null; }
  })();
  mirror.checked = params.has('mirror') ? params.get('mirror') !== '0' : stored !== '0';
  status.mirrored = mirror.checked;

  // ---- the connection to velto -------------------------------------------

  // Frames are dropped, not queued, while this much waits to go out: a
  // stalled velto must not make the page hold a growing backlog.
  const MAX_BUFFERED = 1 << 20;
  let socket = null;
  let everConnected = false;

  function setConnection(text, good) {
    const c = $('connection');
    c.textContent = text;
    c.className = good ? 'good' : 'bad';
    status.connected = good;
  }

  function connect() {
    const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
    socket = ws;
    ws.onopen = () => {
      everConnected = true;
      setConnection('connected', true);
      if (!status.error) say(cameraReady ? 'Tracking.' : 'Connected to velto.');
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      setConnection(everConnected ? 'gone, reconnecting' : 'not reachable, retrying', false);
      // velto was stopped or restarted: try again until it is back.
      setTimeout(connect, 1000);
    };
    ws.onerror = () => {};  // onclose follows and says it
  }

  function send(lines) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    if (socket.bufferedAmount > MAX_BUFFERED) {
      ++status.framesSkipped;
      return;
    }
    for (const l of lines) socket.send(l);
    status.linesSent += lines.length;
  }

  // ---- the tracker ---------------------------------------------------------

  // The tracker's GPU path on a software GL (SwiftShader, llvmpipe) runs at
  // a few frames a second; its CPU path at several times that.
  function softwareGl() {
    const canvas = document.createElement('canvas');
    const gl = canvas.getContext('webgl2') || canvas.getContext('webgl');
    if (!gl) return 'no WebGL';
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
    return /swiftshader|llvmpipe|softpipe|software/i.test(renderer) ? renderer : '';
  }

  const asked = params.get('inference');
  const software = asked ? '' : softwareGl();
  const useCpu = asked ? asked === 'cpu' : software !== '';
  status.inference = useCpu ? 'cpu' : 'gpu';
  $('inference').textContent = useCpu
    ? 'CPU inference' + (software ? ' (the browser\'s GL is a software one)' : '')
    : 'GPU inference';
  $('inference').title = software;

  const holistic = new Holistic({ locateFile: (file) => 'holistic/' + file });
  function applyOptions() {
    holistic.setOptions({
      modelComplexity: 1,
      smoothLandmarks: true,
      refineFaceLandmarks: true,
      // The camera's own picture, always (see landmarks.js).
      selfieMode: false,
      useCpuInference: useCpu,
    });
  }
  applyOptions();
  mirror.addEventListener('change', () => {
    status.mirrored = mirror.checked;
    try { localStorage.setItem('velto.mirror', mirror.checked ? '1' : '0'); } catch (e) {}
  });

  const canvas = $('view');
  const ctx = canvas.getContext('2d');
  let times = [];

  function dots(list, colour, radius) {
    ctx.fillStyle = colour;
    for (const p of list) {
      ctx.fillRect(p.x * canvas.width - radius, p.y * canvas.height - radius, 2 * radius, 2 * radius);
    }
  }

  function bones(list, connections, colour) {
    ctx.strokeStyle = colour;
    ctx.lineWidth = 2;
    ctx.beginPath();
    for (const [a, b] of connections) {
      if (!list[a] || !list[b]) continue;
      ctx.moveTo(list[a].x * canvas.width, list[a].y * canvas.height);
      ctx.lineTo(list[b].x * canvas.width, list[b].y * canvas.height);
    }
    ctx.stroke();
  }

  function draw(results, facePoints) {
    const image = results.image;
    if (canvas.width !== image.width || canvas.height !== image.height) {
      canvas.width = image.width;
      canvas.height = image.height;
    }
    // Mirrored as a mirror shows the person, picture and points alike.
    ctx.setTransform(mirror.checked ? -1 : 1, 0, 0, 1, mirror.checked ? canvas.width : 0, 0);
    ctx.drawImage(image, 0, 0, canvas.width, canvas.height);
    if (results.poseLandmarks) {
      bones(results.poseLandmarks, POSE_CONNECTIONS, '#ffffffb0');
      dots(results.poseLandmarks, '#ffffff', 2);
    }
    if (facePoints) dots(facePoints, '#7fd6ff', 1);
    // The person's own left hand and right hand.
    if (results.leftHandLandmarks) {
      bones(results.leftHandLandmarks, HAND_CONNECTIONS, '#ffb347');
      dots(results.leftHandLandmarks, '#ffb347', 2.5);
    }
    if (results.rightHandLandmarks) {
      bones(results.rightHandLandmarks, HAND_CONNECTIONS, '#c38fff');
      dots(results.rightHandLandmarks, '#c38fff', 2.5);
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
  }

  function onResults(results) {
    ++status.frames;
    const now = performance.now();
    times.push(now);
    while (times.length > 1 && now - times[0] > 2000) times.shift();
    if (times.length > 1) status.fps = (times.length - 1) * 1000 / (now - times[0]);
    $('fps').textContent = status.fps.toFixed(1) + ' frames/s';
    const face = landmarkerFace;
    landmarkerFace = null;
    draw(results, face && face.landmarks ? face.landmarks : results.faceLandmarks);
    let lines;
    try {
      lines = VeltoLandmarks.hostLines(results, {
        width: results.image.width, height: results.image.height, face,
      });
      status.faceScores = face ? face.scores.length : 0;
    } catch (e) {
      say(String(e.message || e), true);
      console.error(e);
      return;
    }
    send(lines);
  }
  holistic.onResults(onResults);

  // ---- the face model (velto's --face-model) -------------------------------

  // The face landmarker runs on the same picture as the tracker, before it;
  // its result waits here for the tracker's.
  let landmarker = null;
  let landmarkerFace = null;
  let lastTimestamp = 0;
  let faceProblem = '';
  const frame = document.createElement('canvas');
  const frameCtx = frame.getContext('2d');

  function setFace(text, good) {
    const f = $('face');
    f.hidden = false;
    f.textContent = 'face model: ' + text;
    f.className = 'item ' + (good ? 'good' : 'bad');
  }

  const firstLine = (e) => String((e && e.message) || e).split('\n')[0];

  function faceFailed(why) {
    landmarker = null;
    landmarkerFace = null;
    status.faceModel = 'failed';
    setFace('failed', false);
    say('The face model cannot be used (' + why + '): the face comes from the tracker, ' +
        'without expressions.', true);
  }

  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = src;
      s.onload = resolve;
      s.onerror = () => reject(new Error('cannot load ' + src));
      document.head.appendChild(s);
    });
  }

  async function faceModelGiven() {
    try {
      const response = await fetch('config.json', { cache: 'no-store' });
      return response.ok && (await response.json()).faceModel === true;
    } catch (e) {
      return false;
    }
  }

  async function loadFaceModel() {
    status.faceModel = 'loading';
    setFace('loading\u2026', true);
    // The tracker's loader leaves its wasm runtime in the global Module,
    // which the landmarker would take up as its own (and abort): while it
    // starts, it sees none.
    const trackers = self.Module;
    try {
      await loadScript('tasks-vision/vision_bundle.js');
      const fileset = await Vision.FilesetResolver.forVisionTasks('tasks-vision/wasm');
      self.Module = undefined;
      landmarker = await Vision.FaceLandmarker.createFromOptions(fileset, {
        baseOptions: { modelAssetPath: 'face-model.task', delegate: useCpu ? 'CPU' : 'GPU' },
        runningMode: 'VIDEO',
        numFaces: 1,
        outputFaceBlendshapes: true,
      });
    } catch (e) {
      faceFailed(firstLine(e));
      console.error(e);
      return;
    } finally {
      self.Module = trackers;
    }
    status.faceModel = 'on';
    setFace('expressions on', true);
  }

  // The picture both trackers read, once, so that they read the same one:
  // the video may move on while the tracker works.
  function grabFrame() {
    if (frame.width !== video.videoWidth || frame.height !== video.videoHeight) {
      frame.width = video.videoWidth;
      frame.height = video.videoHeight;
    }
    frameCtx.drawImage(video, 0, 0);
    return frame;
  }

  function readFace(image) {
    // The landmarker wants its timestamps strictly increasing.
    lastTimestamp = Math.max(lastTimestamp + 1, Math.round(performance.now()));
    let result;
    try {
      result = landmarker.detectForVideo(image, lastTimestamp);
    } catch (e) {
      faceFailed(firstLine(e));
      console.error(e);
      return;
    }
    landmarkerFace = VeltoLandmarks.landmarkerFace(result);
    const problem = landmarkerFace ? landmarkerFace.problem : '';
    if (problem && problem !== faceProblem) {
      // Said once: it is the model's, and holds for every picture.
      faceProblem = problem;
      if (landmarkerFace.scores.length === 0) {
        status.faceModel = 'unfit';
        setFace('no expressions', false);
      }
      say(problem.charAt(0).toUpperCase() + problem.slice(1) + '.', true);
    }
  }

  // ---- the camera ------------------------------------------------------------

  const video = $('video');
  let cameraReady = false;

  // Hidden tabs get no animation frames: a page that only feeds another app
  // (through velto's --vmc) keeps tracking on timers then.
  function nextFrame() {
    return new Promise((resolve) => {
      if (document.hidden) setTimeout(resolve, 30);
      else requestAnimationFrame(() => resolve());
    });
  }

  async function track() {
    let lastTime = -1;
    for (;;) {
      if (video.readyState >= 2 && video.currentTime !== lastTime) {
        lastTime = video.currentTime;
        let image = video;
        if (landmarker) {
          image = grabFrame();
          readFace(image);
        }
        try {
          await holistic.send({ image });
        } catch (e) {
          say('The tracker failed: ' + (e.message || e), true);
          console.error(e);
          return;
        }
      }
      await nextFrame();
    }
  }

  function cameraProblem(e) {
    const name = e && e.name;
    if (name === 'NotAllowedError' || name === 'SecurityError') {
      return 'The camera was refused. Allow it for this page (the camera icon in the address bar) and reload.';
    }
    if (name === 'NotFoundError' || name === 'OverconstrainedError') {
      return 'No camera was found. Connect one and reload.';
    }
    if (name === 'NotReadableError') {
      return 'The camera is in use by another program, or cannot be read. Close that program and reload.';
    }
    return 'The camera cannot be opened: ' + (e && e.message ? e.message : e);
  }

  async function start() {
    connect();
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      say('This browser gives no camera to this page.', true);
      return;
    }
    try {
      video.srcObject = await navigator.mediaDevices.getUserMedia({
        audio: false, video: { width: { ideal: 640 }, height: { ideal: 480 } },
      });
      await video.play();
    } catch (e) {
      say(cameraProblem(e), true);
      return;
    }
    cameraReady = true;
    say('Loading the tracker\u2026');
    try {
      await holistic.initialize();
    } catch (e) {
      say('The tracker cannot start: ' + (e.message || e), true);
      return;
    }
    say(status.connected ? 'Tracking.' : 'Tracking; waiting for velto.');
    track();
    // Tracking goes on meanwhile; the expressions join once it is loaded.
    if (await faceModelGiven()) loadFaceModel();
  }

  start();
})();
