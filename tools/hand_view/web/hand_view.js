// The hand view: one card per device, fed by handcast-host's event stream
// ("skeleton" once, then "frame" 50 to 60 times a second, and "log" with
// the plug-in's newest host log lines whenever one arrives). Every hand is
// placed by forward kinematics of its 15 parent-relative rotations on the
// skeleton the server sends, exactly as the host received them; the computed
// joint positions are also written, as JSON, into #hand-view-joints.
'use strict';

const FINGERS = ['Thumb', 'Index', 'Middle', 'Ring', 'Little'];
const JOINTS = ['MCP', 'PIP', 'DIP'];
const COLORS = ['#e12d39', '#de911d', '#27ab83', '#2186eb', '#8719e0'];
const HISTORY_MS = 10000;
const CHART_MAX_DEGREES = 300;
const QUIET_MS = 1000;

let skeleton = null;
const devices = new Map();  // name -> device state
let drawPending = false;
let lastEventAt = 0;
const arrivals = [];  // performance.now() of recent frame events
let maxGapMs = 0;
let updates = 0;
// The largest stream age any device reported while receiving: a true age
// stays well under the 500 ms at which the plug-in stops saying so.
let maxReceivingAgeMs = 0;
// How much later than the quickest one an update arrived, over the last
// second: the host's clock and this page's differ by a constant, so the
// smallest (arrival - sent) is that constant plus the fastest delivery.
let quickestDelay = Infinity;
const delays = [];

const statusLine = document.getElementById('status');
const container = document.getElementById('devices');
const jointsOut = document.getElementById('hand-view-joints');
const layoutOut = document.getElementById('hand-view-layout');
const streamLine = document.getElementById('stream-line');
const hostLogLines = document.getElementById('host-log-lines');
const hostLogEmpty = document.getElementById('host-log-empty');
const hostLogCount = document.getElementById('host-log-count');

// A device's stream status (null when its plug-in has none): whether the
// live stream still brings it data. Its frames cannot tell: a device keeps
// streaming its last values when the stream stops.
function streamReceiving(info) {
  return info.stream !== null && info.stream !== undefined && info.stream.state === 'receiving';
}

// ", loss 0.4% \u00b7 jitter 1.2 ms" from a plug-in that measures the stream
// ("n/a" where the timestamps do not run with arrival time).
function streamFigures(s) {
  if (s.lossPercent === undefined) return '';
  const loss = s.lossPercent === null ? 'n/a' : s.lossPercent.toFixed(1) + '%';
  const jitter = s.jitterMs === null ? 'n/a' : s.jitterMs.toFixed(1) + ' ms';
  let text = ', loss ' + loss + ', jitter ' + jitter;
  if (s.reordered > 0) text += ', ' + s.reordered + ' reordered';
  if (s.ignored > 0) text += ', ' + s.ignored + ' from other senders ignored';
  return text;
}

function streamFacts(info) {
  const s = info.stream;
  if (!s) return '';
  if (s.state === 'receiving') {
    // The plug-in measures the stream's rate over its looks; its first says 0.
    return s.fps > 0 ? 'stream: receiving, ' + s.fps.toFixed(1) + ' frames/s from the sender' + streamFigures(s) :
                       'stream: receiving, rate not measured yet';
  }
  if (s.state === 'no-actors') {
    return 'stream: frames arrive without actors; in Rokoko Studio, add an actor and assign the gloves to it';
  }
  if (s.state === 'no-data') {
    const seconds = s.ageMs / 1000;
    return 'stream: no data for ' + (seconds < 10 ? seconds.toFixed(1) : Math.floor(seconds).toString()) + ' s';
  }
  if (s.state === 'listening') return 'stream: no data yet';
  return 'stream: ' + s.text;
}

// The page's line when no device hears the stream at all.
function updateStreamLine() {
  const withStatus = [...devices.values()].filter((d) => d.info.stream);
  let text = '';
  if (withStatus.some((d) => d.info.stream.state === 'port-unavailable')) {
    text = 'UDP port 14043 could not be opened: no stream data can arrive.';
  } else if (withStatus.length && !withStatus.some((d) => streamReceiving(d.info)) &&
             withStatus.some((d) => d.info.stream.state === 'no-actors')) {
    text = 'Stream frames arrive on UDP port 14043, but without actors: no device gets hands.';
  } else if (withStatus.length && !withStatus.some((d) => streamReceiving(d.info))) {
    text = 'Nothing arrives on UDP port 14043: no stream data for any device.';
  }
  streamLine.textContent = text;
  streamLine.hidden = text === '';
}

