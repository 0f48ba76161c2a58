// Pages of the foreign origin: what they find goes to the page and, as a
// simple cross-origin POST whose answer is not read, to the demo's log.
function say(text) {
  document.getElementById("state").textContent = text;
  fetch("{{HOME}}/demo/events", {
    method: "POST",
    mode: "no-cors",
    body: JSON.stringify({ kind: "foreign", text: document.title + ": " + text })
  }).catch(function () {});
}
