/*
 * Thornvale host bridge.
 *
 * Inside the desktop host the page talks to Steam through window.cefQuery,
 * a text protocol with one request per call and success/failure callbacks.
 * In a plain browser there is no cefQuery, so the same requests are answered
 * from localStorage instead; the game above this file never knows which.
 *
 * Every callback here is node-style: cb(error, result), where error is null
 * or {code: Number, message: String}. Callbacks always run asynchronously
 * and at most once, whatever the host does.
 */
(function (global) {
  "use strict";

  var LOCAL_PREFIX = "thornvale.";
  var LOCAL_ACHIEVED = LOCAL_PREFIX + "achieved";
  var RETRY_MS = 100;
  var KEY_PATTERN = /^[A-Za-z0-9_.\-]{1,64}$/;
  var NAME_PATTERN = /^[A-Za-z0-9_]{1,128}$/;

  var achievementOrder = [];

  function log(text) {
    if (global.console && global.console.log) global.console.log(text);
  }

  function logError(text) {
    if (global.console && global.console.error) global.console.error(text);
    else log(text);
  }

  function later(fn) {
    global.setTimeout(fn, 0);
  }

  function safeCall(cb, a, b) {
    if (typeof cb !== "function") return;
    try {
      cb(a, b);
    } catch (e) {
      logError("thornvale: callback failed: " + (e && e.message ? e.message : e));
    }
  }

  function hasHost() {
    return typeof global.cefQuery === "function";
  }

  function toText(value) {
    if (typeof value === "string") return value;
    if (value === undefined || value === null) return "";
    return String(value);
  }

  /* Sends one request to the host; the host may answer late, twice, or with
     odd values, so the reply is normalised and only the first one counts. */
  function hostQuery(request, onSuccess, onFailure) {
    var settled = false;
    function ok(response) {
      if (settled) return;
      settled = true;
      var text = toText(response);
      later(function () { onSuccess(text); });
    }
    function fail(code, message) {
      if (settled) return;
      settled = true;
      var n = typeof code === "number" && isFinite(code) ? code : parseInt(code, 10);
      if (isNaN(n)) n = -1;
      var text = toText(message);
      later(function () { onFailure(n, text); });
    }
    try {
      global.cefQuery({
        request: request,
        persistent: false,
        onSuccess: ok,
        onFailure: fail
      });
    } catch (e) {
      fail(-1, "cefQuery threw: " + (e && e.message ? e.message : e));
    }
  }

  function localStore() {
    try {
      var s = global.localStorage;
      if (s && typeof s.getItem === "function") return s;
    } catch (e) {
      /* Access itself throws when storage is disabled for the page. */
    }
    return null;
  }

  function readLocalAchieved(store) {
    var raw = store.getItem(LOCAL_ACHIEVED);
    if (!raw) return [];
    try {
      var list = JSON.parse(raw);
      if (Object.prototype.toString.call(list) !== "[object Array]") return [];
      var out = [];
      for (var i = 0; i < list.length; i++) {
        if (typeof list[i] === "string" && NAME_PATTERN.test(list[i])) out.push(list[i]);
      }
      return out;
    } catch (e) {
      return [];
    }
  }

  function indexOf(list, value) {
    for (var i = 0; i < list.length; i++) if (list[i] === value) return i;
    return -1;
  }

  /* Answers the same text requests as the host, from localStorage, with the
     same reply texts and failure codes. */
  function localQuery(request, onSuccess, onFailure) {
    later(function () {
      var store = localStore();
      if (!store) {
        onFailure(0, "Local storage not available");
        return;
      }
      try {
        var rest, blank;
        if (request.indexOf("StorageGet ") === 0) {
          var got = store.getItem(LOCAL_PREFIX + "store" + request.substring(11));
          if (got === null || got === "") onFailure(1, "Empty file or not found");
          else onSuccess(got);
        } else if (request.indexOf("StorageSet ") === 0) {
          rest = request.substring(11);
          blank = rest.indexOf(" ");
          var key = blank < 0 ? rest : rest.substring(0, blank);
          var value = blank < 0 ? "" : rest.substring(blank + 1);
          store.setItem(LOCAL_PREFIX + "store" + key, value);
          onSuccess("");
        } else if (request.indexOf("StorageRemove ") === 0) {
          store.removeItem(LOCAL_PREFIX + "store" + request.substring(14));
          onSuccess("");
        } else if (request.indexOf("Achieve ") === 0) {
          var name = request.substring(8);
          if (!NAME_PATTERN.test(name)) {
            onFailure(1, "SetAchievement failed; unknown achievement");
            return;
          }
          var held = readLocalAchieved(store);
          if (indexOf(held, name) < 0) held.push(name);
          store.setItem(LOCAL_ACHIEVED, JSON.stringify(held));
          onSuccess("");
        } else if (request.indexOf("GetAchieved ") === 0) {
          var list = readLocalAchieved(store);
          list.sort(function (a, b) {
            var ia = indexOf(achievementOrder, a), ib = indexOf(achievementOrder, b);
            if (ia < 0) ia = achievementOrder.length;
            if (ib < 0) ib = achievementOrder.length;
            return ia - ib;
          });
          var parts = [];
          for (var i = 0; i < list.length; i++) parts.push("'" + list[i] + "'");
          onSuccess("[" + parts.join(",") + "]");
        } else {
          onFailure(-1, "The query has been canceled");
        }
      } catch (e) {
        /* Quota errors and storage switched off mid-session land here. */
        onFailure(0, "Local storage failed: " + (e && e.message ? e.message : e));
      }
    });
  }

  function query(request, onSuccess, onFailure) {
    if (hasHost()) hostQuery(request, onSuccess, onFailure);
    else localQuery(request, onSuccess, onFailure);
  }

  function badKey(key, cb, command) {
    if (typeof key === "string" && KEY_PATTERN.test(key)) return false;
    var err = { code: -2, message: "Invalid storage key" };
    logError("thornvale: " + command + " refused: " + err.message);
    later(function () { safeCall(cb, err); });
    return true;
  }

  function storageCommand(command, key, request, cb) {
    query(request, function (response) {
      safeCall(cb, null, response);
    }, function (code, message) {
      var line = "thornvale: " + command + " " + key + " failed (" + code + "): " + message;
      /* An empty slot is the ordinary answer for StorageGet, not a fault. */
      if (command === "StorageGet" && code === 1) log(line);
      else logError(line);
      safeCall(cb, { code: code, message: message });
    });
  }

  function storageGet(key, cb) {
    if (badKey(key, cb, "StorageGet")) return;
    storageCommand("StorageGet", key, "StorageGet " + key, cb);
  }

  function storageSet(key, value, cb) {
    if (badKey(key, cb, "StorageSet")) return;
    storageCommand("StorageSet", key, "StorageSet " + key + " " + toText(value), cb);
  }

  function storageRemove(key, cb) {
    if (badKey(key, cb, "StorageRemove")) return;
    storageCommand("StorageRemove", key, "StorageRemove " + key, cb);
  }

  function achieve(name, cb) {
    if (typeof name !== "string" || !NAME_PATTERN.test(name)) {
      var err = { code: -2, message: "Invalid achievement name" };
      logError("thornvale: Achieve refused: " + err.message);
      later(function () { safeCall(cb, err); });
      return;
    }
    query("Achieve " + name, function (response) {
      log("thornvale: Achieve " + name + " ok" + (response ? " " + response : ""));
      safeCall(cb, null, response);
    }, function (code, message) {
      log("thornvale: Achieve " + name + " failed (" + code + "): " + message);
      safeCall(cb, { code: code, message: message });
    });
  }

  /* Reads a reply such as ['ACH_A','ACH_B'] without evaluating it. Returns
     the names, or null when the text is not such a list. */
  function parseAchievedList(text) {
    if (typeof text !== "string") return null;
    var body = text.replace(/^\s+|\s+$/g, "");
    if (!/^\[\s*(?:'[^'\\]*'\s*(?:,\s*'[^'\\]*'\s*)*)?\]$/.test(body)) return null;
    var names = [];
    var re = /'([^'\\]*)'/g;
    var m;
    while ((m = re.exec(body)) !== null) {
      if (m[1].length > 0 && indexOf(names, m[1]) < 0) names.push(m[1]);
    }
    return names;
  }

  /* GetAchieved answers code 1 until Steam has delivered the stats, so the
     request is repeated; concurrent callers share one polling loop. */
  var achievedWaiters = [];
  var achievedPolling = false;

  function finishAchieved(err, names) {
    var waiters = achievedWaiters;
    achievedWaiters = [];
    achievedPolling = false;
    for (var i = 0; i < waiters.length; i++) safeCall(waiters[i], err, names);
  }

  function pollAchieved() {
    query("GetAchieved ", function (response) {
      var names = parseAchievedList(response);
      if (names === null) {
        logError("thornvale: GetAchieved gave an unreadable list: " + response);
        finishAchieved({ code: -3, message: "Unreadable achievement list" });
        return;
      }
      finishAchieved(null, names);
    }, function (code, message) {
      if (code === 1) {
        global.setTimeout(pollAchieved, RETRY_MS);
        return;
      }
      logError("thornvale: GetAchieved failed (" + code + "): " + message);
      finishAchieved({ code: code, message: message });
    });
  }

  function getAchieved(cb) {
    achievedWaiters.push(cb);
    if (achievedPolling) return;
    achievedPolling = true;
    pollAchieved();
  }

  function setAchievementOrder(names) {
    achievementOrder = [];
    for (var i = 0; i < names.length; i++) {
      if (typeof names[i] === "string") achievementOrder.push(names[i]);
    }
  }

  global.ThornvaleHost = {
    mode: function () { return hasHost() ? "host" : "local"; },
    storageGet: storageGet,
    storageSet: storageSet,
    storageRemove: storageRemove,
    achieve: achieve,
    getAchieved: getAchieved,
    parseAchievedList: parseAchievedList,
    setAchievementOrder: setAchievementOrder
  };
})(window);