// "live" only while data arrives: stream data, for devices that tell it,
// otherwise fresh frames.
function live() {
  const all = [...devices.values()];
  if (all.some((d) => d.info.stream)) return all.some((d) => streamReceiving(d.info));
  return all.some((d) => !d.info.stale);
}

function setStatus(text, problem) {
  statusLine.textContent = text;
  statusLine.classList.toggle('problem', problem);
}

// Quaternions as [w, x, y, z]; products in the Hamilton convention.
function multiply(a, b) {
  return [a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
          a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
          a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
          a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]];
}

function rotate(q, v) {
  const [w, x, y, z] = q;
  const tx = 2 * (y * v[2] - z * v[1]);
  const ty = 2 * (z * v[0] - x * v[2]);
  const tz = 2 * (x * v[1] - y * v[0]);
  return [v[0] + w * tx + (y * tz - z * ty),
          v[1] + w * ty + (z * tx - x * tz),
          v[2] + w * tz + (x * ty - y * tx)];
}

// Joint `joint` of a device's channels as a rotation [w, x, y, z] in Studio's
// axes of that hand (the skeleton's channelAxes undo the device's mapping);
// no length or not a number counts as the identity.
function studioRotation(q, joint, left) {
  const c = [q[4 * joint], q[4 * joint + 1], q[4 * joint + 2], q[4 * joint + 3]].map(
      (v) => (typeof v === 'number' && isFinite(v) ? v : 0));
  const axes = skeleton.channelAxes[left ? 'Left' : 'Right'];
  const r = [c[0], ...axes.map((a) => Math.sign(a) * c[Math.abs(a)])];
  const n = Math.hypot(r[0], r[1], r[2], r[3]);
  return n > 1e-6 ? r.map((v) => v / n) : [1, 0, 0, 0];
}

const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const toDegrees = (radians) => radians * 180 / Math.PI;

// [wrist, then per finger knuckle, two middle joints, tip], in millimetres in
// the hand joint's frame of Studio's skeleton (each hand its own).
function jointPositions(q, left) {
  const points = [[0, 0, 0]];
  skeleton.fingers.forEach((finger, f) => {
    let at = finger.knuckle[left ? 'Left' : 'Right'].slice();
    let frame = [1, 0, 0, 0];
    points.push(at);
    for (let g = 0; g < 3; ++g) {
      frame = multiply(frame, studioRotation(q, 3 * f + g, left));
      const step = rotate(frame, skeleton.bone.map((v) => v * finger.lengths[g]));
      at = [at[0] + step[0], at[1] + step[1], at[2] + step[2]];
      points.push(at);
    }
  });
  return points;
}

