// The camera page: the webcam picture through the landmark tracker, each
// result drawn over the picture and sent to velto as host-command lines over
// a WebSocket on the page's own address. Everything it loads comes from
// velto's server: the tracker's program and models are served with it.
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

  function draw(results) {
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
    if (results.faceLandmarks) dots(results.faceLandmarks, '#7fd6ff', 1);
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
    draw(results);
    let lines;
    try {
      lines = VeltoLandmarks.hostLines(results, {
        width: results.image.width, height: results.image.height,
      });
    } catch (e) {
      say(String(e.message || e), true);
      console.error(e);
      return;
    }
    send(lines);
  }
  holistic.onResults(onResults);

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
        try {
          await holistic.send({ image: video });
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
  }

  start();
})();
