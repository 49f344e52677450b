'use strict';
// The page's bridge (web/bridge.js, after web/frame.js, as the shell injects
// them) in Node against a fake shell: the message handler records what the
// page posts, the tests call the settle and dispatch entry points as the
// backend does, and the frames and tasks run when a test says so.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { configString } = require('./harness.js');
const { WEB } = require('./load-rules.js');

// The names the shell uses, as its C++ configuration spells them: the handler
// it registers, the two entry points it calls, its text for an unreadable reply.
const HANDLER = configString('kBridgeHandler');
const SETTLE = configString('kSettleFunction');
const DISPATCH = configString('kDispatchFunction');
const UNREADABLE = configString('kUnreadableReplyMessage');
const REFRESH_EVENT = configString('kRefreshEvent');
const SEND_FAILED = 'The request could not be sent.';

// A large reply's text: what the backend keeps under a generation.
const large = (tag) => JSON.stringify({ tag, fill: 'x'.repeat(1000) });

// One page: the scripts in a realm of their own with a fake shell around them.
function makePage({ handler = HANDLER, hidden = false, postThrows = false } = {}) {
  let now = 0;
  let seq = 0;
  let timers = [];
  let frames = [];
  const uncaught = [];
  const posted = [];
  const visibility = [];
  const counts = { parse: 0 };

  const context = vm.createContext({});
  const window = vm.runInContext('this', context);
  // Counts the parses of reply text (JSON.parse of the realm the scripts use).
  vm.runInContext('(function (count) { var parse = JSON.parse; JSON.parse = function (t) { count(); return parse(t); }; })',
    context)(() => { counts.parse++; });
  Object.assign(window, {
    window,
    document: {
      visibilityState: hidden ? 'hidden' : 'visible',
      addEventListener: (type, fn) => { if (type === 'visibilitychange') visibility.push(fn); },
    },
    setTimeout: (fn, ms = 0) => { timers.push({ at: now + ms, seq: seq, fn }); return seq++; },
    clearTimeout: (id) => { timers = timers.filter((t) => t.seq !== id); },
    requestAnimationFrame: (fn) => { frames.push(fn); },
    performance: { marks: [], mark(name) { this.marks.push(name); }, clearMarks() {} },
    webkit: {
      messageHandlers: {
        [handler]: {
          postMessage(text) {
            if (postThrows) throw new Error('the view is gone');
            posted.push(JSON.parse(text));
          },
        },
      },
    },
  });
  for (const file of ['frame.js', 'bridge.js']) {
    vm.runInContext(fs.readFileSync(path.join(WEB, file), 'utf8'), context, { filename: file });
  }

  // Runs every task due by `ms` from now, in time order, tasks they queue included.
  function run(ms = 0) {
    const until = now + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at || a.seq - b.seq);
      const next = timers[0];
      if (!next || next.at > until) break;
      timers.shift();
      now = next.at;
      try { next.fn(); } catch (e) { uncaught.push(e); }
    }
    now = until;
  }
  // Draws one frame (its callbacks), then runs the tasks due.
  function frame() {
    const due = frames;
    frames = [];
    due.forEach((fn) => fn(now));
    run();
  }
  function setHidden(value) {
    window.document.visibilityState = value ? 'hidden' : 'visible';
    visibility.forEach((fn) => fn());
  }
  const settle = (...args) => window[SETTLE](...args);
  const dispatch = (...args) => window[DISPATCH](...args);
  // Calls and lets its message reach the fake shell; the promise and the message.
  function call(cmd, args) {
    const promise = window.trayBridge.invoke(cmd, args);
    return { promise, message: posted[posted.length - 1] };
  }
  // A promise's outcome as text, once settled; "pending" if not yet.
  async function outcome(promise) {
    const marker = {};
    const got = await Promise.race([promise.then((v) => ['resolved', v], (e) => ['rejected', e]),
      new Promise((r) => setImmediate(() => r(marker)))]);
    return got === marker ? 'pending' : got;
  }
  const plain = (v) => JSON.parse(JSON.stringify(v));
  return { window, posted, uncaught, counts, run, frame, setHidden, settle, dispatch, call, outcome, plain,
    framesWaiting: () => frames.length };
}

test('the bridge takes the handler the shell registers, and only that one', () => {
  assert.equal(typeof makePage().window.trayBridge, 'object');
  assert.equal(makePage({ handler: `${HANDLER}Other` }).window.trayBridge, undefined);
});

