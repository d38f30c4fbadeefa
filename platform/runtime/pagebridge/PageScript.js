// The page bridge's page script (see PageBridge.h). Runs first in every
// document of every frame, in the page's own script world, before the page's
// scripts. It reaches the runtime only through the bridge's own script
// (BridgeScript.js), which runs in a script world of its own and relays what
// this script sends on private events (see there for the handshake); the
// page's scripts can reach neither the runtime's requests nor its messages
// except through the functions defined here.
//
// The bridge script's "created" answered the native functions the render
// side put on the document's global object, each with its call contract when
// it keeps one; this script defines each as a page function. A call that a contract covers is answered here with the value
// the contract promises and sent as an asynchronous script message; any
// other call goes through the synchronous "call" request and answers what
// the runtime answered. Function arguments become handles; the engine calls
// them back through the replies of the script messages, and while the
// runtime holds any of them the script keeps one message ("poll") out.
// A cancel function's contract names the function whose calls it ends: the
// script knows which handles each such call passed and answers a cancel
// itself while the call is still going here (see `canceller`).
// Console output and uncaught errors go to "console". The common messages
// and the replies that carry events are compact frames (see `quick` and
// `eventsOf`), whose strings are counted runs of their own units; a string
// with U+0000 or an unpaired surrogate goes in them as JSON, as does every
// other message, whose escapes carry any string whole.
(function () {
  'use strict';
  if (window.__quorelBridgePage !== undefined) return;
  Object.defineProperty(window, '__quorelBridgePage', {value: true});
  var stringify = JSON.stringify, parse = JSON.parse, apply = Reflect.apply, keysOf = Object.keys;
  var isWellFormed = String.prototype.isWellFormed;
  var dispatch = EventTarget.prototype.dispatchEvent, listen = EventTarget.prototype.addEventListener,
      unlisten = EventTarget.prototype.removeEventListener, Event = CustomEvent;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  // Argument lists and an event's options, the script's own and reused, so
  // that a message makes no garbage of its own beyond its event.
  var noArguments = [], oneArgument = [null], eventOptions = {detail: null};

  // The private event types of the bridge script, once the handshake is done.
  var toBridge = null, toPage = null, syncReply = null;
  function relay(text) {
    if (toBridge === null) return;
    eventOptions.detail = text;
    oneArgument[0] = new Event(toBridge, eventOptions);
    eventOptions.detail = null;
    apply(dispatch, window, oneArgument);
    oneArgument[0] = null;
  }
  function post(op, payload) {
    syncReply = null;
    relay('s' + op + ' ' + stringify(payload));
    var reply = syncReply;
    syncReply = null;
    if (typeof reply !== 'string' || reply === '') return null;
    try { return parse(reply); } catch (e) { return null; }
  }

  function text(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error || typeof value === 'function' || typeof value === 'symbol') {
      return String(value);
    }
    try {
      var s = stringify(value);
      if (s !== undefined) return s;
    } catch (e) {}
    return String(value);
  }

  function report(level, message, source, line) {
    post('console', {level: level, message: message, source: source || location.href,
                     line: line || 0});
  }

  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      var parts = [];
      for (var i = 0; i < arguments.length; i++) parts.push(text(arguments[i]));
      var caller = ((new Error()).stack || '').split('\n')[1] || '';
      var at = caller.lastIndexOf('@');
      var m = /^(.*):(\d+):(\d+)$/.exec(at >= 0 ? caller.slice(at + 1) : caller);
      report(level, parts.join(' '), m ? m[1] : '', m ? +m[2] : 0);
      if (typeof original === 'function') original.apply(console, arguments);
    };
  });
  window.addEventListener('error', function (e) {
    if (e instanceof ErrorEvent) report('error', 'Uncaught ' + e.message, e.filename, e.lineno);
  });
  window.addEventListener('unhandledrejection', function (e) {
    report('error', 'Uncaught (in promise) ' + text(e.reason), '', 0);
  });

  // callbacks[handle] is a page function the runtime was given; held[handle]
  // is true from then until the runtime lets go of it (a cancel drops the
  // function here at once, but its handle stays held). Once no handle is
  // held, the next call's handles start from 1 again: the frames of a call
  // repeated then repeat too, which the engine carries at less cost than
  // text it has not seen, and the tables stay small.
  var callbacks = Object.create(null), nextHandle = 1;
  var held = Object.create(null), heldCount = 0;
  function hold(value) {
    var handle = nextHandle++;
    callbacks[handle] = value;
    held[handle] = true;
    heldCount++;
    return handle;
  }
  // A handle the runtime was never given (the call did not go) or has let go of.
  function unhold(handle) {
    if (held[handle] !== true) return;
    delete held[handle];
    heldCount--;
  }
  // The functions of a call that did not go: the handles from firstHandle on.
  function drop(firstHandle) {
    for (var h = firstHandle; h < nextHandle; h++) {
      delete callbacks[h];
      unhold(h);
    }
  }
  // The first handle of a call about to be made.
  function firstFree() {
    if (heldCount === 0) nextHandle = 1;
    return nextHandle;
  }
  // Calls a cancel function may end, while they are going in the page:
  // going[function][id] is the call's record (the function's name, the call's
  // id and the range of handles it passed), callOf[handle] the record of the
  // call that passed that function; cancellable names the functions.
  var going = Object.create(null), callOf = Object.create(null), cancellable = Object.create(null);
  function encode(value, depth) {
    if (depth > 32) return null;
    if (typeof value === 'function') return {__quorelFunction: hold(value)};
    if (typeof value === 'number') return isFinite(value) ? value : null;
    if (typeof value === 'bigint' || typeof value === 'symbol') return String(value);
    if (value === undefined || value === null || typeof value !== 'object') {
      return value === undefined ? null : value;
    }
    if (Array.isArray(value)) {
      return value.map(function (v) { return encode(v, depth + 1); });
    }
    var out = {};
    Object.keys(value).forEach(function (key) {
      if (value[key] !== undefined) out[key] = encode(value[key], depth + 1);
    });
    return out;
  }

  // Script messages: `sent` counts them (a synchronous call names how many
  // came before it), `out` those whose reply has not come yet.
  var postMessage = false, sent = 0, out = 0, maxMessageUnits = 0;

  // Sends a message's JSON text; its reply comes back on the private event.
  function send(json) {
    sent++;
    out++;
    relay('a' + json);
  }
  function failed(error) {
    out--;
    report('error', 'Uncaught ' + error, '', 0);
  }

  // Sends a frame (see `quick`); its reply comes back like a message's.
  function sendFrame(frame) {
    sent++;
    out++;
    relay(frame);
  }

  function keepOneOut() {
    if (out === 0 && postMessage) sendFrame('fp');
  }

  // A call's functions have the handles from firstHandle up to nextHandle.
  function track(name, id, firstHandle) {
    if (cancellable[name] !== true || firstHandle === nextHandle) return;
    var record = {name: name, id: id, first: firstHandle, end: nextHandle};
    for (var h = firstHandle; h < nextHandle; h++) callOf[h] = record;
    var calls = going[name];
    if (calls === undefined) calls = going[name] = Object.create(null);
    calls[id] = record;
  }
  function end(record) {
    var calls = going[record.name];
    if (calls !== undefined && calls[record.id] === record) delete calls[record.id];
  }
  function release(handle) {
    var record = callOf[handle];
    delete callOf[handle];
    delete callbacks[handle];
    unhold(handle);
    if (record) end(record);
  }
  // Events are calls of page functions and releases of them, in the order
  // the runtime made them; a list of events holds three entries for each:
  // kCall, the handle, the arguments, or kRelease, the handle, null.
  var kRelease = 0, kCall = 1;

  // The runtime lets go of a call's functions right after the function call
  // that ended the call; so the call ends here just before that one runs, as
  // it did in the runtime, and a cancel from inside it answers false.
  function endsWith(events, i) {
    var record = callOf[events[i + 1]];
    if (!record) return;
    for (var j = i + 3; j < events.length && events[j] === kRelease; j += 3) {
      if (callOf[events[j + 1]] === record) return end(record);
    }
  }

  function answered(replyText) {
    out--;
    var reply;
    try { reply = parse(replyText); } catch (e) { return; }
    if (typeof reply.exception === 'string') report('error', 'Uncaught Error: ' + reply.exception, '', 0);
    var listed = reply.events || [], events = [];
    for (var i = 0; i < listed.length; i++) {
      var event = listed[i];
      if (typeof event.released === 'number') {
        events.push(kRelease, event.released, null);
      } else {
        events.push(kCall, event.handle, event.args || noArguments);
      }
    }
    run(events, reply.more);
  }

  // An events frame: "E", "1" or "0" (more), then each event: "r" handle ";"
  // (a release) or "c" handle ";" count ";" and that many values: "s" units
  // ":" a string's units, "j" units ":" a JSON text, "i" or "d" a number ";",
  // "b0", "b1", "z" (null). Null when the frame is malformed. The reader's
  // place is `frameText` and `at`, which only eventsOf sets.
  var frameText = '', at = 0;
  function frameNumber() {
    var semi = frameText.indexOf(';', at);
    if (semi < 0) throw 0;
    var n = +frameText.slice(at, semi);
    at = semi + 1;
    return n;
  }
  // A count or a handle: digits, then ";".
  function frameCount() {
    var n = 0, start = at, c;
    while ((c = frameText.charCodeAt(at)) >= 48 && c <= 57) {
      n = n * 10 + (c - 48);
      at++;
    }
    if (at === start || c !== 59) throw 0;
    at++;
    return n;
  }
  function frameCounted() {
    var colon = frameText.indexOf(':', at);
    if (colon < 0) throw 0;
    var units = +frameText.slice(at, colon), start = colon + 1;
    if (!(units >= 0) || start + units > frameText.length) throw 0;
    at = start + units;
    return frameText.slice(start, at);
  }
  function frameValue() {
    switch (frameText.charAt(at++)) {
      case 's': return frameCounted();
      case 'j': return parse(frameCounted());
      case 'i': case 'd': return frameNumber();
      case 'b': return frameText.charAt(at++) === '1';
      case 'z': return null;
    }
    throw 0;
  }
  function eventsOf(frame) {
    var events = [];
    frameText = frame;
    at = 2;
    try {
      while (at < frame.length) {
        var kind = frame.charAt(at++);
        if (kind === 'r') {
          events.push(kRelease, frameCount(), null);
        } else if (kind === 'c') {
          var handle = frameCount(), args = [];
          for (var count = frameCount(); count > 0; count--) args.push(frameValue());
          events.push(kCall, handle, args);
        } else {
          events = null;
          break;
        }
      }
    } catch (e) {
      events = null;
    }
    frameText = '';
    return events;
  }
  function answeredFrame(frame) {
    out--;
    var events = eventsOf(frame);
    if (events !== null) run(events, frame.charAt(1) === '1');
  }

  function run(events, more) {
    for (var i = 0; i < events.length; i += 3) {
      if (events[i] === kRelease) {
        release(events[i + 1]);
        continue;
      }
      var f = callbacks[events[i + 1]];
      if (typeof f !== 'function') continue;
      endsWith(events, i);
      try {
        apply(f, window, events[i + 2]);
      } catch (e) {
        report('error', 'Uncaught ' + text(e), '', 0);
      }
    }
    if (more) keepOneOut();
  }

  // A call the runtime refused unread (larger than it takes) still gets its
  // one answer: through the failure callback of its query object when it has
  // one (the message router's onFailure, with the router's code -1), else as
  // an exception.
  function refuse(call, firstHandle, text) {
    drop(firstHandle);
    var query = call.length === 1 ? call[0] : null;
    var onFailure = query !== null && typeof query === 'object' ? query.onFailure : null;
    if (typeof onFailure !== 'function') throw new Error(text);
    setTimeout(function () { onFailure.call(window, -1, text); }, 0);
    return undefined;
  }

  var own = Object.prototype.hasOwnProperty;
  function isPlainObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function isHandle(v) { return isPlainObject(v) && own.call(v, '__quorelFunction'); }
  // Whether the encoded arguments are a call the contract covers, as the
  // runtime will see them.
  function covered(contract, args) {
    if (args.length !== 1 || !isPlainObject(args[0]) || isHandle(args[0])) return false;
    var object = args[0];
    return contract.members.every(function (member) {
      var value = own.call(object, member[0]) ? object[member[0]] : null;
      if (value === null) return !member[2];
      switch (member[1]) {
        case 'function': return isHandle(value);
        case 'boolean': case 'string': case 'number': return typeof value === member[1];
        default: return false;
      }
    });
  }
  function advance(contract, value) { contract.next = value === 2147483647 ? 1 : value + 1; }

  // The synchronous way: what the runtime answered.
  function callNow(name, contract, call, args, firstHandle) {
    var reply = post('call', {fn: name, args: args, after: sent});
    if (!reply) throw new Error('The runtime did not answer the call of ' + name);
    if (typeof reply.refused === 'string') return refuse(call, firstHandle, reply.refused);
    if (typeof reply.exception === 'string') throw new Error(reply.exception);
    if (contract && typeof reply.value === 'number') {
      advance(contract, reply.value);
      track(name, reply.value, firstHandle);
    }
    if (reply.poll) keepOneOut();
    return reply.value;
  }

  // A string as a frame's field: "s" units ":" the units, or, when the
  // engine's own conversion of the text would not keep it (U+0000, a
  // surrogate without its other half), "j" units ":" its JSON text.
  function field(s) {
    if (isWellFormed !== undefined && s.indexOf('\0') < 0 && apply(isWellFormed, s, noArguments)) {
      return 's' + s.length + ':' + s;
    }
    var json = stringify(s);
    return 'j' + json.length + ':' + json;
  }

  // The frame of a call that the contract covers, the common case made
  // without JSON: "fc" expect ";" the function's index in the created
  // answer's list ";", then each member the object has, in its order, as the
  // index of its name in the contract and its value:
  // "f" handle ";", "b0", "b1", "n" number ";", "z" (null) or a string's
  // field. Null, with no handle kept, for a call the quick frame does not
  // carry as JSON would (members beyond the contract, other types); it then
  // goes the general way.
  function quick(name, contract, object) {
    if (isWellFormed === undefined) return null;
    if (object === null || typeof object !== 'object' || Array.isArray(object)) return null;
    var keys = keysOf(object), firstHandle = nextHandle, present = 0;
    var frame = 'fc' + contract.next + ';' + contract.fnIndex;
    for (var i = 0; i < keys.length; i++) {
      var key = keys[i], value = object[key], kind = contract.kinds[key];
      if (value === undefined) continue;
      if (kind === undefined) return undo(firstHandle);
      var piece;
      if (value === null || (typeof value === 'number' && !isFinite(value))) {
        piece = 'z';
      } else if (typeof value !== kind) {
        return undo(firstHandle);
      } else if (kind === 'function') {
        piece = 'f' + hold(value) + ';';
      } else if (kind === 'boolean') {
        piece = value ? 'b1' : 'b0';
      } else if (kind === 'number') {
        piece = 'n' + value + ';';
      } else if (kind === 'string') {
        piece = field(value);
      } else {
        return undo(firstHandle);
      }
      if (piece !== 'z' && contract.required[key] === true) present++;
      frame += contract.keyFields[key] + piece;
    }
    if (present !== contract.requiredCount) return undo(firstHandle);
    return frame;
  }
  function undo(firstHandle) {
    drop(firstHandle);
    nextHandle = firstHandle;
    return null;
  }
  // What `quick` needs of a contract, made once.
  function prepare(index, contract) {
    contract.kinds = Object.create(null);
    contract.keyFields = Object.create(null);
    contract.required = Object.create(null);
    contract.requiredCount = 0;
    contract.fnIndex = index + ';';
    (contract.members || []).forEach(function (member, place) {
      contract.kinds[member[0]] = member[1];
      contract.keyFields[member[0]] = '' + place;
      if (member[2]) {
        contract.required[member[0]] = true;
        contract.requiredCount++;
      }
    });
    return contract;
  }

  function native(name, contract, index) {
    if (contract && typeof contract.cancels === 'string') return canceller(name, contract.cancels);
    if (contract) prepare(index, contract);
    // The call's arguments are read, never passed on, so that the engine
    // need not make an arguments object for the common call.
    return function () {
      var count = arguments.length;
      if (contract && postMessage && count === 1) {
        var firstQuick = firstFree(), frame = quick(name, contract, arguments[0]);
        if (frame !== null && frame.length <= maxMessageUnits) {
          var quickValue = contract.next;
          advance(contract, quickValue);
          sendFrame(frame);
          track(name, quickValue, firstQuick);
          return quickValue;
        }
        if (frame !== null) undo(firstQuick);
      }
      var call = [], args = [], firstHandle = firstFree();
      for (var i = 0; i < count; i++) {
        call.push(arguments[i]);
        args.push(encode(arguments[i], 0));
      }
      if (contract && postMessage && covered(contract, args)) {
        var message = stringify({op: 'call', fn: name, args: args, expect: contract.next});
        if (message.length <= maxMessageUnits) {
          var value = contract.next;
          advance(contract, value);
          send(message);
          track(name, value, firstHandle);
          return value;
        }
      }
      return callNow(name, contract, call, args, firstHandle);
    };
  }

  // A cancel of a call still going here wins, whatever the runtime has taken
  // meanwhile: the call's functions are dropped at once, so nothing on its
  // way to the page runs them, and the runtime ends the call after it (its
  // answer, false when the call had ended there already, changes nothing).
  // Any other cancel is the runtime's to answer.
  function canceller(name, target) {
    return function (id) {
      var calls = going[target];
      var record = arguments.length === 1 && typeof id === 'number' && calls !== undefined ?
          calls[id] : undefined;
      if (record === undefined) {
        var args = [], firstHandle = firstFree();
        for (var i = 0; i < arguments.length; i++) args.push(encode(arguments[i], 0));
        return callNow(name, null, arguments, args, firstHandle);
      }
      end(record);
      for (var h = record.first; h < record.end; h++) {
        delete callbacks[h];
        delete callOf[h];
      }
      if (postMessage) {
        send(stringify({op: 'call', fn: name, args: [id], cancel: true}));
      } else {
        callNow(name, null, arguments, [id], nextHandle);
      }
      return true;
    };
  }

  // What the bridge script tells this one: "r" + a synchronous reply, "a" +
  // a message's reply, an events frame ("E...") as a message's reply, "e" +
  // a message's error.
  function fromBridge(event) {
    var detail = apply(detailOf, event, noArguments);
    if (typeof detail !== 'string' || detail.length === 0) return;
    var kind = detail.charAt(0);
    if (kind === 'r') {
      syncReply = detail.slice(1);
    } else if (kind === 'E') {
      answeredFrame(detail);
    } else if (kind === 'a') {
      answered(detail.slice(1));
    } else if (kind === 'e') {
      failed(detail.slice(1));
    }
  }

  function start(ready) {
    toBridge = ready.toBridge;
    toPage = ready.toPage;
    postMessage = ready.messages === true;
    apply(listen, window, [toPage, fromBridge]);
    relay('c');
    var created = null;
    try { created = typeof ready.created === 'string' ? parse(ready.created) : null; } catch (e) {}
    if (created && typeof created.error === 'string') report('error', created.error, location.href, 0);
    if (created && typeof created.maxMessageUnits === 'number') maxMessageUnits = created.maxMessageUnits;
    ((created && created.functions) || []).forEach(function (fn, index) {
      if (fn.contract && typeof fn.contract.cancels === 'string') cancellable[fn.contract.cancels] = true;
      window[fn.name] = native(fn.name, fn.contract || null, index);
    });
  }

  // The handshake: the first "ready" is the bridge script's, since no script
  // of the page has run yet; it is the only one heard.
  function onReady(event) {
    var ready = null;
    try { ready = parse(apply(detailOf, event, [])); } catch (e) {}
    if (!ready || typeof ready.toBridge !== 'string' || typeof ready.toPage !== 'string') return;
    apply(unlisten, window, ['quorel-bridge-ready', onReady]);
    start(ready);
  }
  apply(listen, window, ['quorel-bridge-ready', onReady]);
  apply(dispatch, window, [new Event('quorel-bridge-hello')]);
})();
