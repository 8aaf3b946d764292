// WebView2: a posted message and a message back. Each call is numbered: the
// message is N, a colon, the key and the text; the answer is N, then ":1:"
// and the answer's JSON text, or ":0:" and the text the call is refused
// with. Numbers start from the clock, so that answers on their way to a
// page that has since been reloaded match nothing.
const webview = window.chrome && window.chrome.webview;
const reachable = Boolean(webview && typeof webview.postMessage === 'function');
const postMessage = reachable && webview.postMessage.bind(webview);
const waiting = new Map();
let lastCall = Date.now() * 1024;
if (reachable) {
  webview.addEventListener('message', (event) => {
    const data = event.data;
    const colon = typeof data === 'string' ? data.indexOf(':') : -1;
    if (colon <= 0 || data[colon + 2] !== ':') return;
    const number = Number(data.slice(0, colon));
    const call = waiting.get(number);
    if (call === undefined) return;
    waiting.delete(number);
    const text = data.slice(colon + 3);
    if (data[colon + 1] === '1') {
      call.resolve(text);
    } else {
      call.reject(new Error(text));
    }
  });
}
const transmit = (text) => new Promise((resolve, reject) => {
  lastCall += 1;
  waiting.set(lastCall, { resolve, reject });
  postMessage(lastCall + ':' + key + text);
});