// The 15 bends in degrees, positive towards the palm (as handcast-host's
// terminal shows them): a knuckle's proximal bone against the plane the
// fingers lie in at rest, a middle or end joint's bone against the one
// before.
function bendDegrees(q, left) {
  const bends = [];
  for (let j = 0; j < 15; ++j) {
    const bone = rotate(studioRotation(q, j, left), skeleton.bone);
    const towardsPalm = Math.max(-1, Math.min(1, dot(bone, skeleton.palm)));
    if (j % 3 === 0) {
      bends.push(toDegrees(Math.asin(towardsPalm)));
    } else {
      const angle = toDegrees(Math.acos(Math.max(-1, Math.min(1, dot(bone, skeleton.bone)))));
      bends.push(towardsPalm < 0 ? -angle : angle);
    }
  }
  return bends;
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function makeCard(info) {
  const card = element('section', 'device');
  const title = element('div', 'title');
  const name = element('span', 'name', info.name);
  const badge = element('span', 'badge', 'stale');
  title.append(name, badge);
  const facts = element('div', 'facts');
  const stream = element('div', 'stream');
  const hand = element('canvas');
  hand.width = 404;
  hand.height = 240;
  const table = element('table', 'bends');
  const head = table.insertRow();
  head.append(element('th', '', 'degrees'), ...JOINTS.map((j) => element('th', '', j)));
  const cells = FINGERS.map((finger, f) => {
    const row = table.insertRow();
    const label = element('td', 'finger', finger);
    label.style.color = COLORS[f];
    row.append(label);
    return JOINTS.map(() => row.insertCell());
  });
  const chart = element('canvas');
  chart.width = 404;
  chart.height = 110;
  const legend = element('div', 'legend');
  legend.append('Bend of each finger (its three joints added) over the last 10 s: ');
  FINGERS.forEach((finger, f) => {
    const s = element('span', '', '\u2014 ' + finger);
    s.style.color = COLORS[f];
    legend.append(s);
  });
  card.append(title, facts, stream, hand, table, chart, legend);
  return {card, badge, facts, stream, hand, chart, cells, history: [], info, points: null, dirty: true};
}

function actorGroup(actor) {
  for (const group of container.querySelectorAll('.actor')) {
    if (group.dataset.actor === actor) return group;
  }
  const group = element('div', 'actor');
  group.dataset.actor = actor;
  group.append(element('h2', '', actor));
  const groups = [...container.querySelectorAll('.actor')];
  const after = groups.find((g) => g.dataset.actor.localeCompare(actor, undefined, {numeric: true}) > 0);
  container.insertBefore(group, after || null);
  return group;
}

// Within an actor: left hand, right hand, then any other device.
function handOrder(hand) {
  return hand === 'Left' ? 0 : hand === 'Right' ? 1 : 2;
}

function place(device) {
  const group = actorGroup(device.info.actor);
  const cards = [...group.querySelectorAll('.device')];
  const after = cards.find((c) => {
    const other = devices.get(c.dataset.name).info;
    return handOrder(other.hand) > handOrder(device.info.hand) ||
        (handOrder(other.hand) === handOrder(device.info.hand) &&
         other.name.localeCompare(device.info.name, undefined, {numeric: true}) > 0);
  });
  device.card.dataset.name = device.info.name;
  group.insertBefore(device.card, after || null);
}

function onFrame(message) {
  const now = performance.now();
  if (lastEventAt > 0) maxGapMs = Math.max(maxGapMs, now - lastEventAt);
  lastEventAt = now;
  arrivals.push(now);
  while (arrivals.length && arrivals[0] < now - 1000) arrivals.shift();
  const delay = performance.timeOrigin + now - message.t;
  quickestDelay = Math.min(quickestDelay, delay);
  delays.push([now, delay]);
  while (delays.length && delays[0][0] < now - 1000) delays.shift();
  ++updates;

  const seen = new Set();
  for (const info of message.devices) {
    seen.add(info.name);
    let device = devices.get(info.name);
    if (!device) {
      device = makeCard(info);
      devices.set(info.name, device);
      place(device);
    }
    device.info = info;
    if (streamReceiving(info)) maxReceivingAgeMs = Math.max(maxReceivingAgeMs, info.stream.ageMs);
    // A host started anew begins its clock again: its history starts afresh.
    const newest = device.history[device.history.length - 1];
    if (newest && newest.t > message.t) device.history = [];
    if (info.q.length >= 60) {
      const left = info.hand === 'Left';
      device.points = skeleton ? jointPositions(info.q, left) : null;
      const bends = skeleton ? bendDegrees(info.q, left) : null;
      device.bends = bends;
      const last = device.history[device.history.length - 1];
      if (bends && (!last || last.t !== message.t)) {
        const fingers = [0, 1, 2, 3, 4].map((f) => bends[3 * f] + bends[3 * f + 1] + bends[3 * f + 2]);
        device.history.push({t: message.t, fingers, stale: info.stale});
      }
    }
    while (device.history.length && device.history[0].t < message.t - HISTORY_MS) device.history.shift();
    device.now = message.t;
    device.dirty = true;
  }
  for (const [name, device] of devices) {
    if (!seen.has(name)) {
      device.card.remove();
      devices.delete(name);
    }
  }
  for (const group of container.querySelectorAll('.actor')) {
    if (!group.querySelector('.device')) group.remove();
  }
  document.getElementById('empty').hidden = devices.size > 0;
  setStatus(devices.size + (devices.size === 1 ? ' device' : ' devices') + (live() ? ', live' : ''), false);
  updateStreamLine();
  publishJoints();
  requestDraw();
}

// The plug-in's host log as Motive's log pane would show it: its lines as
// text, never as markup, the newest last; a line repeated at once is shown
// once with its count.
let hostLogShown = [];
function onLog(message) {
  hostLogShown = message.lines.map((line) => line.text);
  const items = message.lines.map((line) => {
    const item = element('li', '', line.text);
    if (line.count > 1) item.append(element('span', 'repeats', ' (\u00d7' + line.count + ')'));
    return item;
  });
  hostLogLines.replaceChildren(...items);
  hostLogEmpty.hidden = items.length > 0;
  hostLogCount.textContent = message.total > items.length ?
      '(the newest ' + items.length + ' of ' + message.total + ' lines)' :
      '(' + message.total + (message.total === 1 ? ' line)' : ' lines)');
  publishJoints();
}

function publishJoints() {
  const out = {
    updates,
    updatesPerSecond: arrivals.length,
    maxGapMs: Math.round(maxGapMs),
    lateMs: Math.round(Math.max(0, ...delays.map((d) => d[1] - quickestDelay))),
    maxReceivingAgeMs,
    devices: [...devices.values()].map((d) => ({
      name: d.info.name,
      actor: d.info.actor,
      hand: d.info.hand,
      frameId: d.info.frameId,
      stale: d.info.stale,
      streamState: d.info.stream ? d.info.stream.state : null,
      streamAgeMs: d.info.stream ? d.info.stream.ageMs : null,
      facts: d.facts.textContent,
      streamText: d.stream.textContent,
      points: d.points ? d.points.map((p) => p.map((v) => Math.round(v * 1e4) / 1e4)) : null,
    })),
    hostLog: hostLogShown,
  };
  jointsOut.textContent = JSON.stringify(out);
}

// How wide the page is laid out against its width, for the tests: wider
// content means something is cut off or needs a sideways scroll.
// "?width=N" lays the page out N pixels wide whatever the window (headless
// chromium's --dump-dom allows no window narrower than 500).
const layoutWidth = Number(new URLSearchParams(location.search).get('width'));
if (layoutWidth > 0) document.body.style.width = layoutWidth + 'px';

function publishLayout() {
  layoutOut.textContent = JSON.stringify({
    windowWidth: document.body.clientWidth,
    contentWidth: document.body.scrollWidth,
    viewport: [window.innerWidth, window.innerHeight],
    // Each card's box in the viewport (the page is not scrolled when dumped).
    cards: Object.fromEntries([...devices.values()].map((d) => {
      const box = d.card.getBoundingClientRect();
      return [d.info.name, [box.left, box.top, box.right, box.bottom].map(Math.round)];
    })),
    // Per device, in the side view's pixels (see fingerGap).
    sideViewFingerGaps: Object.fromEntries([...devices.values()].map(
        (d) => [d.info.name, d.sideGapPx === undefined ? null : Math.round(d.sideGapPx * 10) / 10])),
  });
}

function requestDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    for (const device of devices.values()) {
      if (device.dirty) draw(device);
    }
    publishLayout();
  });
}

