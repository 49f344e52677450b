'use strict';
// Writes the product screenshots under docs/ (connect panel, rich dashboard)
// at the popover's size. Run with `npm run docs:screenshots`.
const path = require('node:path');
const { startServer, launchBrowser, createSession, skipReason } = require('./harness.js');
const { noTokenSnapshot, richSnapshot } = require('./fixtures.js');

const DOCS = path.join(__dirname, '..', '..', 'docs');

async function main() {
  if (skipReason) {
    console.log(skipReason);
    return;
  }
  const { server, origin } = await startServer();
  const browser = await launchBrowser();
  try {
    const session = await createSession(browser, origin);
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
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
