// Locate: where the first element the selector matches is drawn, as JSON
// text [left, top, width, height] in CSS pixels of the view (its border
// box), all 0 when it is not rendered (display: none, in a hidden subtree,
// visibility: hidden). The body of a function the hook calls in the page
// with one argument, `selector`: it arrives as data, never as script text.
// Runs after select.js, which finds `element` (or answers "invalid" for a
// selector the page cannot parse, "absent" when none matches).
const box = element.getBoundingClientRect();
const rendered =
  typeof element.checkVisibility === "function"
    ? element.checkVisibility({ visibilityProperty: true })
    : box.width > 0 || box.height > 0;
return JSON.stringify(rendered ? [box.left, box.top, box.width, box.height] : [0, 0, 0, 0]);