function draw(device) {
  device.dirty = false;
  const info = device.info;
  // Without updates from handcast-host the page knows nothing new of the
  // device: it says so in grey rather than calling the device stale.
  const hostGone = performance.now() - lastEventAt > QUIET_MS;
  // A device that has written no frame yet says so in its facts; red is
  // for one whose frames stopped.
  const stale = info.stale && info.ageMs >= 0 && !hostGone;
  device.card.classList.toggle('stale', stale);
  device.card.classList.toggle('host-gone', hostGone);
  device.badge.textContent = hostGone ? 'no updates' : 'stale';
  const noData = info.stream && !streamReceiving(info);
  device.card.classList.toggle('no-stream', !!noData && !hostGone);
  device.card.classList.toggle('no-actors', !!info.stream && info.stream.state === 'no-actors' && !hostGone);
  device.stream.textContent = hostGone ? 'no updates from handcast-host' : streamFacts(info);
  // The actor is the heading of the card's group; the rate is the host's
  // frames from this device, which run at the host's rate, not the stream's.
  const hand = info.hand === 'Left' || info.hand === 'Right' ? info.hand + ' hand' : 'hand: ' + info.hand;
  device.facts.textContent = hand + ' \u00b7 host: ' + info.fps.toFixed(1) + ' frames/s \u00b7 frame ' +
      info.frameId + (info.ageMs < 0 ? ' \u00b7 no frame yet' : stale ? ' \u00b7 last frame ' +
       (info.ageMs / 1000).toFixed(1) + ' s ago' : '');
  if (device.bends) {
    device.cells.forEach((row, f) => row.forEach((cell, g) => {
      cell.textContent = device.bends[3 * f + g].toFixed(0);
    }));
  }
  drawHand(device);
  drawChart(device);
}

