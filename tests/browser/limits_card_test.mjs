// The page's plan-limits card in headless Chromium, driven over the DevTools
// protocol on a pipe, against the real dashboard server answering
// /api/limits with documents this test writes.
//
//   node limits_card_test.mjs --server <page_server> --chromium <chromium> --artifacts <dir>
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { launchChromium, sleep, startServer } from "./devtools_driver.mjs";

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const failures = [];
function check(cond, what, detail) {
  if (!cond) failures.push(detail === undefined ? what : `${what}: ${JSON.stringify(detail)}`);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tavrolin-limits-page-"));
const docs = path.join(work, "docs");
fs.mkdirSync(docs);
fs.mkdirSync(args.artifacts, { recursive: true });

// The day document is not this test's subject: an empty day.
const p2 = (n) => String(n).padStart(2, "0");
const now = new Date();
const today = `${now.getFullYear()}-${p2(now.getMonth() + 1)}-${p2(now.getDate())}`;
fs.writeFileSync(path.join(docs, `${today}.json`), JSON.stringify({
  date: today, totals: { session_count: 0, total_cost: 0, live_cost_total: 0, api_value_total: 0, total_tokens: 0, active_tools: 0 },
  per_tool: {}, sessions: [], hidden_noise_count: 0,
}));

// Times in the page's zone (the test runs at UTC): today's and a later day's.
const at = (h, m, days = 0) => {
  const d = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() + days, h, m));
  return d.toISOString().replace(".000Z", "+00:00");
};
const laterDay = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"][new Date(at(9, 0, 3)).getUTCDay()];
const limitsFile = path.join(work, "limits.json");
const HOSTILE = `<img src=x onerror="window.__pwned=1">`;
function writeLimits(list) { fs.writeFileSync(limitsFile, JSON.stringify({ limits: list })); }
writeLimits([]);

const srv = startServer(args.server, ["--docs", docs, "--limits", limitsFile]);
const url = await srv.url;
const { page, newTab, evaluate, waitFor, waitEvent, close: closeBrowser } = launchChromium(args.chromium, work);

const READ_CARD = `(() => ({
  hidden: document.getElementById("limits").hidden,
  rows: [...document.querySelectorAll("#limits .limit-row")].map((r) => ({
    name: r.querySelector(".limit-name").textContent,
    pct: r.querySelector(".limit-pct").textContent,
    width: r.querySelector(".limit-bar").style.width,
    high: r.querySelector(".limit-bar").classList.contains("high"),
    note: r.querySelector(".limit-note").textContent,
  })),
  pwned: window.__pwned ?? null,
  images: document.images.length,
}))()`;

try {
  await newTab();
  const loaded = waitEvent("Page.loadEventFired");
  await page("Page.navigate", { url });
  await loaded;
  check(await waitFor(`document.getElementById("status").textContent === "updated just now"`), "the page loads");
  let c = await evaluate(READ_CARD);
  check(c.hidden === true, "no readings: no card", c);

  writeLimits([
    { tool: "claude", label: "Claude", window: "5h", window_minutes: 300, used_percent: 62.4, resets_at: at(16, 10),
      observed_at: at(14, 20), source: "official", reset_passed: false,
      pace: { percent_per_hour: 36, limit_at: at(15, 23), before_reset: true } },
    { tool: "claude", label: "Claude", window: "weekly", window_minutes: 10080, used_percent: 41, resets_at: at(9, 0, 3),
      observed_at: at(14, 20), source: "official", reset_passed: false, pace: null },
    { tool: "codex", label: HOSTILE, window: "5h", window_minutes: 300, used_percent: 97, resets_at: at(18, 0),
      observed_at: at(14, 20), source: "official", reset_passed: false,
      pace: { percent_per_hour: 2.5, limit_at: at(19, 12), before_reset: false } },
    { tool: "codex", label: "Codex", window: "weekly", window_minutes: 10080, used_percent: 12, resets_at: at(1, 0),
      observed_at: at(0, 20), source: "official", reset_passed: true, pace: null },
  ]);
  check(await waitFor(`!document.getElementById("limits").hidden`), "readings show the card");
  c = await evaluate(READ_CARD);
  check(c.rows.length === 3, "a window that has reset since is left out", c.rows);
  check(c.rows[0]?.name === "Claude 5h" && c.rows[0]?.pct === "62%" && c.rows[0]?.width === "62.4%", "a bar per window", c.rows[0]);
  check(c.rows[0]?.note === "resets 16:10 · at this pace the 5-hour limit is reached at 15:23, before its reset at 16:10",
    "reset and pace", c.rows[0]);
  check(c.rows[1]?.note === `resets ${laterDay} 09:00`, "another day's reset names the day; no pace without readings", c.rows[1]);
  check(c.rows[2]?.name === `${HOSTILE} 5h` && c.rows[2]?.high === true && c.rows[2]?.note === "resets 18:00 · pace 2.5%/h",
    "escaped text, the high bar, a pace that does not reach the limit", c.rows[2]);
  check(c.pwned === null && c.images === 0, "no markup injected", c);

  // A failed request keeps what is shown.
  fs.unlinkSync(limitsFile);
  await sleep(6000);
  c = await evaluate(READ_CARD);
  check(c.rows.length === 3 && !c.hidden, "a failure keeps the card", c.rows.length);
  const shot = await page("Page.captureScreenshot", { format: "png", captureBeyondViewport: true });
  fs.writeFileSync(path.join(args.artifacts, "limits-card.png"), Buffer.from(shot.data, "base64"));
} catch (e) {
  failures.push("driver: " + e.message);
} finally {
  try { srv.proc.kill("SIGTERM"); } catch {}
  await closeBrowser();
  // The browser may still be writing its profile: removal is best effort.
  try { fs.rmSync(work, { recursive: true, force: true, maxRetries: 5 }); } catch {}
}
if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
console.log("limits card: all checks passed");
process.exit(0);
