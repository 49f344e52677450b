// The start of Click's and Locate's bodies (the hook puts it in front of
// each): `element` is the first element the selector matches. Answers
// "invalid" for a selector the page cannot parse, "absent" when none matches.
let element;
try {
  element = document.querySelector(selector);
} catch (e) {
  return "invalid";
}
if (!element) return "absent";
