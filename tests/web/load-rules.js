'use strict';
// Runs the page's plain scripts the way the page does (globals in one realm),
// without a browser: catalog first, then the presentation rules.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.join(__dirname, '..', '..', 'web');

function loadRules({ withCatalog = true } = {}) {
  const context = vm.createContext({});
  const files = withCatalog ? ['catalog.js', 'format.js'] : ['format.js'];
  for (const file of files) {
    const code = fs.readFileSync(path.join(WEB, file), 'utf8');
    vm.runInContext(code, context, { filename: file });
  }
  return context;
}

module.exports = { loadRules, WEB };
