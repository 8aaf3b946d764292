// WebKitGTK: a script message handler whose reply is the answer.
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvanti;
const reachable = Boolean(channel);
const postMessage = channel && channel.postMessage.bind(channel);
const transmit = (text) => postMessage(key + text);
