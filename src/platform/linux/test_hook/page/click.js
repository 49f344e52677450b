// Click: clicks the first element the selector matches, as a user's click
// would reach the page's handlers. The body of a function the hook calls in
// the page with one argument, `selector`: it arrives as data, never as
// script text. Runs after select.js, which finds `element` (or answers
// "invalid" or "absent"); answers "clicked".
if (typeof element.click === "function") element.click();
else element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, view: window }));
return "clicked";