// The two pictures, both with the fingers up and as you see your own hands:
// from above, looking at the back of the hand (a left hand's thumb on the
// right), and from the thumb side, turned SIDE_TURN towards the back so that
// fingers side by side do not hide each other. Each view maps a point of the
// hand's frame (Studio's: fingers along -y, palm +z, thumb side -x on the
// left hand, +x on the right) to screen right, screen up and depth towards
// the viewer.
const SIDE_TURN = 35 * Math.PI / 180;

function handViews(left) {
  const c = left ? 1 : -1;  // the palm is screen right on a left hand's side view
  const cos = Math.cos(SIDE_TURN);
  const sin = Math.sin(SIDE_TURN);
  return [
    {title: 'from above (back of the hand)', x0: 0.5 + c * 0.05,
     project: (p) => [-p[0], -p[1], -p[2]],
     labels: left ? ['little', 'thumb'] : ['thumb', 'little']},
    {title: 'from the thumb side', x0: 0.5 - c * 0.12,
     project: (p) => [c * cos * p[2] - sin * p[0], -p[1], -c * cos * p[0] - sin * p[2]],
     labels: left ? ['back', 'palm'] : ['palm', 'back']},
  ];
}

// The closest two fingers come on the screen, joint for joint (knuckles
// aside), thumb apart: the side view must keep fingers at rest apart.
function fingerGap(screen) {
  let gap = Infinity;
  for (let a = 1; a < 5; ++a) {
    for (let b = a + 1; b < 5; ++b) {
      for (let j = 2; j <= 4; ++j) {
        const p = screen[j + 4 * a];
        const q = screen[j + 4 * b];
        gap = Math.min(gap, Math.hypot(p[0] - q[0], p[1] - q[1]));
      }
    }
  }
  return gap;
}

function drawHand(device) {
  const canvas = device.hand;
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  const half = canvas.width / 2;
  g.strokeStyle = '#e4e7eb';
  g.beginPath();
  g.moveTo(half, 0);
  g.lineTo(half, canvas.height);
  g.stroke();
  g.fillStyle = '#52606d';
  g.font = '12px system-ui, sans-serif';
  g.textAlign = 'left';
  const left = device.info.hand === 'Left';
  const views = handViews(left);
  views.forEach((view, i) => g.fillText(view.title, i * half + 6, 14));
  if (!device.points || !skeleton) {
    g.fillText('no frame yet', 6, 40);
    return;
  }
  const points = device.points;
  const k = (canvas.height - 40) / 200;
  const bottom = canvas.height - 12;
  views.forEach((view, i) => {
    const x0 = i * half + view.x0 * half;
    const toScreen = (p) => {
      const [x, up, depth] = view.project(p);
      return [x0 + k * x, bottom - k * up, depth];
    };
    const screen = points.map(toScreen);
    if (i === 1) device.sideGapPx = fingerGap(screen);
    g.fillStyle = '#9aa5b1';
    g.textAlign = 'left';
    g.fillText(view.labels[0], i * half + 8, bottom);
    g.textAlign = 'right';
    g.fillText(view.labels[1], i * half + half - 8, bottom);
    // The palm: the wrist's two sides and the knuckles, thumb to little.
    const w = skeleton.wristHalfWidth * Math.sign(points[1][0]);
    const outline = [toScreen([w, 0, 0]), screen[1], screen[5], screen[9], screen[13], screen[17],
                     toScreen([-w, 0, 0])];
    g.fillStyle = 'rgba(154, 165, 177, 0.35)';
    g.strokeStyle = '#9aa5b1';
    g.lineWidth = 1.5;
    g.beginPath();
    outline.forEach((p, j) => (j ? g.lineTo(p[0], p[1]) : g.moveTo(p[0], p[1])));
    g.closePath();
    g.fill();
    g.stroke();
    // Fingers, the farthest first.
    const order = [0, 1, 2, 3, 4].sort((a, b) => screen[4 + 4 * a][2] - screen[4 + 4 * b][2]);
    for (const f of order) {
      const chain = [1, 2, 3, 4].map((j) => screen[j + 4 * f]);
      g.strokeStyle = COLORS[f];
      g.lineWidth = 6;
      g.lineCap = 'round';
      g.lineJoin = 'round';
      g.beginPath();
      chain.forEach((p, j) => (j ? g.lineTo(p[0], p[1]) : g.moveTo(p[0], p[1])));
      g.stroke();
      g.fillStyle = '#fff';
      for (const p of chain.slice(1, 3)) {
        g.beginPath();
        g.arc(p[0], p[1], 2, 0, 2 * Math.PI);
        g.fill();
      }
    }
  });
}

