// The page bridge's own half (see PageBridge.h). Runs first in every document
// of every frame, in the bridge's script world: the page's scripts share the
// document with it but none of its script objects, and cannot see the
// bridge's message handler, its token or the runtime's key, which the runtime
// writes into this text and checks on every request and message.
//
// "created" tells the engine about the document (its frame as the path of
// child indexes from the top window) and answers its native functions;
// "gone" says the document is being left. Everything else comes from the
// page script (PageScript.js) in the page's world, which this script relays:
// synchronous requests ("call", "console") and script messages, each sealed
// with the token and the key. The two scripts find each other before any of
// the page's own scripts run: whichever runs second starts the handshake on a
// public event, this script answers with the names of two private event
// types, and the page script claims them at once, which ends the handshake;
// from then on nothing answers on the public events, and nothing the page
// dispatches reaches either script.
(function () {
  'use strict';
  if (window.__quorelBridge !== undefined) return;
  Object.defineProperty(window, '__quorelBridge', {value: true});
  var key = '@QUOREL_BRIDGE_KEY@';
  var base = 'quorel-bridge://page/';
  var stringify = JSON.stringify;
  var token = Math.random().toString(36).slice(2) + '.' + Date.now().toString(36);

  function randomName() {
    var words = new Uint32Array(4);
    crypto.getRandomValues(words);
    return 'quorel-bridge-' + Array.prototype.map.call(words, function (w) {
      return w.toString(36);
    }).join('-');
  }
  var toBridge = randomName(), toPage = randomName();

  // A JSON object text with the token and the key added last, so that they are
  // the ones the runtime reads whatever the text held.
  function seal(json) {
    return json.slice(0, -1) + (json === '{}' ? '' : ',') + '"token":' + stringify(token) +
        ',"key":' + stringify(key) + '}';
  }
  function isObjectText(json) {
    return typeof json === 'string' && json.length >= 2 && json.charCodeAt(0) === 123 &&
        json.charCodeAt(json.length - 1) === 125;
  }

  function post(op, json) {
    try {
      var request = new XMLHttpRequest();
      request.open('POST', base + op, false);
      request.send(seal(json));
      return request.status === 200 ? request.responseText : null;
    } catch (e) {
      return null;
    }
  }

  function framePath() {
    var path = [], w = window;
    try {
      while (w !== w.parent) {
        var p = w.parent, i = 0;
        while (i < p.frames.length && p.frames[i] !== w) i++;
        path.unshift(i);
        w = p;
      }
    } catch (e) {}
    return path.join('/');
  }

  var postMessage = null;
  try {
    var handler = window.webkit.messageHandlers.quorelBridge;
    postMessage = handler.postMessage.bind(handler);
  } catch (e) {}

  function tell(text) {
    window.dispatchEvent(new CustomEvent(toPage, {detail: text}));
  }
  // A message's reply: an events frame ("E...") goes to the page as it is,
  // a JSON reply after "a".
  function answer(text) {
    tell(typeof text === 'string' && text.charAt(0) === 'E' ? text : 'a' + text);
  }
  function fail(e) {
    tell('e' + String(e));
  }
  // A frame from the page script is sealed in front: "F", the key, the
  // token, a blank, then the page script's text ("f...").
  var framePrefix = 'F' + key + token + ' ';

  // From the page script: "s" + op + " " + JSON (a synchronous request,
  // answered at once with "r" + its reply, "r" alone when it failed), "a" +
  // JSON or a frame "f..." (a script message, answered later with its reply
  // or "e" + the error), or "c" (the claim that ends the handshake).
  var claimed = false;
  window.addEventListener(toBridge, function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string' || detail.length === 0) return;
    var kind = detail.charAt(0);
    if (kind === 'c') {
      claimed = true;
      window.removeEventListener('quorel-bridge-hello', hello);
    } else if (kind === 's') {
      var space = detail.indexOf(' ');
      var op = detail.slice(1, space);
      var json = detail.slice(space + 1);
      var reply = (op === 'call' || op === 'console') && isObjectText(json) ? post(op, json) : null;
      tell('r' + (reply === null ? '' : reply));
    } else if (kind === 'f' && postMessage) {
      postMessage(framePrefix + detail).then(answer, fail);
    } else if (kind === 'a' && postMessage && isObjectText(detail.slice(1))) {
      postMessage(seal(detail.slice(1))).then(answer, fail);
    }
  });

  var name = '';
  try { name = window === window.top ? '' : String(window.name); } catch (e) {}
  var created = post('created', stringify({path: framePath(), name: name, url: location.href}));
  var ready = stringify({toBridge: toBridge, toPage: toPage, created: created,
                         messages: postMessage !== null});
  function hello() {
    if (!claimed) window.dispatchEvent(new CustomEvent('quorel-bridge-ready', {detail: ready}));
  }
  window.addEventListener('quorel-bridge-hello', hello);
  window.addEventListener('pagehide', function () { post('gone', '{}'); });
  hello();
})();
