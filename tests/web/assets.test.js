'use strict';
// The page's files as the build embeds them: self-contained and offline.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { WEB } = require('./load-rules.js');

const read = (f) => fs.readFileSync(path.join(WEB, f), 'utf8');
// Each script uses the globals of the ones before it.
const SCRIPTS = ['frame.js', 'catalog.js', 'format.js', 'render.js', 'app.js'];
// Embedded but never loaded by the document: the shell places the page side
// of its bridge ahead of the page's scripts.
const SHELL_PLACED = ['bridge.js'];
// Every script the build embeds: all of web/'s, tests aside.
const EMBEDDED = fs.readdirSync(WEB, { recursive: true })
  .filter((f) => f.endsWith('.js') && !f.endsWith('.test.js') && !/(^|\/)(tests?|__tests__|node_modules)\//.test(f))
  .sort();

test('index.html loads the page scripts in order, and no inline script or handler', () => {
  const html = read('index.html');
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.deepEqual(scripts.map((m) => (m[1].match(/src="([^"]+)"/) || [])[1]), SCRIPTS);
  assert.ok(scripts.every((m) => m[2].trim() === ''), 'no script text in the document');
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event handlers');
  assert.doesNotMatch(html, /\stype="module"/);
});

test('every embedded script is one the page loads, or the bridge the shell places', () => {
  const unloaded = EMBEDDED.filter((f) => !SCRIPTS.includes(f));
  assert.deepEqual(unloaded.filter((f) => !SHELL_PLACED.includes(f)), [], 'embedded, yet nothing loads it');
  assert.deepEqual(SCRIPTS.filter((f) => !EMBEDDED.includes(f)), [], 'loaded, yet not in web/');
});

test('nothing in the page points at the network', () => {
  for (const f of ['index.html', 'styles.css', ...EMBEDDED]) {
    // The SVG namespace is a name, never fetched.
    const text = read(f).replaceAll('http://www.w3.org/2000/svg', '');
    assert.doesNotMatch(text, /(https?:)?\/\/[a-z0-9.-]+\.[a-z]{2,}\//i, f);
    assert.doesNotMatch(text, /@import|fetch\(|XMLHttpRequest/, f);
  }
});

test('the display font is the package\'s latin variable face, with its licence', (t) => {
  const ours = fs.readFileSync(path.join(WEB, 'fonts', 'SpaceGrotesk-Variable-latin.woff2'));
  assert.equal(ours.subarray(0, 4).toString('latin1'), 'wOF2');
  assert.match(read(path.join('fonts', 'LICENSE')), /SIL Open Font License, Version 1\.1/);
  const pkg = path.join(WEB, '..', 'node_modules', '@fontsource-variable', 'space-grotesk', 'files',
    'space-grotesk-latin-wght-normal.woff2');
  if (!fs.existsSync(pkg)) {
    t.skip('npm packages not installed; cannot compare with the package copy');
    return;
  }
  assert.ok(ours.equals(fs.readFileSync(pkg)), 'web/fonts copy matches the installed package');
});
