#!/usr/bin/env node
// Renders avatars with three.js and three-vrm (the reference web renderer)
// in headless Chromium, as a job file asks:
//
//   node render.js JOB.json
//
// JOB.json: {"cases": [{"name", "avatar": FILE, "out": FILE.png, "width",
//   "height", "camera": {"position", "target", "up", "fov", "near", "far"},
//   "light": {"direction", "color"}, "ambient", "background", "outlines",
//   "expressions": {NAME: VALUE}}]}, everything in glTF's frame. Colours are
// linear but the background (sRGB, as a picture's); the light's colour is
// what a surface facing it shows x its lit colour, and the ambient what it
// adds x the lit colour, as velto defines them (three.js counts lights 1/pi
// of that, hence the factors of pi).
//
// Prints one JSON line per case ({"name", "webgl"}) and exits 0; 1 with the
// reason when a case fails, 2 on a bad command line.
'use strict';

const fs = require('fs');
const path = require('path');
const { launchChromium } = require('./browser');

const ORIGIN = 'http://parity.invalid';
const MODULES = path.join(__dirname, 'node_modules');

const PAGE = `<!doctype html>
<html><head><meta charset="utf-8">
<script type="importmap">
{"imports": {
  "three": "${ORIGIN}/three/build/three.module.js",
  "three/addons/": "${ORIGIN}/three/examples/jsm/",
  "@pixiv/three-vrm": "${ORIGIN}/three-vrm/lib/three-vrm.module.js"
}}
</script>
<script type="module" src="${ORIGIN}/page.js"></script>
</head><body style="margin:0"></body></html>`;

// The page's side: window.renderCase(frame) resolves to that frame as a PNG
// data URL.
const PAGE_JS = `
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { VRMLoaderPlugin, VRMUtils } from '@pixiv/three-vrm';

const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.setPixelRatio(1);
renderer.outputColorSpace = THREE.SRGBColorSpace;
document.body.appendChild(renderer.domElement);
const gl = renderer.getContext();
const info = gl.getExtension('WEBGL_debug_renderer_info');
window.webglName = (gl instanceof WebGL2RenderingContext ? 'WebGL2 ' : 'WebGL1 ') +
    (info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER));

const v3 = (a) => new THREE.Vector3(a[0], a[1], a[2]);

window.renderCase = async (frame) => {
  const loader = new GLTFLoader();
  loader.register((parser) => new VRMLoaderPlugin(parser));
  const gltf = await loader.loadAsync(frame.avatarUrl);
  const vrm = gltf.userData.vrm;
  const root = vrm ? vrm.scene : gltf.scene;
  const scene = new THREE.Scene();
  scene.background = new THREE.Color().setRGB(...frame.background, THREE.SRGBColorSpace);
  scene.add(root);
  root.traverse((o) => {
    o.frustumCulled = false;
    if (!o.isMesh) return;
    for (const m of Array.isArray(o.material) ? o.material : [o.material]) {
      if (m.isOutline) m.visible = !!frame.outlines;
    }
  });
  if (vrm && vrm.expressionManager) {
    for (const [name, value] of Object.entries(frame.expressions || {})) {
      vrm.expressionManager.setValue(name, value);
    }
    vrm.expressionManager.update();
  }
  const light = new THREE.DirectionalLight(0xffffff, Math.PI);
  light.color.setRGB(...frame.light.color, THREE.LinearSRGBColorSpace);
  light.position.copy(v3(frame.light.direction).multiplyScalar(-1));
  light.target.position.set(0, 0, 0);
  scene.add(light, light.target);
  const ambient = new THREE.AmbientLight(0xffffff, Math.PI);
  ambient.color.setRGB(...frame.ambient, THREE.LinearSRGBColorSpace);
  scene.add(ambient);
  const c = frame.camera;
  const camera = new THREE.PerspectiveCamera(c.fov, frame.width / frame.height, c.near, c.far);
  camera.position.copy(v3(c.position));
  camera.up.copy(v3(c.up));
  camera.lookAt(v3(c.target));
  renderer.setSize(frame.width, frame.height, false);
  renderer.render(scene, camera);
  const url = renderer.domElement.toDataURL('image/png');
  scene.remove(root);
  VRMUtils.deepDispose(root);
  return url;
};
window.pageReady = true;
`;

const TYPES = { '.js': 'text/javascript', '.html': 'text/html' };

async function main() {
  const jobFile = process.argv[2];
  if (!jobFile) {
    console.error('usage: render.js JOB.json');
    return 2;
  }
  const job = JSON.parse(fs.readFileSync(jobFile, 'utf8'));
  const avatars = job.cases.map((c) => c.avatar);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.route(ORIGIN + '/**', async (route) => {
      const url = new URL(route.request().url());
      const p = decodeURIComponent(url.pathname);
      let file = null;
      let body = null;
      if (p === '/page.html') body = PAGE;
      else if (p === '/page.js') body = PAGE_JS;
      else if (p.startsWith('/three/')) file = path.join(MODULES, 'three', p.slice(7));
      else if (p.startsWith('/three-vrm/')) {
        file = path.join(MODULES, '@pixiv', 'three-vrm', p.slice(11));
      } else if (p.startsWith('/avatar/')) file = avatars[Number(p.slice(8))];
      if (body === null && (file === null || !fs.existsSync(file))) {
        await route.fulfill({ status: 404, body: 'not found' });
        return;
      }
      await route.fulfill({
        status: 200,
        contentType: TYPES[path.extname(file || p)] || 'application/octet-stream',
        body: body !== null ? body : fs.readFileSync(file),
      });
    });
    await page.goto(ORIGIN + '/page.html');
    await page.waitForFunction(() => window.pageReady === true || false, null, { timeout: 60000 })
        .catch(() => {
          throw new Error('the page did not start: ' + errors.join('; '));
        });
    const webgl = await page.evaluate(() => window.webglName);
    for (let i = 0; i < job.cases.length; ++i) {
      const c = job.cases[i];
      const frame = Object.assign({}, c, { avatarUrl: ORIGIN + '/avatar/' + i });
      let url;
      try {
        url = await page.evaluate((s) => window.renderCase(s), frame);
      } catch (e) {
        throw new Error(c.name + ': ' + e.message + (errors.length ? ' (' + errors.join('; ') + ')' : ''));
      }
      fs.writeFileSync(c.out, Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));
      console.log(JSON.stringify({ name: c.name, webgl }));
    }
  } finally {
    await browser.close();
  }
  return 0;
}

main().then((code) => process.exit(code), (e) => {
  console.error('render.js: ' + (e && e.message ? e.message : e));
  process.exit(1);
});
