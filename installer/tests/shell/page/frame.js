// A frame inside the test page posts straight to the native side, as the
// page-side object would, and tells the page what came back.
'use strict';

const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvanti;
const name = window.name || location.hash.slice(1);
const message = JSON.stringify({ op: 'command', name: 'test_report', args: { line: `"${name} ran it"` } });
const tell = (outcome) => parent.postMessage({ frame: name, outcome }, '*');
if (!handler) {
  tell({ unreachable: true });
} else {
  handler.postMessage(message).then((value) => tell({ resolved: value }), (error) => tell({ rejected: error.message }));
}
