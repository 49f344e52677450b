'use strict';
// LuFrame.afterNextFrame over a fake window: a clock whose tasks run only
// when the test lets time pass, frames drawn only when the test says so (and,
// as in a browser, never while the document is hidden).
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./load-rules.js');

function fakeWindow({ frames = true, hidden = false } = {}) {
  let now = 0;
  let lastId = 0;
  const timers = new Map();
  let frameCallbacks = new Map();
  let lastFrame = 0;
  const document = { visibilityState: hidden ? 'hidden' : 'visible' };
  const globals = {
    document,
    setTimeout(fn, ms = 0) {
      lastId += 1;
      timers.set(lastId, { at: now + Math.max(0, ms), fn });
      return lastId;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
  };
  if (frames) {
    globals.requestAnimationFrame = (cb) => {
      lastFrame += 1;
      frameCallbacks.set(lastFrame, cb);
      return lastFrame;
    };
    globals.cancelAnimationFrame = (id) => {
      frameCallbacks.delete(id);
    };
  }
  const win = {
    globals,
    // Runs the tasks due within ms, earliest first (ties in the order set).
    tick(ms) {
      const until = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of timers) {
          if (t.at <= until && (next === null || t.at < timers.get(next).at)) next = id;
        }
        if (next === null) break;
        const { at, fn } = timers.get(next);
        timers.delete(next);
        now = at;
        fn();
      }
      now = until;
    },
    frame() {
      if (document.visibilityState === 'hidden') return;
      const due = [...frameCallbacks.values()];
      frameCallbacks = new Map();
      due.forEach((cb) => cb(now));
    },
    show() {
      document.visibilityState = 'visible';
    },
    pending: () => timers.size + frameCallbacks.size,
    framesAsked: () => frameCallbacks.size,
  };
  return win;
}

function setUp(options) {
  const win = fakeWindow(options);
  const { LuFrame } = loadScripts(['frame.js'], win.globals);
  return { win, LuFrame };
}

test('each mode, shown and hidden: when fn runs, once, never inside the call or the frame callback', () => {
  // Steps: "frame" draws a frame, "show" unhides the document, a number lets
  // that many ms pass; each with the runs expected after it.
  const cases = [
    ['shown, soon: the task after the frame', {}, 'soon', [['frame', 0], [0, 1]]],
    ['shown, soon: no frame within the grace', {}, 'soon', [[0, 0], [499, 0], [1, 1], ['frame', 1], [0, 1]]],
    ['shown, wait', {}, 'wait', [[10000, 0], ['frame', 0], [0, 1], ['frame', 1], [0, 1]]],
    ['shown, drop', {}, 'drop', [[10000, 0], ['frame', 0], [0, 1], [1000, 1]]],
    ['hidden, soon: a task now', { hidden: true }, 'soon', [[0, 1], ['show', 1], ['frame', 1], [1000, 1]]],
    ['hidden, wait: until shown and drawn', { hidden: true }, 'wait',
      [[10000, 0], ['frame', 0], [0, 0], ['show', 0], [1000, 0], ['frame', 0], [0, 1]]],
    ['hidden, drop: never', { hidden: true }, 'drop', [[0, 0], ['show', 0], ['frame', 0], [1000, 0]]],
    ['no frames at all, soon', { frames: false }, 'soon', [[0, 1], [1000, 1]]],
    ['no frames at all, wait', { frames: false }, 'wait', [[10000, 0]]],
    ['no frames at all, drop', { frames: false }, 'drop', [[10000, 0]]],
  ];
  for (const [name, options, mode, steps] of cases) {
    const { win, LuFrame } = setUp(options);
    let runs = 0;
    LuFrame.afterNextFrame(() => {
      runs += 1;
    }, mode);
    assert.equal(runs, 0, `${name}: not during the call`);
    steps.forEach(([step, want], i) => {
      if (step === 'frame') win.frame();
      else if (step === 'show') win.show();
      else win.tick(step);
      assert.equal(runs, want, `${name}: after step ${i} (${step})`);
    });
    assert.equal(win.pending(), 0, `${name}: no timer or frame callback left behind`);
  }
});

test('a shown window that never draws holds nothing once the grace has run fn', () => {
  // A covered window on Wayland gets no frame callbacks: read after read, a
  // frame request left waiting would hold each render's data.
  const { win, LuFrame } = setUp();
  let runs = 0;
  for (let i = 0; i < 3; i++) LuFrame.afterNextFrame(() => { runs += 1; }, 'soon');
  assert.equal(win.framesAsked(), 3);
  win.tick(500);
  assert.equal(runs, 3);
  assert.equal(win.pending(), 0, 'the frame requests the grace outran are withdrawn');
});

test('calls are independent: each runs once, in the order made', () => {
  for (const mode of ['soon', 'wait', 'drop']) {
    const { win, LuFrame } = setUp();
    const order = [];
    LuFrame.afterNextFrame(() => order.push('a'), mode);
    LuFrame.afterNextFrame(() => order.push('b'), mode);
    win.frame();
    LuFrame.afterNextFrame(() => order.push('c'), mode);
    win.tick(0);
    assert.deepEqual(order, ['a', 'b'], `${mode}: a call made after a frame waits for the next one`);
    win.frame();
    win.tick(1000);
    assert.deepEqual(order, ['a', 'b', 'c'], mode);
  }
});

test('a mode it does not know, or no function, is refused at the call', () => {
  const { win, LuFrame } = setUp();
  for (const mode of [undefined, '', 'Soon', 'later', null]) {
    assert.throws(() => LuFrame.afterNextFrame(() => {}, mode), { name: 'TypeError' }, String(mode));
  }
  for (const fn of [undefined, null, 'f']) {
    assert.throws(() => LuFrame.afterNextFrame(fn, 'soon'), { name: 'TypeError' }, String(fn));
  }
  assert.equal(win.pending(), 0, 'nothing was scheduled');
});

test('defined once per document: a later load keeps the one already there', () => {
  const win = fakeWindow();
  win.globals.window = win.globals;
  const context = loadScripts(['frame.js'], win.globals);
  const first = context.LuFrame;
  assert.equal(typeof first.afterNextFrame, 'function');
  assert.ok(Object.isFrozen(first));
  loadScripts(['frame.js'], context);
  assert.equal(context.LuFrame, first);
});
