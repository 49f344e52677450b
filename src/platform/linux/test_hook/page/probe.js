// DumpPage: everything the page's script can see that could hold a secret,
// as JSON text. The body of a function the hook calls in the page
// (webkit_web_view_call_async_javascript_function); no arguments.
const field = document.getElementById("token");
// Reading the storage objects themselves can throw on our own scheme's origin.
const storage = (get) => {
  const o = {};
  try {
    const s = get();
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      o[k] = s.getItem(k);
    }
  } catch (e) {}
  return o;
};
const state = {};
for (const key of Object.getOwnPropertyNames(window)) {
  let value;
  try {
    value = window[key];
  } catch (e) {
    continue;
  }
  if (value === null || ["string", "number", "boolean"].includes(typeof value)) state[key] = value;
}
return JSON.stringify({
  html: document.documentElement.outerHTML,
  token_field: field ? String(field.value) : null,
  keys: Object.keys(window),
  own_names: Object.getOwnPropertyNames(window),
  primitive_globals: state,
  local_storage: storage(() => window.localStorage),
  session_storage: storage(() => window.sessionStorage),
  cookie: (() => {
    try {
      return document.cookie;
    } catch (e) {
      return "";
    }
  })(),
  inputs: Array.from(document.querySelectorAll("input, textarea")).map((e) => ({
    id: e.id,
    type: e.type,
    value: e.value,
  })),
});
