'use strict';
// Runs the page's plain scripts the way the page does (globals in one realm),
// without a browser: catalog first, then the presentation rules; or any of
// the page's scripts over fakes of the browser globals they use.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.join(__dirname, '..', '..', 'web');

// The files run in order in one fresh realm whose globals start as `globals`.
function loadScripts(files, globals = {}) {
  const context = vm.createContext(globals);
  for (const file of files) {
    const code = fs.readFileSync(path.join(WEB, file), 'utf8');
    vm.runInContext(code, context, { filename: file });
  }
  return context;
}

function loadRules({ withCatalog = true } = {}) {
  return loadScripts(withCatalog ? ['catalog.js', 'format.js'] : ['format.js']);
}

module.exports = { loadRules, loadScripts, WEB };