function drawChart(device) {
  const canvas = device.chart;
  const g = canvas.getContext('2d');
  const w = canvas.width;
  const h = canvas.height;
  const left = 34;
  g.clearRect(0, 0, w, h);
  g.font = '11px system-ui, sans-serif';
  g.fillStyle = '#52606d';
  g.strokeStyle = '#e4e7eb';
  g.lineWidth = 1;
  g.textAlign = 'right';
  for (const degrees of [0, 100, 200, 300]) {
    const y = h - 4 - (h - 12) * degrees / CHART_MAX_DEGREES;
    g.beginPath();
    g.moveTo(left, y);
    g.lineTo(w, y);
    g.stroke();
    g.fillText(degrees + '\u00b0', left - 4, y + 4);
  }
  const history = device.history;
  if (history.length < 2) return;
  const now = device.now;
  const xOf = (t) => left + (w - left) * (1 - (now - t) / HISTORY_MS);
  const yOf = (d) => h - 4 - (h - 12) * Math.max(0, Math.min(d, CHART_MAX_DEGREES)) / CHART_MAX_DEGREES;
  g.lineWidth = 1.5;
  for (let f = 0; f < 5; ++f) {
    g.strokeStyle = COLORS[f];
    g.beginPath();
    history.forEach((sample, i) => {
      const x = xOf(sample.t);
      const y = yOf(sample.fingers[f]);
      if (i) g.lineTo(x, y); else g.moveTo(x, y);
    });
    g.stroke();
  }
}

// A stream that has gone quiet marks every device stale.
setInterval(() => {
  if (lastEventAt > 0 && performance.now() - lastEventAt > QUIET_MS) {
    setStatus('no updates from handcast-host for ' +
              ((performance.now() - lastEventAt) / 1000).toFixed(0) + ' s', true);
    for (const device of devices.values()) device.dirty = true;
    requestDraw();
  }
}, 500);

// A fault in this page says so in the status line rather than freezing it.
window.addEventListener('error', (e) => setStatus('page error: ' + e.message, true));

// "?hold": the page's load event waits for a request that never ends, so a
// headless browser that dumps or photographs the page once it has loaded
// (chromium --headless --dump-dom, --screenshot) does so at its --timeout,
// with the live picture, instead of before the first frame.
if (new URLSearchParams(location.search).has('hold')) {
  const hold = new Image();
  hold.src = 'hold';
  hold.hidden = true;
  document.body.append(hold);
}

const events = new EventSource('events');
events.addEventListener('skeleton', (e) => {
  skeleton = JSON.parse(e.data);
});
events.addEventListener('frame', (e) => onFrame(JSON.parse(e.data)));
events.addEventListener('log', (e) => onLog(JSON.parse(e.data)));
events.onopen = () => setStatus('connected, waiting for devices', false);
// The browser reconnects by itself; only a connection that stays lost is news.
events.onerror = () => setTimeout(() => {
  if (events.readyState !== EventSource.OPEN) {
    setStatus('lost the connection to handcast-host; trying again', true);
  }
}, 1500);