test('the page sees trayBridge alone, frozen; the entry points are fixed and hidden', () => {
  const { window } = makePage();
  const bridge = window.trayBridge;
  assert.deepEqual(Object.keys(bridge).sort(), ['invoke', 'listen']);
  assert.equal(Object.isFrozen(bridge), true);
  const own = Object.keys(window);
  assert.equal(own.includes('trayBridge'), true);
  assert.equal(own.includes(SETTLE) || own.includes(DISPATCH), false);
  for (const name of ['trayBridge', SETTLE, DISPATCH]) {
    const d = Object.getOwnPropertyDescriptor(window, name);
    assert.deepEqual([d.writable, d.configurable], [false, false], name);
  }
  // A second run of the script (a page that loaded it too) changes nothing.
  vm.runInContext(fs.readFileSync(path.join(WEB, 'bridge.js'), 'utf8'), vm.createContext(window));
  assert.equal(window.trayBridge, bridge);
});

test('calls post their message and settle under their own id', async () => {
  const page = makePage();
  const a = page.call('echo', { appId: ' x ', n: [1, null] });
  const b = page.call('load_snapshot');
  assert.deepEqual(page.plain(page.posted), [
    { id: '1', cmd: 'echo', args: { appId: ' x ', n: [1, null] } },
    { id: '2', cmd: 'load_snapshot', args: {} },
  ]);
  page.settle('2', 'reject', 'The backend is gone.', '');
  page.settle('1', 'resolve', '{"ok":true}', '');
  assert.deepEqual(page.plain(await page.outcome(a.promise)), ['resolved', { ok: true }]);
  assert.deepEqual(await page.outcome(b.promise), ['rejected', 'The backend is gone.']);
  assert.deepEqual(page.window.performance.marks, ['ludrix:reply', 'ludrix:parsed']);
});

test('settles the page did not ask for, or asked for once, change nothing', async () => {
  const page = makePage();
  const a = page.call('x');
  page.settle('99', 'resolve', '1', '');
  page.settle('', 'reject', 'no', '');
  assert.equal(await page.outcome(a.promise), 'pending');
  page.settle('1', 'resolve', '1', '');
  page.settle('1', 'reject', 'late', '');
  assert.deepEqual(await page.outcome(a.promise), ['resolved', 1]);
});

test('replies the page cannot take reject with its own message', async () => {
  const cases = [
    ['text that is not JSON', 'resolve', '{"cut": '],
    ['an empty reply', 'resolve', ''],
    ['"again" while the call held nothing', 'again', ''],
  ];
  for (const [name, verdict, payload] of cases) {
    const page = makePage();
    const { promise } = page.call('x');
    page.settle('1', verdict, payload, '');
    assert.deepEqual(await page.outcome(promise), ['rejected', UNREADABLE], name);
  }
});

test('a call that cannot be sent rejects at once and is forgotten', async () => {
  const failing = makePage({ postThrows: true });
  const { promise } = failing.call('x');
  assert.deepEqual(await failing.outcome(promise), ['rejected', SEND_FAILED]);
  failing.settle('1', 'resolve', '1', '');  // nothing waits under that id any more

  const page = makePage();
  const cyclic = {};
  cyclic.self = cyclic;
  for (const args of [cyclic, { n: 10n }]) {
    assert.deepEqual(await page.outcome(page.call('x', args).promise), ['rejected', SEND_FAILED]);
  }
  assert.deepEqual(page.posted, []);
});

test('events reach their listeners as data; a failing listener stops no other', () => {
  const page = makePage();
  const bridge = page.window.trayBridge;
  const got = [];
  const unlisten = bridge.listen(REFRESH_EVENT, (e) => got.push(['first', e.event, e.payload]));
  bridge.listen(REFRESH_EVENT, () => { throw new Error('listener failed'); });
  bridge.listen(REFRESH_EVENT, (e) => got.push(['third', e.payload]));
  assert.throws(() => bridge.listen(REFRESH_EVENT, 'not a function'), { name: 'TypeError' });

  page.dispatch(REFRESH_EVENT, '{"n":1}');
  page.dispatch(REFRESH_EVENT, '{broken');
  page.dispatch('ludrix://other', '2');
  unlisten();
  page.dispatch(REFRESH_EVENT, 'null');
  assert.deepEqual(page.plain(got), [
    ['first', REFRESH_EVENT, { n: 1 }], ['third', { n: 1 }],
    ['first', REFRESH_EVENT, null], ['third', null],
    ['third', null],
  ]);
  // The listener's error is thrown again in a task of its own, not lost.
  assert.deepEqual(page.uncaught, []);
  page.run();
  assert.deepEqual(page.uncaught.map((e) => e.message), ['listener failed', 'listener failed', 'listener failed']);
});

