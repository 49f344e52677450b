// LUDRIX_TRAY_TEST_CSP: a document-start script that counts the page's
// content security policy violations into a global the page dump reads
// (WebKit does not copy them to the console), and, as the proof that the
// count works, plants one inline script the policy must refuse.
window.ludrixTestPolicyViolations = "";
window.ludrixTestInlineRan = false;
document.addEventListener("securitypolicyviolation", (e) => {
  window.ludrixTestPolicyViolations += e.effectiveDirective + " " + (e.blockedURI || "") + ";";
});
document.addEventListener("DOMContentLoaded", () => {
  const s = document.createElement("script");
  s.textContent = "window.ludrixTestInlineRan = true;";
  document.head.appendChild(s);
});
