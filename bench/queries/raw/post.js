// How the raw pages reach RawWebKit.c: post(text) -> Promise(reply). Straight to the message
// handler in the page's own world, or, on a page opened with "?relay" (RawWebKit --world NAME),
// through the relay script of the isolated world, as the program's page bridge relays: the text
// goes out as a "raw-to-bridge" event, and the replies come back as "raw-to-page" events in the
// order the messages went, so each resolves the oldest waiting promise.
const post = (function () {
  'use strict';
  if (location.search !== '?relay') {
    const handler = window.webkit.messageHandlers.quorel;
    return handler.postMessage.bind(handler);
  }
  const waiting = [];
  window.addEventListener('raw-to-page', (event) => waiting.shift()(event.detail));
  return (text) => new Promise((resolve) => {
    waiting.push(resolve);
    window.dispatchEvent(new CustomEvent('raw-to-bridge', {detail: text}));
  });
})();
