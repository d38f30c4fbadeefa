/*
 * Thornvale: title screen, story view, save slots and achievements panel.
 * Talks to the host only through ThornvaleHost and reads scenes only through
 * ThornvaleScenes. Console lines starting with "thornvale: " are read by the
 * automated tests, so their wording is kept stable.
 */
(function (global) {
  "use strict";

  var Host = global.ThornvaleHost;
  var Scenes = global.ThornvaleScenes;
  var doc = global.document;

  var START_SCENE = "gate";
  var AUTOSAVE = "autosave";
  var SLOTS = [
    { key: "slot1", label: "First page" },
    { key: "slot2", label: "Second page" },
    { key: "slot3", label: "Third page" }
  ];
  var ACHIEVEMENTS = [
    { id: "ACH_ENTER_THORNVALE", title: "Through the Briars", text: "Pass the thorn gate into Thornvale." },
    { id: "ACH_FIND_LANTERN", title: "Lantern-Bearer", text: "Take up the lantern left on the chapel altar." },
    { id: "ACH_READ_LEDGER", title: "The Miller's Accounts", text: "Read the ledger in the mill cellar." },
    { id: "ACH_MERCY_ENDING", title: "Every Name Remembered", text: "Free the Warden of the Hedge with the names." },
    { id: "ACH_THORN_ENDING", title: "What the Hedge Keeps", text: "End the hedge with flame or blade." }
  ];
  var ITEMS = {
    letter: "grandmother's letter",
    lantern: "a tin lantern, burning",
    knife: "a folding knife"
  };

  var state = null;
  var currentScene = null;
  var busy = false;
  var readyLogged = false;
  var autosaveText = null;
  var knownUnlocked = [];
  var sentAchievements = [];

  function $(id) {
    return doc.getElementById(id);
  }

  function log(text) {
    if (global.console && global.console.log) global.console.log(text);
  }

  function logError(text) {
    if (global.console && global.console.error) global.console.error(text);
    else log(text);
  }

  function el(tag, className, text) {
    var e = doc.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  function contains(list, v) {
    for (var i = 0; i < list.length; i++) if (list[i] === v) return true;
    return false;
  }

  /* Paragraph text may mark *italic* runs; everything else is literal. */
  function paragraph(text) {
    var p = el("p");
    var parts = text.split("*");
    for (var i = 0; i < parts.length; i++) {
      if (!parts[i]) continue;
      if (i % 2 === 1) p.appendChild(el("em", "", parts[i]));
      else p.appendChild(doc.createTextNode(parts[i]));
    }
    return p;
  }

  var toastTimer = 0;
  function toast(title, text) {
    var t = $("toast");
    clear(t);
    t.appendChild(el("strong", "", title));
    if (text) t.appendChild(el("span", "", text));
    t.className = "toast show";
    global.clearTimeout(toastTimer);
    toastTimer = global.setTimeout(function () { t.className = "toast"; }, 4200);
  }

  function achievementInfo(id) {
    for (var i = 0; i < ACHIEVEMENTS.length; i++) if (ACHIEVEMENTS[i].id === id) return ACHIEVEMENTS[i];
    return null;
  }

  function unlock(id) {
    var info = achievementInfo(id);
    if (!info || contains(sentAchievements, id)) return;
    sentAchievements.push(id);
    Host.achieve(id, function (err) {
      if (err) {
        /* Let a later visit try again. */
        for (var i = 0; i < sentAchievements.length; i++) {
          if (sentAchievements[i] === id) sentAchievements.splice(i, 1);
        }
        return;
      }
      if (!contains(knownUnlocked, id)) {
        knownUnlocked.push(id);
        toast("Achievement unlocked", info.title);
      }
    });
  }

  function showScreen(name) {
    $("title-screen").hidden = name !== "title";
    $("story-screen").hidden = name !== "story";
    $("btn-top-title").hidden = name !== "story";
    $("btn-top-save").hidden = name !== "story";
  }


  function refreshContinue(done) {
    Host.storageGet(AUTOSAVE, function (err, value) {
      var parsed = err ? null : Scenes.parseState(value);
      if (!err && !parsed) logError("thornvale: autosave is unreadable and was ignored");
      autosaveText = parsed ? value : null;
      var btn = $("btn-continue");
      btn.hidden = !parsed;
      if (parsed) {
        btn.title = parsed.sceneTitle ? "Return to " + parsed.sceneTitle : "Return to your journey";
        $("continue-where").textContent = parsed.sceneTitle || "";
      }
      if (done) done();
    });
  }

  function showTitle() {
    closePanel();
    currentScene = null;
    showScreen("title");
    doc.title = "Thornvale";
    var finished = false;
    function ready() {
      if (finished) return;
      finished = true;
      if (!readyLogged) {
        readyLogged = true;
        log("thornvale: ready");
      }
      var first = $("btn-continue").hidden ? $("btn-new") : $("btn-continue");
      try { first.focus(); } catch (e) { /* focus is cosmetic */ }
    }
    refreshContinue(ready);
    /* A host that never answers must not keep the title from being usable. */
    global.setTimeout(ready, 1500);
  }


  function renderScene(scene) {
    currentScene = scene;
    doc.title = scene.title + " \u00b7 Thornvale";
    var fig = $("scene-figure");
    if (scene.image) {
      $("scene-img").src = scene.image;
      fig.hidden = false;
    } else {
      fig.hidden = true;
      $("scene-img").removeAttribute("src");
    }
    $("scene-title").textContent = scene.title;
    var body = $("scene-text");
    clear(body);
    for (var i = 0; i < scene.text.length; i++) {
      if (Scenes.test(state, scene.text[i].when)) body.appendChild(paragraph(scene.text[i].text));
    }
    var list = $("choices");
    clear(list);
    var n = 0;
    for (var j = 0; j < scene.choices.length; j++) {
      var c = scene.choices[j];
      var open = Scenes.test(state, c.when);
      if (!open && !c.locked) continue;
      var b = el("button", "choice" + (open ? "" : " locked"));
      b.type = "button";
      if (open) {
        n++;
        b.appendChild(el("span", "key", String(n)));
        b.appendChild(el("span", "label", c.text));
        b.setAttribute("data-key", String(n));
        b.onclick = choose.bind(null, c);
      } else {
        b.disabled = true;
        b.appendChild(el("span", "key", "\u2022"));
        b.appendChild(el("span", "label", c.text));
        b.appendChild(el("span", "hint", c.locked));
      }
      list.appendChild(b);
    }
    var sat = $("satchel-items");
    clear(sat);
    for (var k = 0; k < state.items.length; k++) {
      sat.appendChild(el("li", "", ITEMS[state.items[k]] || state.items[k]));
    }
    $("satchel").hidden = state.items.length === 0;
    $("story-screen").className = "screen" + (scene.ending ? " ending" : "");
    showScreen("story");
    global.scrollTo(0, 0);
    /* The old choice button is gone; keep focus inside the story for screen readers. */
    try { $("scene-title").focus({ preventScroll: true }); } catch (e) { /* cosmetic */ }
  }

  function showLoadError(id, reason, retry) {
    currentScene = null;
    logError("thornvale: scene " + id + " failed to load: " + reason);
    $("scene-figure").hidden = true;
    $("scene-title").textContent = "The path is overgrown";
    var body = $("scene-text");
    clear(body);
    body.appendChild(paragraph("The next part of the story (\u201c" + id + "\u201d) could not be opened: " + reason + "."));
    body.appendChild(paragraph("You can try again, or return to the title and continue from your last autosave."));
    if (global.location && global.location.protocol === "file:") {
      body.appendChild(paragraph("Opened straight from disk, many browsers refuse to read the scene files. Serve the folder over http (for example with python3 -m http.server) and open it from there."));
    }
    var list = $("choices");
    clear(list);
    var again = el("button", "choice");
    again.type = "button";
    again.appendChild(el("span", "key", "1"));
    again.appendChild(el("span", "label", "Try again"));
    again.setAttribute("data-key", "1");
    again.onclick = retry;
    var back = el("button", "choice");
    back.type = "button";
    back.appendChild(el("span", "key", "2"));
    back.appendChild(el("span", "label", "Return to the title"));
    back.setAttribute("data-key", "2");
    back.onclick = showTitle;
    list.appendChild(again);
    list.appendChild(back);
    $("satchel").hidden = true;
    $("story-screen").className = "screen notice";
    showScreen("story");
  }

  function autosave() {
    Host.storageSet(AUTOSAVE, JSON.stringify(state), function (err) {
      if (!err) autosaveText = JSON.stringify(state);
    });
  }

  /* Shows scene `id` with `next` as the state to commit once it has loaded,
     so a failed load leaves the previous state intact. */
  function goTo(id, next, restored) {
    if (busy) return;
    busy = true;
    Scenes.load(id, function (err, scene) {
      busy = false;
      if (err) {
        showLoadError(id, err, function () { goTo(id, next, restored); });
        return;
      }
      next.scene = id;
      next.sceneTitle = scene.title;
      var ach = Scenes.apply(next, scene.enter);
      state = next;
      renderScene(scene);
      log("thornvale: scene " + id);
      if (restored) log("thornvale: restored " + id);
      if (ach) unlock(ach);
      autosave();
    });
  }

  function choose(choice) {
    if (busy || !state) return;
    if (choice.to === "@title") {
      showTitle();
      return;
    }
    if (choice.to === "@restart") {
      newGame();
      return;
    }
    var next = Scenes.cloneState(state);
    var ach = Scenes.apply(next, choice.effects);
    if (ach) unlock(ach);
    goTo(choice.to, next, false);
  }

  function newGame() {
    closePanel();
    goTo(START_SCENE, Scenes.newState(START_SCENE), false);
  }

  function restore(text) {
    var parsed = Scenes.parseState(text);
    if (!parsed) {
      logError("thornvale: saved journey is unreadable");
      toast("That journey could not be read", "The saved page is damaged.");
      return false;
    }
    closePanel();
    goTo(parsed.scene, parsed, true);
    return true;
  }


  var panelOpener = null;

  function openPanel(title) {
    panelOpener = doc.activeElement;
    $("panel-title").textContent = title;
    clear($("panel-body"));
    $("panel").hidden = false;
    try { $("panel-close").focus(); } catch (e) { /* cosmetic */ }
    return $("panel-body");
  }

  function closePanel() {
    if ($("panel").hidden) return;
    $("panel").hidden = true;
    clear($("panel-body"));
    if (panelOpener && panelOpener.focus) {
      try { panelOpener.focus(); } catch (e) { /* cosmetic */ }
    }
    panelOpener = null;
  }

  function formatTime(iso) {
    if (!iso) return "";
    var d = new Date(iso);
    if (isNaN(d.getTime())) return "";
    try {
      return d.toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
    } catch (e) {
      return d.toString();
    }
  }

  function slotButton(label, cls, onClick) {
    var b = el("button", "small " + (cls || ""), label);
    b.type = "button";
    b.onclick = onClick;
    return b;
  }

  function renderSlot(row, slot, generation) {
    clear(row);
    row.appendChild(el("div", "slot-name", slot.label));
    var info = el("div", "slot-info", "Reading\u2026");
    row.appendChild(info);
    var actions = el("div", "slot-actions");
    row.appendChild(actions);

    Host.storageGet(slot.key, function (err, value) {
      if (generation !== panelGeneration) return;
      var parsed = err ? null : Scenes.parseState(value);
      if (err && err.code === 1) info.textContent = "Empty";
      else if (err) info.textContent = "Unavailable (" + err.message + ")";
      else if (!parsed) info.textContent = "Damaged page";
      else {
        clear(info);
        info.appendChild(el("span", "slot-scene", parsed.sceneTitle || parsed.scene));
        var when = formatTime(parsed.savedAt);
        if (when) info.appendChild(el("span", "slot-time", when));
      }

      if (state && currentScene) {
        actions.appendChild(slotButton(parsed ? "Overwrite" : "Save here", "primary", function () {
          var snapshot = Scenes.cloneState(state);
          snapshot.savedAt = new Date().toISOString();
          info.textContent = "Writing\u2026";
          Host.storageSet(slot.key, JSON.stringify(snapshot), function (setErr) {
            if (generation !== panelGeneration) return;
            if (setErr) toast("The page would not take the ink", setErr.message);
            else toast("Journey saved", slot.label + " \u2014 " + snapshot.sceneTitle);
            renderSlot(row, slot, generation);
          });
        }));
      }
      if (parsed) {
        actions.appendChild(slotButton("Load", "", function () { restore(value); }));
        var del = slotButton("Delete", "danger", function () {
          if (del.getAttribute("data-armed") !== "1") {
            del.setAttribute("data-armed", "1");
            del.textContent = "Really delete?";
            return;
          }
          Host.storageRemove(slot.key, function (rmErr) {
            if (generation !== panelGeneration) return;
            if (rmErr) toast("The page could not be erased", rmErr.message);
            renderSlot(row, slot, generation);
          });
        });
        actions.appendChild(del);
      } else if (!err) {
        actions.appendChild(slotButton("Delete", "danger", function () {
          Host.storageRemove(slot.key, function () {
            if (generation === panelGeneration) renderSlot(row, slot, generation);
          });
        }));
      }
    });
  }

  var panelGeneration = 0;

  function openSaves() {
    panelGeneration++;
    var body = openPanel("Saved journeys");
    var note = state && currentScene
      ? "Save your place in one of three pages, or open an earlier one."
      : "Open an earlier journey. Begin or continue one to save your place.";
    body.appendChild(el("p", "panel-note", note));
    var list = el("div", "slots");
    body.appendChild(list);
    for (var i = 0; i < SLOTS.length; i++) {
      var row = el("div", "slot");
      row.id = "slot-row-" + SLOTS[i].key;
      list.appendChild(row);
      renderSlot(row, SLOTS[i], panelGeneration);
    }
    if (Host.mode() === "local") {
      body.appendChild(el("p", "panel-foot", "Saved in this browser."));
    }
  }

  function openAchievements() {
    panelGeneration++;
    var generation = panelGeneration;
    var body = openPanel("Achievements");
    var status = el("p", "panel-note", "Asking which achievements you hold\u2026");
    body.appendChild(status);
    var list = el("ul", "achievements");
    body.appendChild(list);
    function draw(unlocked) {
      clear(list);
      for (var i = 0; i < ACHIEVEMENTS.length; i++) {
        var a = ACHIEVEMENTS[i];
        var on = unlocked !== null && contains(unlocked, a.id);
        var li = el("li", on ? "unlocked" : "locked");
        li.setAttribute("data-achievement", a.id);
        li.appendChild(el("span", "badge", on ? "\u2736" : "\u2022"));
        var words = el("span", "words");
        words.appendChild(el("strong", "", a.title));
        words.appendChild(el("span", "", a.text));
        li.appendChild(words);
        li.appendChild(el("span", "state", unlocked === null ? "?" : on ? "Unlocked" : "Locked"));
        list.appendChild(li);
      }
    }
    draw(null);
    Host.getAchieved(function (err, names) {
      if (generation !== panelGeneration) return;
      if (err) {
        status.textContent = "The list of achievements is not available right now (" + err.message + ").";
        return;
      }
      for (var i = 0; i < names.length; i++) if (!contains(knownUnlocked, names[i])) knownUnlocked.push(names[i]);
      var count = 0;
      for (var j = 0; j < ACHIEVEMENTS.length; j++) if (contains(names, ACHIEVEMENTS[j].id)) count++;
      status.textContent = count + " of " + ACHIEVEMENTS.length + " unlocked.";
      draw(names);
    });
  }


  function onKey(e) {
    var key = e.key || "";
    if (key === "Escape" && !$("panel").hidden) {
      closePanel();
      e.preventDefault();
      return;
    }
    if (!$("panel").hidden || $("story-screen").hidden) return;
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (/^[1-9]$/.test(key)) {
      var b = $("choices").querySelector('button[data-key="' + key + '"]');
      if (b && !b.disabled) {
        b.click();
        e.preventDefault();
      }
    }
  }

  function start() {
    Host.setAchievementOrder(ACHIEVEMENTS.map(function (a) { return a.id; }));
    $("btn-new").onclick = newGame;
    $("btn-continue").onclick = function () {
      if (autosaveText) restore(autosaveText);
    };
    $("btn-saves").onclick = openSaves;
    $("btn-achievements").onclick = openAchievements;
    $("btn-top-save").onclick = openSaves;
    $("btn-top-ach").onclick = openAchievements;
    $("btn-top-title").onclick = showTitle;
    $("panel-close").onclick = closePanel;
    $("panel").onclick = function (e) {
      if (e.target === $("panel")) closePanel();
    };
    $("scene-img").onerror = function () { $("scene-figure").hidden = true; };
    doc.addEventListener("keydown", onKey);
    /* Learn what is already held so unlock notices only show for new ones. */
    Host.getAchieved(function (err, names) {
      if (!err) for (var i = 0; i < names.length; i++) if (!contains(knownUnlocked, names[i])) knownUnlocked.push(names[i]);
    });
    showTitle();
  }

  try {
    start();
  } catch (e) {
    logError("thornvale: start failed: " + (e && e.message ? e.message : e));
  }
})(window);
