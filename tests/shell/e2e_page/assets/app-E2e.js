// The shell's test page: shows whether the bridge is there and which window it is.
const status = document.getElementById("status");
const bridge = window.__PARLOWICK__;
status.textContent = bridge ? `Parlowick shell: window ${bridge.label}` : "no shell";
window.pageReady = true;