test('a kept reply is named in later calls and "again" resolves with a value of its own', async () => {
  const page = makePage();
  const first = page.call('load_snapshot');
  page.settle('1', 'resolve', large('a'), '7');
  const a = (await page.outcome(first.promise))[1];

  const back = page.call('select_app');
  assert.deepEqual(page.plain(back.message), { id: '2', cmd: 'select_app', args: {}, held: 7 });
  page.settle('2', 'again', '', '');
  const [state, again] = await page.outcome(back.promise);
  assert.equal(state, 'resolved');
  assert.notEqual(again, a);
  assert.deepEqual(page.plain(again), page.plain(a));

  // A reply without a generation keeps what is held; a new one replaces it.
  page.call('select_app');
  page.settle('3', 'resolve', large('no generation'), '');
  assert.equal(page.call('x').message.held, 7);
  page.settle('4', 'resolve', large('b'), '8');
  const refused = page.call('x');
  assert.equal(refused.message.held, 8);
  // Rejections keep it too.
  page.settle('5', 'reject', 'no', '8');
  assert.deepEqual(await page.outcome(refused.promise), ['rejected', 'no']);
  assert.equal(page.call('x').message.held, 8);
});

test('overlapping calls: "again" answers with the text the call held when it was made', async () => {
  const page = makePage();
  page.call('load_snapshot');
  page.settle('1', 'resolve', large('a'), '7');
  const slow = page.call('select_app');
  const quick = page.call('load_snapshot');
  assert.deepEqual([slow.message.held, quick.message.held], [7, 7]);
  page.settle('3', 'resolve', large('b'), '8');
  page.settle('2', 'again', '', '');
  assert.equal((await page.outcome(slow.promise))[1].tag, 'a');
  assert.equal((await page.outcome(quick.promise))[1].tag, 'b');
  assert.equal(page.call('x').message.held, 8);
});

// While a smaller reply shows, a shown page parses the kept text after the
// next frame into a spare for the way back; a hidden page holds none.
for (const hidden of [false, true]) {
  test(`the way back with the page ${hidden ? 'hidden' : 'shown'}`, async () => {
    const page = makePage({ hidden });
    page.call('load_snapshot');
    page.settle('1', 'resolve', large('a'), '7');
    page.call('select_app', { appId: 'one' });
    page.settle('2', 'resolve', '{"tag":"one app"}', '');
    const before = page.counts.parse;
    page.run();
    page.frame();
    page.run(1000);
    assert.equal(page.counts.parse - before, hidden ? 0 : 1, 'parses ahead of the way back');

    const back = page.call('select_app');
    page.settle('3', 'again', '', '');
    const value = (await page.outcome(back.promise))[1];
    assert.equal(value.tag, 'a');
    assert.equal(page.counts.parse - before, 1, 'one parse in all: the spare, or on demand');

    // The spare went to that call alone: the next "again" parses anew.
    value.tag = 'changed';
    const next = page.call('select_app');
    page.settle('4', 'again', '', '');
    assert.equal((await page.outcome(next.promise))[1].tag, 'a');
    assert.equal(page.counts.parse - before, 2);
  });
}

test('hiding drops the spare; showing again prepares it while a smaller reply shows', async () => {
  const page = makePage();
  page.call('load_snapshot');
  page.settle('1', 'resolve', large('a'), '7');
  page.call('select_app', { appId: 'one' });
  page.settle('2', 'resolve', '{"tag":"one app"}', '');
  page.run();
  page.frame();
  const prepared = page.counts.parse;

  page.setHidden(true);
  page.run(1000);
  page.setHidden(false);
  page.run();
  page.frame();
  assert.equal(page.counts.parse - prepared, 1, 'made again once shown');

  page.setHidden(true);
  page.run(1000);
  assert.equal(page.framesWaiting(), 0, 'a hidden page asks for no frame');
  const back = page.call('select_app');
  page.settle('3', 'again', '', '');
  assert.equal((await page.outcome(back.promise))[1].tag, 'a');
  assert.equal(page.counts.parse - prepared, 2, 'hidden: parsed on demand');
});

test('hidden between a smaller reply and its frame: shown again, the spare is still made', async () => {
  const page = makePage();
  page.call('load_snapshot');
  page.settle('1', 'resolve', large('a'), '7');
  page.call('select_app', { appId: 'one' });
  page.settle('2', 'resolve', '{"tag":"one app"}', '');
  const before = page.counts.parse;
  page.setHidden(true);
  page.run(1000);
  page.frame();
  assert.equal(page.counts.parse - before, 0, 'no spare while hidden');
  page.setHidden(false);
  page.run();
  page.frame();
  assert.equal(page.counts.parse - before, 1, 'made once shown');
});
