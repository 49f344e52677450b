'use strict';
// Writes the product screenshots under docs/ (connect panel, rich dashboard)
// at the popover's size. Run with `npm run docs:screenshots`.
const path = require('node:path');
const { runWithPage } = require('./harness.js');
const { noTokenSnapshot, richSnapshot } = require('./fixtures.js');

const DOCS = path.join(__dirname, '..', '..', 'docs');

runWithPage(async (session) => {
  const shots = [
    ['connect.png', { load_snapshot: [{ resolve: noTokenSnapshot() }] }],
    ['dashboard.png', { load_snapshot: [{ resolve: richSnapshot() }] }],
  ];
  for (const [file, replies] of shots) {
    const { page } = await session.open(replies);
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(DOCS, file) });
    const trouble = await session.trouble();
    if (trouble.length) throw new Error(`${file}: ${trouble.join('; ')}`);
    console.log(`wrote docs/${file}`);
  }
});
