/*
 * Scene files and story state.
 *
 * A scene is a JSON file under scenes/ named after its id. The host serves
 * every non-CSS entry as text/html, so files are read as plain text and
 * parsed here; nothing relies on the response type.
 *
 * Scene shape:
 *   { "id": "mill", "title": "...", "image": "img/x.png" (optional),
 *     "ending": true (optional),
 *     "enter": Effects (optional, applied each time the scene is shown),
 *     "text": [ "paragraph" | { "when": Condition, "text": "paragraph" } ],
 *     "choices": [ { "text": "...", "to": "scene id" | "@title" | "@restart",
 *                    "when": Condition, "locked": "hint when unmet",
 *                    "effects": Effects } ] }
 *   Condition: { "items": [], "noItems": [], "flags": [], "noFlags": [] }
 *   Effects:   { "give": [], "take": [], "set": [], "clear": [], "achieve": "ACH_..." }
 */
(function (global) {
  "use strict";

  var ID_PATTERN = /^[a-z0-9_\-]{1,40}$/;
  var cache = {};

  function isArray(v) {
    return Object.prototype.toString.call(v) === "[object Array]";
  }

  function isObject(v) {
    return v !== null && typeof v === "object" && !isArray(v);
  }

  function stringList(v) {
    if (!isArray(v)) return [];
    var out = [];
    for (var i = 0; i < v.length; i++) if (typeof v[i] === "string") out.push(v[i]);
    return out;
  }

  function validId(id) {
    return typeof id === "string" && ID_PATTERN.test(id);
  }

  function validTarget(to) {
    return to === "@title" || to === "@restart" || validId(to);
  }

  /* Turns parsed JSON into a scene the renderer can trust, or explains why
     it cannot. */
  function normaliseScene(id, data) {
    if (!isObject(data)) return { error: "not a scene object" };
    if (data.id !== id) return { error: "scene file names a different id" };
    if (typeof data.title !== "string") return { error: "scene has no title" };
    if (!isArray(data.text)) return { error: "scene has no text" };
    var scene = {
      id: id,
      title: data.title,
      image: typeof data.image === "string" && /^img\/[a-z0-9_\-]+\.png$/.test(data.image) ? data.image : "",
      ending: data.ending === true,
      enter: isObject(data.enter) ? data.enter : {},
      text: [],
      choices: []
    };
    var i;
    for (i = 0; i < data.text.length; i++) {
      var t = data.text[i];
      if (typeof t === "string") scene.text.push({ when: null, text: t });
      else if (isObject(t) && typeof t.text === "string") {
        scene.text.push({ when: isObject(t.when) ? t.when : null, text: t.text });
      }
    }
    var choices = isArray(data.choices) ? data.choices : [];
    for (i = 0; i < choices.length; i++) {
      var c = choices[i];
      if (!isObject(c) || typeof c.text !== "string" || !validTarget(c.to)) continue;
      scene.choices.push({
        text: c.text,
        to: c.to,
        when: isObject(c.when) ? c.when : null,
        locked: typeof c.locked === "string" ? c.locked : "",
        effects: isObject(c.effects) ? c.effects : {}
      });
    }
    if (scene.choices.length === 0) return { error: "scene offers no way on" };
    return { scene: scene };
  }

  function readWithFetch(url, cb) {
    try {
      global.fetch(url).then(function (r) {
        if (!r.ok && r.status !== 0) throw new Error("status " + r.status);
        return r.text();
      }).then(function (text) {
        cb(null, text);
      }, function (err) {
        cb(err && err.message ? err.message : String(err));
      });
    } catch (e) {
      cb("cannot request: " + (e && e.message ? e.message : e));
    }
  }

  /* XMLHttpRequest first, since embedded browsers accept it for custom
     schemes more readily than fetch; fetch is the second try when the
     request could not be made at all (not when the file is missing). */
  function readText(url, cb) {
    var done = false;
    function finish(err, text) {
      if (done) return;
      done = true;
      cb(err, text);
    }
    function fallBack(reason) {
      if (typeof global.fetch !== "function") finish(reason);
      else readWithFetch(url, function (err, text) { finish(err ? reason : null, text); });
    }
    var xhr;
    try {
      xhr = new XMLHttpRequest();
      xhr.open("GET", url, true);
      xhr.onload = function () {
        var text = typeof xhr.responseText === "string" ? xhr.responseText : "";
        /* Custom schemes and file pages report status 0 on success. */
        if ((xhr.status >= 200 && xhr.status < 300) || (xhr.status === 0 && text.length > 0)) {
          finish(null, text);
        } else if (xhr.status === 0) {
          fallBack("no answer");
        } else {
          finish("status " + xhr.status);
        }
      };
      xhr.onerror = function () { fallBack("network error"); };
      xhr.ontimeout = function () { finish("timed out"); };
      xhr.timeout = 10000;
      xhr.send();
    } catch (e) {
      fallBack("cannot request: " + (e && e.message ? e.message : e));
    }
  }

  /* cb(errorText, scene). Scenes are cached once loaded. */
  function loadScene(id, cb) {
    if (!validId(id)) {
      global.setTimeout(function () { cb("invalid scene id"); }, 0);
      return;
    }
    if (cache.hasOwnProperty(id)) {
      var hit = cache[id];
      global.setTimeout(function () { cb(null, hit); }, 0);
      return;
    }
    readText("scenes/" + id + ".json", function (err, text) {
      if (err) {
        cb(err);
        return;
      }
      var data;
      try {
        data = JSON.parse(text);
      } catch (e) {
        cb("the scene file is not valid JSON");
        return;
      }
      var result = normaliseScene(id, data);
      if (result.error) {
        cb(result.error);
        return;
      }
      cache[id] = result.scene;
      cb(null, result.scene);
    });
  }

  function newState(start) {
    return { v: 1, scene: start, items: ["letter", "knife"], flags: [], savedAt: "", sceneTitle: "" };
  }

  function cloneState(s) {
    return {
      v: 1,
      scene: s.scene,
      items: s.items.slice(),
      flags: s.flags.slice(),
      savedAt: s.savedAt,
      sceneTitle: s.sceneTitle
    };
  }

  /* Accepts a saved value (text) and returns a state, or null when the text
     is not one this game wrote. */
  function parseState(text) {
    if (typeof text !== "string" || text.length === 0 || text.length > 20000) return null;
    var data;
    try {
      data = JSON.parse(text);
    } catch (e) {
      return null;
    }
    if (!isObject(data) || data.v !== 1 || !validId(data.scene)) return null;
    if (!isArray(data.items) || !isArray(data.flags)) return null;
    return {
      v: 1,
      scene: data.scene,
      items: stringList(data.items).slice(0, 50),
      flags: stringList(data.flags).slice(0, 100),
      savedAt: typeof data.savedAt === "string" ? data.savedAt : "",
      sceneTitle: typeof data.sceneTitle === "string" ? data.sceneTitle.slice(0, 100) : ""
    };
  }

  function has(list, v) {
    for (var i = 0; i < list.length; i++) if (list[i] === v) return true;
    return false;
  }

  function test(state, cond) {
    if (!cond) return true;
    var i, l;
    l = stringList(cond.items);
    for (i = 0; i < l.length; i++) if (!has(state.items, l[i])) return false;
    l = stringList(cond.noItems);
    for (i = 0; i < l.length; i++) if (has(state.items, l[i])) return false;
    l = stringList(cond.flags);
    for (i = 0; i < l.length; i++) if (!has(state.flags, l[i])) return false;
    l = stringList(cond.noFlags);
    for (i = 0; i < l.length; i++) if (has(state.flags, l[i])) return false;
    return true;
  }

  function addAll(list, add) {
    for (var i = 0; i < add.length; i++) if (!has(list, add[i])) list.push(add[i]);
  }

  function removeAll(list, drop) {
    for (var i = list.length - 1; i >= 0; i--) if (has(drop, list[i])) list.splice(i, 1);
  }

  /* Applies effects to state in place; returns the achievement to unlock,
     if any, so the caller decides how to report it. */
  function apply(state, effects) {
    if (!effects) return "";
    addAll(state.items, stringList(effects.give));
    removeAll(state.items, stringList(effects.take));
    addAll(state.flags, stringList(effects.set));
    removeAll(state.flags, stringList(effects.clear));
    return typeof effects.achieve === "string" ? effects.achieve : "";
  }

  global.ThornvaleScenes = {
    load: loadScene,
    validId: validId,
    newState: newState,
    cloneState: cloneState,
    parseState: parseState,
    test: test,
    apply: apply
  };
})(window);
