"use strict";
// The page's front end: it shows what the server pushes and sends what the user does. It
// computes no word of its own: the server's encoders and decoders give every one.
(function () {
  const token = document.body.dataset.token;
  const front = document.body.dataset.front;
  const $ = (id) => document.getElementById(id);
  const hex8 = (w) => "0x" + (w >>> 0).toString(16).toUpperCase().padStart(8, "0");
  const hex2 = (b) => b.toString(16).toUpperCase().padStart(2, "0");

  async function api(path, options = {}) {
    const headers = Object.assign({ "X-Studio-Token": token }, options.headers || {});
    const response = await fetch(path, Object.assign({}, options, { headers }));
    const type = response.headers.get("Content-Type") || "";
    const body = type.startsWith("application/json") ? await response.json() : await response.blob();
    if (!response.ok) {
      const text = body && body.error ? body.error
        : body && body.problems ? [].concat(Object.values(body.problems), body.general || []).join("\n")
        : "the server answered " + response.status;
      throw new Error(text);
    }
    return body;
  }
  const post = (path, body) => api(path, { method: "POST", body: body === undefined ? "" : body });
  function say(text) {
    const m = $("message");
    m.textContent = text || "";
    m.hidden = !text;
  }
  const guarded = (f) => async (...args) => { try { say(""); await f(...args); } catch (e) { say(e.message); } };
  function download(blob, name) {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    setTimeout(() => { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
  }

  // ---- Terminal -------------------------------------------------------------------------
  const term = { have: 0, text: "", max: 256 * 1024 };
  function termAppend(text) {
    const el = $("terminal");
    const atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 4;
    term.text += text.replace(/\r/g, "");
    if (term.text.length > term.max) term.text = term.text.slice(term.text.length - term.max / 2);
    el.textContent = term.text;
    if (atEnd) el.scrollTop = el.scrollHeight;
  }
  function sendBytes(bytes) {
    return post("/api/send", JSON.stringify({ bytes }));
  }
  function keyBytes(e) {
    if (e.ctrlKey || e.altKey || e.metaKey) return null;
    if (e.key === "Enter") return [0x0d];
    if (e.key === "Backspace") return [0x08];
    if (e.key === "Escape") return [0x1b];
    if (e.key === "Tab") return [0x09];
    if (e.key.length === 1) return Array.from(new TextEncoder().encode(e.key));
    return null;
  }
  function setupTerminal() {
    $("terminal").addEventListener("keydown", guarded(async (e) => {
      if ($("hex-mode").checked) return;
      const bytes = keyBytes(e);
      if (!bytes) return;
      e.preventDefault();
      await sendBytes(bytes);
    }));
    $("hex-mode").addEventListener("change", () => {
      $("hex-bytes").disabled = $("hex-send").disabled = !$("hex-mode").checked;
    });
    const sendHex = guarded(async () => {
      const words = $("hex-bytes").value.trim().split(/[\s,]+/).filter((w) => w);
      const bytes = words.map((w) => {
        if (!/^(0x)?[0-9a-fA-F]{1,2}$/.test(w)) throw new Error("hex: '" + w + "' is not one byte in hexadecimal");
        return parseInt(w.replace(/^0x/, ""), 16);
      });
      if (!bytes.length) throw new Error("hex: no bytes given");
      await sendBytes(bytes);
      $("hex-bytes").value = "";
    });
    $("hex-send").addEventListener("click", sendHex);
    $("hex-bytes").addEventListener("keydown", (e) => { if (e.key === "Enter") sendHex(); });
    for (const kind of ["break", "framing", "parity"]) {
      $("send-" + kind).addEventListener("click", guarded(() => post("/api/fault?kind=" + kind)));
    }
    for (const box of document.querySelectorAll(".modem input")) {
      box.addEventListener("change", guarded(() => {
        let bits = 0;
        for (const b of document.querySelectorAll(".modem input")) if (b.checked) bits |= +b.dataset.bit;
        return post("/api/modem?bits=" + bits);
      }));
    }
  }

  // ---- Run controls -----------------------------------------------------------------------
  function showStatus(s) {
    const mode = $("mode");
    mode.textContent = s.ended ? "ended: " + s.ended : s.mode;
    mode.className = s.ended ? "ended" : s.mode;
    $("time").textContent = s.time;
    $("time").dataset.cycles = s.now;
    state.now = s.now;
  }
  function setupRun() {
    const act = (id, path) => $(id).addEventListener("click", guarded(async () => showStatus(await post(path))));
    act("run-real", "/api/run?mode=real-time");
    act("run-fast", "/api/run?mode=fast");
    act("run-pause", "/api/run?mode=pause");
    act("step-1", "/api/step?ms=1");
    act("step-100", "/api/step?ms=100");
    act("reset", "/api/reset");
    $("state-save").addEventListener("click", guarded(async () => {
      download(await api("/api/state"), "bench-" + (state.now || 0) + ".state");
    }));
    $("state-load").addEventListener("change", guarded(async (e) => {
      const file = e.target.files[0];
      e.target.value = "";
      if (!file) return;
      showStatus(await post("/api/state?name=" + encodeURIComponent(file.name), await file.arrayBuffer()));
    }));
    $("waveform").addEventListener("click", guarded(async () => download(await api("/api/waveform"), "bench.vcd")));
  }

  // ---- The chip -----------------------------------------------------------------------------
  const chip = { words: [null, null, null, null, null], changed: [new Set(), new Set(), new Set(), new Set(), new Set()] };
  function drawChip() {
    const box = $("chip");
    box.textContent = "";
    for (let reg = 0; reg < 5; ++reg) {
      const latch = chip.words[reg];
      const div = document.createElement("div");
      div.className = "reg";
      div.id = "reg-" + reg;
      const head = document.createElement("div");
      head.className = "reg-head";
      head.innerHTML = "<b>R" + reg + "</b>";
      const word = document.createElement("span");
      word.className = "word";
      word.textContent = latch ? hex8(latch.word) : "not latched yet";
      head.appendChild(word);
      div.appendChild(head);
      const bits = document.createElement("div");
      bits.className = "bits";
      for (let b = 31; b >= 0; --b) {
        const c = document.createElement("div");
        c.className = "num";
        c.textContent = b;
        bits.appendChild(c);
      }
      const regFields = fields.filter((f) => f.reg === reg);
      for (let b = 31; b >= 0;) {
        const f = regFields.find((x) => x.high_bit === b);
        const c = document.createElement("div");
        let width = 1;
        if (f) {
          width = f.high_bit - f.low_bit + 1;
          c.textContent = f.name;
          c.title = f.title + " (bits " + f.high_bit + ":" + f.low_bit + ")";
          if (chip.changed[reg].has(f.name)) c.classList.add("changed");
        } else if (b <= 2) {
          width = b + 1;
          c.textContent = "C";
          c.title = "control bits 2:0, the register's number";
          c.classList.add("ctl");
        } else {
          let low = b;
          while (low - 1 > 2 && !regFields.some((x) => x.high_bit >= low - 1 && x.low_bit <= low - 1)) --low;
          width = b - low + 1;
          c.textContent = "";
          c.classList.add("none");
        }
        c.classList.add("fld");
        c.style.gridColumn = "span " + width;
        bits.appendChild(c);
        b -= width;
      }
      for (let b = 31; b >= 0; --b) {
        const c = document.createElement("div");
        c.className = "val";
        c.textContent = latch ? (latch.word >>> b) & 1 : "-";
        bits.appendChild(c);
      }
      div.appendChild(bits);
      const dec = document.createElement("div");
      dec.className = "decoded";
      if (latch) {
        for (const f of latch.fields) {
          const s = document.createElement("span");
          s.textContent = f.name + "=" + f.shown + "  ";
          if (chip.changed[reg].has(f.name)) s.className = "changed";
          dec.appendChild(s);
        }
      }
      div.appendChild(dec);
      box.appendChild(div);
    }
  }
  function takeLatch(l) {
    if (!l.latched || l.reg > 4) return;
    // Each register keeps the fields its last latch of another word changed: the read-back
    // latches the same words again, which changes nothing.
    const before = chip.words[l.reg];
    if (before && before.word !== l.word) {
      const old = new Map(before.fields.map((f) => [f.name, f.shown]));
      chip.changed[l.reg] = new Set(l.fields.filter((f) => old.get(f.name) !== f.shown).map((f) => f.name));
    }
    chip.words[l.reg] = l;
    chip.dirty = true;
  }

  // ---- SPI timeline ---------------------------------------------------------------------------
  const tl = { frames: [], max: 20000, start: 0, span: 16000 * 50, dirty: true, drag: null };
  const decodeCache = new Map();
  function frameWord(f) {
    let w = 0;
    for (const b of f.mosi.slice(0, 4)) w = (w * 256 + b) >>> 0;
    return f.mosi.length === 4 ? w : null;
  }
  function fit() {
    if (!tl.frames.length) return;
    const a = tl.frames[0].s, b = tl.frames[tl.frames.length - 1].e;
    const pad = Math.max((b - a) * 0.05, 200);
    tl.start = a - pad;
    tl.span = b - a + 2 * pad;
    tl.dirty = true;
  }
  function drawTimeline() {
    const cv = $("timeline");
    const w = cv.clientWidth;
    if (cv.width !== w) cv.width = w;
    const h = cv.height;
    const g = cv.getContext("2d");
    g.fillStyle = "#0f1419";
    g.fillRect(0, 0, w, h);
    const x = (t) => ((t - tl.start) / tl.span) * (w - 60) + 60;
    const rows = { cs: 24, sclk: 60, mosi: 96, miso: 132 };
    g.font = "11px monospace";
    g.fillStyle = "#8b98a5";
    g.fillText("CS", 6, rows.cs + 4);
    g.fillText("SCLK", 6, rows.sclk + 4);
    g.fillText("MOSI", 6, rows.mosi + 4);
    g.fillText("MISO", 6, rows.miso + 4);
    g.strokeStyle = "#5fd38d";
    g.lineWidth = 1;
    // Only the frames in view: found by binary search, the list is in time order.
    const fr = tl.frames;
    let lo = 0, hi = fr.length;
    while (lo < hi) { const m = (lo + hi) >> 1; if (fr[m].e < tl.start) lo = m + 1; else hi = m; }
    const end = tl.start + tl.span;
    const low = []; // where chip select is low, drawn after the frames
    let shown = 0;
    let lastX = -1;
    for (let i = lo; i < fr.length && fr[i].s <= end; ++i) {
      const f = fr[i];
      const xs = Math.max(60, x(f.s)), xe = Math.min(w, x(f.e));
      if (xe - lastX < 0.5 && shown > 0) continue; // frames closer than a pixel draw as one
      lastX = xe;
      ++shown;
      low.push([xs, xe]);
      const bytes = Math.max(f.mosi.length, 1);
      const per = (xe - xs) / bytes;
      for (let k = 0; k < bytes; ++k) {
        const bx = xs + k * per, bw = per;
        if (bw / 8 >= 3) { // the clock's pulses, one per bit
          g.save(); g.strokeStyle = "#79b8ff"; g.beginPath();
          for (let bit = 0; bit < 8; ++bit) {
            const p = bx + (bit + 0.25) * bw / 8, q = bx + (bit + 0.75) * bw / 8;
            g.moveTo(p, rows.sclk + 8); g.lineTo(p, rows.sclk - 8); g.lineTo(q, rows.sclk - 8); g.lineTo(q, rows.sclk + 8);
          }
          g.stroke(); g.restore();
        } else {
          g.fillStyle = "#2d5d8a"; g.fillRect(bx, rows.sclk - 8, Math.max(bw - 0.5, 0.5), 16);
        }
        for (const [row, data, color] of [[rows.mosi, f.mosi, "#f0c674"], [rows.miso, f.miso, "#b294bb"]]) {
          if (k >= data.length) continue;
          g.save(); g.strokeStyle = color; g.beginPath();
          const e = Math.min(4, bw / 4);
          g.moveTo(bx, row); g.lineTo(bx + e, row - 8); g.lineTo(bx + bw - e, row - 8); g.lineTo(bx + bw, row);
          g.lineTo(bx + bw - e, row + 8); g.lineTo(bx + e, row + 8); g.closePath(); g.stroke();
          if (bw > 17) { g.fillStyle = color; g.fillText(hex2(data[k]), bx + bw / 2 - 7, row + 4); }
          g.restore();
        }
      }
    }
    g.strokeStyle = "#5fd38d";
    g.beginPath();
    g.moveTo(60, rows.cs - 8);
    for (const [xs, xe] of low) {
      g.lineTo(xs, rows.cs - 8); g.lineTo(xs, rows.cs + 8); g.lineTo(xe, rows.cs + 8); g.lineTo(xe, rows.cs - 8);
    }
    g.lineTo(w, rows.cs - 8);
    g.stroke();
    $("tl-span").textContent = "view " + (tl.span / 16000).toFixed(3) + " ms from " + (tl.start / 16000).toFixed(3) + " ms";
    $("timeline-count").textContent = fr.length + " frames";
    tl.dirty = false;
  }
  function frameAt(px) {
    const cv = $("timeline");
    const t = tl.start + ((px - 60) / (cv.clientWidth - 60)) * tl.span;
    const slack = (tl.span / cv.clientWidth) * 3;
    return tl.frames.find((f) => f.s - slack <= t && t <= f.e + slack);
  }
  function setupTimeline() {
    const cv = $("timeline");
    const zoom = (k, px) => {
      const at = px === undefined ? tl.start + tl.span / 2 : tl.start + ((px - 60) / (cv.clientWidth - 60)) * tl.span;
      tl.span = Math.max(64, tl.span * k);
      tl.start = at - (px === undefined ? tl.span / 2 : ((px - 60) / (cv.clientWidth - 60)) * tl.span);
      $("tl-live").checked = false;
      tl.dirty = true;
    };
    $("tl-fit").addEventListener("click", () => { $("tl-live").checked = false; fit(); });
    $("tl-in").addEventListener("click", () => zoom(0.5));
    $("tl-out").addEventListener("click", () => zoom(2));
    cv.addEventListener("wheel", (e) => { e.preventDefault(); zoom(e.deltaY < 0 ? 0.8 : 1.25, e.offsetX); }, { passive: false });
    cv.addEventListener("mousedown", (e) => { tl.drag = { x: e.clientX, start: tl.start }; $("tl-live").checked = false; });
    window.addEventListener("mouseup", () => { tl.drag = null; });
    window.addEventListener("mousemove", (e) => {
      if (!tl.drag) return;
      tl.start = tl.drag.start - ((e.clientX - tl.drag.x) / (cv.clientWidth - 60)) * tl.span;
      tl.dirty = true;
    });
    cv.addEventListener("mousemove", async (e) => {
      const tip = $("tl-tip");
      const f = frameAt(e.offsetX);
      if (!f) { tip.hidden = true; return; }
      const word = frameWord(f);
      let text = "frame " + f.i + " at " + (f.s / 16000).toFixed(4) + " ms, " + (f.e - f.s) + " cycles\nMOSI " +
        f.mosi.map(hex2).join(" ") + "\nMISO " + f.miso.map(hex2).join(" ");
      if (word !== null) {
        if (!decodeCache.has(word)) decodeCache.set(word, api("/api/decode?word=" + word).catch(() => null));
        const d = await decodeCache.get(word);
        text += "\nword " + hex8(word) + (d ? "\n" + d.text : "");
      }
      tip.textContent = text;
      tip.hidden = false;
      const right = e.offsetX + 12 + tip.offsetWidth <= cv.clientWidth;
      tip.style.left = Math.max(0, right ? e.offsetX + 12 : e.offsetX - 12 - tip.offsetWidth) + "px";
      tip.style.top = "8px";
    });
    cv.addEventListener("mouseleave", () => { $("tl-tip").hidden = true; });
  }
  // For the browser tests: where frame i's middle is drawn, in the canvas's pixels.
  window.studioTimeline = {
    frameX: (i) => {
      const f = tl.frames.find((x) => x.i === i);
      const w = $("timeline").clientWidth;
      return f ? (((f.s + f.e) / 2 - tl.start) / tl.span) * (w - 60) + 60 : null;
    },
  };
  function takeFrame(f) {
    if (tl.frames.length && f.i <= tl.frames[tl.frames.length - 1].i) return;
    tl.frames.push(f);
    if (tl.frames.length > tl.max) tl.frames.splice(0, tl.frames.length - tl.max);
    tl.dirty = true;
    if ($("tl-live").checked) fit();
  }

  // ---- Operator form -------------------------------------------------------------------------
  let fields = [];
  const form = { timer: null, asked: 0 };
  function formValues() {
    const v = {};
    for (const f of fields) v[f.name] = $("f-" + f.name).value.trim();
    return v;
  }
  function setValues(values) {
    for (const f of fields) if (values[f.name] !== undefined) $("f-" + f.name).value = values[f.name];
    recompute();
  }
  function showProblems(problems, general) {
    for (const f of fields) {
      const el = $("f-" + f.name).closest(".field");
      const p = problems[f.name];
      el.classList.toggle("bad", !!p);
      el.querySelector(".problem").textContent = p || "";
    }
    if (general && general.length) say(general.join("\n"));
  }
  async function recompute() {
    const asked = ++form.asked;
    try {
      const r = await post("/api/words", JSON.stringify(formValues()));
      if (asked !== form.asked) return; // a later edit's answer counts
      showProblems(r.problems, r.general);
      const box = $("words");
      for (const reg of [4, 3, 2, 1, 0]) {
        let s = $("word-" + reg);
        if (!s) {
          s = document.createElement("span");
          s.id = "word-" + reg;
          s.innerHTML = "R" + reg + " <b></b>";
          box.appendChild(s);
        }
        s.querySelector("b").textContent = r.words ? hex8(r.words[reg]) : "—";
      }
      $("program").disabled = !r.words || Object.keys(r.problems).length > 0 || r.general.length > 0;
    } catch (e) { say(e.message); }
  }
  function buildForm() {
    const box = $("form");
    let reg = -1;
    for (const f of fields) {
      if (f.reg !== reg) {
        reg = f.reg;
        const h = document.createElement("h3");
        h.textContent = "R" + reg;
        box.appendChild(h);
      }
      const div = document.createElement("div");
      div.className = "field";
      const label = document.createElement("label");
      label.htmlFor = "f-" + f.name;
      label.textContent = f.name;
      const small = document.createElement("small");
      small.textContent = f.title + " · bits " + f.high_bit + ":" + f.low_bit;
      label.appendChild(small);
      let control;
      if (f.choices.length) {
        control = document.createElement("select");
        for (const c of f.choices) {
          const o = document.createElement("option");
          o.value = c.name;
          o.textContent = c.name + " (" + c.label + ")";
          control.appendChild(o);
        }
      } else {
        control = document.createElement("input");
        control.inputMode = "numeric";
        control.placeholder = f.range;
      }
      control.id = "f-" + f.name;
      control.name = f.name;
      control.value = f.power_on;
      control.addEventListener("input", () => { clearTimeout(form.timer); form.timer = setTimeout(recompute, 60); });
      const hint = document.createElement("div");
      hint.className = "hint";
      hint.textContent = f.choices.length ? "" : f.range + " (" + f.low + " to " + f.high + ")";
      const problem = document.createElement("div");
      problem.className = "problem";
      div.append(label, control, hint, problem);
      box.appendChild(div);
    }
  }
  function setupForm() {
    $("settings-load").addEventListener("change", guarded(async (e) => {
      const file = e.target.files[0];
      e.target.value = "";
      if (!file) return;
      const r = await post("/api/settings/load?name=" + encodeURIComponent(file.name), await file.text());
      setValues(r.values);
    }));
    $("settings-save").addEventListener("click", guarded(async () =>
      download(await post("/api/settings/save", JSON.stringify(formValues())), "zorvan.toml")));
    $("settings-template").addEventListener("click", () => {
      const v = {};
      for (const f of fields) v[f.name] = f.power_on;
      setValues(v);
    });
    $("program").addEventListener("click", guarded(async () => {
      const bars = $("progress");
      bars.textContent = "";
      for (let i = 0; i < fields.length; ++i) {
        const d = document.createElement("div");
        d.title = fields[i].name;
        bars.appendChild(d);
      }
      $("verdict").textContent = "";
      $("verdict").className = "";
      $("program-box").hidden = false;
      $("progress-say").textContent = "starting";
      $("program").disabled = true;
      try {
        await post("/api/program", JSON.stringify(formValues()));
      } catch (e) { $("program").disabled = false; throw e; }
    }));
  }
  function takeProgram(p) {
    const bars = $("progress").children;
    for (let i = 0; i < bars.length; ++i) bars[i].className = i < p.field ? "done" : i === p.field ? "now" : "";
    $("progress-say").textContent = Math.round((100 * p.field) / p.of) + " % · " + p.say;
    $("progress").dataset.percent = Math.round((100 * p.field) / p.of);
  }
  function takeVerdict(v) {
    $("verdict").textContent = v.text;
    $("verdict").className = v.exit_status === 0 ? "ok" : "bad";
    $("verdict").dataset.exit = v.exit_status;
    $("program").disabled = false;
  }

  // ---- Updates ----------------------------------------------------------------------------------
  const state = { now: 0, generation: null, loaded: false, queue: [] };
  function apply(u) {
    switch (u.t) {
      case "uart":
        if (u.to <= term.have) break;
        if (u.from < term.have) break; // came with the snapshot already
        termAppend(u.text);
        term.have = u.to;
        break;
      case "frame": takeFrame(u); break;
      case "latch": if (u.i >= (state.latches || 0)) { takeLatch(u); state.latches = u.i + 1; } break;
      case "status": showStatus(u); if (state.generation !== null && u.generation !== state.generation) reload(); break;
      case "restart": reload(); break;
      case "program": takeProgram(u); break;
      case "verdict": takeVerdict(u); break;
    }
  }
  async function reload() {
    if (front !== "bench") return;
    state.loaded = false;
    const s = await api("/api/snapshot");
    term.text = ""; term.have = 0;
    $("terminal").textContent = "";
    tl.frames = [];
    chip.words = [null, null, null, null, null];
    chip.changed = chip.changed.map(() => new Set());
    state.latches = 0;
    state.generation = s.status.generation;
    termAppend(s.uart.text);
    term.have = s.uart.to;
    for (const f of s.frames) takeFrame(f);
    for (const l of s.latches) { takeLatch(l); state.latches = l.i + 1; }
    for (const c of chip.changed) c.clear();
    chip.dirty = true;
    showStatus(s.status);
    state.loaded = true;
    const queued = state.queue;
    state.queue = [];
    for (const u of queued) apply(u);
    fit();
  }
  function connect() {
    const events = new EventSource("/api/events?token=" + encodeURIComponent(token));
    events.onmessage = (e) => {
      for (const u of JSON.parse(e.data)) {
        if (state.loaded || u.t === "program" || u.t === "verdict") apply(u); else state.queue.push(u);
      }
    };
    events.onerror = () => { $("mode").textContent = "disconnected"; };
    return events;
  }
  function frame() {
    if (chip.dirty) { chip.dirty = false; drawChip(); }
    if (tl.dirty && front === "bench") drawTimeline();
    requestAnimationFrame(frame);
  }

  async function start() {
    if (front === "operator") { $("title").textContent = "Zorvan synthesizer"; $("mode").textContent = "operator"; }
    setupForm();
    fields = await api("/api/fields");
    buildForm();
    recompute();
    connect();
    if (front === "bench") {
      setupTerminal();
      setupRun();
      setupTimeline();
      chip.dirty = true;
      await reload();
      $("terminal").focus();
    }
    document.body.dataset.ready = "1";
    requestAnimationFrame(frame);
  }
  start().catch((e) => say(e.message));
})();
