// What the page tests share: the page server as a child process, and headless
// Chromium driven over the DevTools protocol on a pipe (no network port, no
// npm package). Waits are generous: a loaded machine promises no speed, and
// each wait ends as soon as its event comes.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the page server; `url` resolves to the address it prints once it listens.
export function startServer(program, serverArgs, env = process.env) {
  const proc = spawn(program, serverArgs, { stdio: ["ignore", "pipe", "inherit"], env });
  const url = new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("server did not start: " + out)), 60000);
    const onExit = (code) => reject(new Error("server exited " + code + ": " + out));
    proc.on("exit", onExit);
    proc.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^tavrolin: dashboard at (http:\/\/127\.0\.0\.1:\d+\/)\. Ctrl\+C to stop\.$/m);
      if (m) {
        clearTimeout(timer);
        proc.removeListener("exit", onExit);
        resolve(m[1]);
      }
    });
  });
  return { proc, url };
}

// Starts Chromium with its profile and home under `work` (never the real
// home), talking over fds 3 (in) and 4 (out).
export function launchChromium(program, work) {
  const chromeArgs = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${path.join(work, "profile")}`,
    "--remote-debugging-pipe", "--lang=en-US", "--window-size=1280,1000", "about:blank",
  ];
  if (process.getuid && process.getuid() === 0) chromeArgs.push("--no-sandbox");
  const chromeHome = path.join(work, "chrome-home");
  fs.mkdirSync(chromeHome);
  const chromeEnv = Object.assign({}, process.env, {
    HOME: chromeHome, XDG_CONFIG_HOME: path.join(chromeHome, ".config"), XDG_CACHE_HOME: path.join(chromeHome, ".cache"),
  });
  const chrome = spawn(program, chromeArgs, { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"], env: chromeEnv });
  const toChrome = chrome.stdio[3];
  let nextId = 1;
  const pending = new Map();
  const listeners = [];
  let buffered = "";
  chrome.stdio[4].on("data", (chunk) => {
    buffered += chunk.toString("utf8");
    let end;
    while ((end = buffered.indexOf("\0")) >= 0) {
      const msg = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (msg.id && pending.has(msg.id)) {
        const { resolve, reject } = pending.get(msg.id);
        pending.delete(msg.id);
        msg.error ? reject(new Error(JSON.stringify(msg.error))) : resolve(msg.result);
      } else if (msg.method) {
        for (const l of listeners) l(msg);
      }
    }
  });
  function send(method, params = {}, sessionId) {
    const id = nextId++;
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    toChrome.write(JSON.stringify(msg) + "\0");
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  }
  function waitEvent(name, ms = 60000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no " + name)), ms);
      const l = (msg) => {
        if (msg.method === name) {
          clearTimeout(timer);
          listeners.splice(listeners.indexOf(l), 1);
          resolve(msg.params);
        }
      };
      listeners.push(l);
    });
  }

  let session;
  const page = (method, params) => send(method, params, session);
  // A new tab, the one page() talks to from now on.
  async function newTab() {
    const { targetId } = await send("Target.createTarget", { url: "about:blank" });
    ({ sessionId: session } = await send("Target.attachToTarget", { targetId, flatten: true }));
    await page("Page.enable");
    await page("Runtime.enable");
  }
  async function evaluate(expr) {
    const r = await page("Runtime.evaluate", { expression: expr, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error("evaluate failed: " + expr + " " + JSON.stringify(r.exceptionDetails));
    return r.result.value;
  }
  // Whether `expr` came true within `ms`.
  async function waitFor(expr, ms = 30000) {
    const until = Date.now() + ms;
    while (Date.now() < until) {
      if (await evaluate(expr)) return true;
      await sleep(50);
    }
    return false;
  }
  // Asks the browser to close, and ends it when it does not.
  async function close() {
    try { await Promise.race([send("Browser.close"), sleep(2000)]); } catch {}
    if (chrome.exitCode === null) {
      const exited = new Promise((r) => chrome.once("exit", r));
      chrome.kill("SIGTERM");
      await Promise.race([exited, sleep(5000)]);
    }
  }
  return { chrome, send, waitEvent, page, newTab, evaluate, waitFor, close };
}
