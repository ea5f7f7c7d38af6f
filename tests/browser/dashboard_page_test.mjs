// The dashboard page in headless Chromium, driven over the DevTools protocol on
// a pipe (no network port, no npm package), against the real dashboard server
// on loopback serving documents this test writes.
//
//   node dashboard_page_test.mjs --server <page_server> --chromium <chromium> --artifacts <dir>
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { launchChromium, sleep, startServer as startPageServer } from "./devtools_driver.mjs";

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const k of ["server", "chromium", "artifacts"]) {
  if (!args[k]) {
    console.error(`missing --${k}`);
    process.exit(2);
  }
}

const failures = [];
function check(cond, what, detail) {
  if (!cond) failures.push(detail === undefined ? what : `${what}: ${JSON.stringify(detail)}`);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tavrolin-page-"));
const docs = path.join(work, "docs");
fs.mkdirSync(docs);
fs.mkdirSync(args.artifacts, { recursive: true });

function localDate(d = new Date()) {
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// ---- documents ----
const HOSTILE_REPO = `/src/<script>window.__pwned=1</script>"quoted" 'single' <img src=x onerror="window.__pwned=2">`;
// A project is shown by its folder's name, its whole path on hover.
const HOSTILE_FOLDER = HOSTILE_REPO.slice(HOSTILE_REPO.lastIndexOf("/") + 1);
const today = localDate();
function row(over) {
  return Object.assign({
    id: 1, tool: "Codex CLI", repo: null, terminal: "unknown", origin: "cli", command: null,
    started_at: "2024-01-01T10:00:00+00:00", ended_at: null, duration_seconds: null, model: null,
    tokens_input: null, tokens_output: null, tokens_cache_read: null, tokens_cache_creation: null,
    tokens_total: null, cost_usd: null, api_equivalent_usd: null, is_live: false, status: "matched",
    display_status: "closed", tier: null, conversation_id: null, sessions: 1,
  }, over);
}
const dayDoc = {
  date: today,
  totals: { session_count: 7, total_cost: 0.3, live_cost_total: 0.004, api_value_total: 1.5, total_tokens: 1234567, active_tools: 2, day_total: 0.304 },
  per_tool: {
    "Gemini CLI": { count: 1, ongoing: 1, seconds: 0, final: 0, live: 0.1, cli_cost: 0, desktop_cost: 0.1 },
    "Codex CLI": { count: 5, ongoing: 0, seconds: 100, final: 0.3, live: 0, cli_cost: 0.3, desktop_cost: null },
  },
  sessions: [
    row({ id: 1, duration_seconds: 3725, repo: HOSTILE_REPO, model: "gpt-5", tokens_total: 1234, cost_usd: 0.3, terminal: "desktop" }),
    row({ id: 2, tool: "Gemini CLI", is_live: true, status: "live", display_status: "live", tier: "pro", terminal: "iTerm", tokens_total: 10 }),
    row({ id: 3, duration_seconds: 125, status: "approximate_daily", display_status: "closed (approx)", cost_usd: 0.004, model: "" }),
    row({ id: 4, duration_seconds: 59.9, status: "superseded", display_status: "superseded", cost_usd: 0 }),
    row({ id: 5, duration_seconds: 5, status: "no_data", display_status: "no_data" }),
    row({ id: "conv:abc", duration_seconds: 1, status: "matched", display_status: "live", terminal: null }),
    // A program running with nothing to show yet: listed once, by the document itself.
    row({ id: 77, tool: "Aider", started_at: new Date(Date.now() - 65000).toISOString(), repo: "/src/new",
          terminal: "tmux", status: "running", display_status: "running" }),
  ],
  hidden_noise_count: 0,
};
const emptyDoc = {
  date: "2024-01-01",
  totals: { session_count: 0, total_cost: 0, live_cost_total: 0, api_value_total: 0, total_tokens: 0, active_tools: 0 },
  per_tool: {}, sessions: [], hidden_noise_count: 0,
  usage_tool_problem: "ccusage cannot start: Bad EXE format",
};
fs.writeFileSync(path.join(docs, `${today}.json`), JSON.stringify(dayDoc));
function addDays(date, n) {
  const [y, m, d] = date.split("-").map(Number);
  return localDate(new Date(y, m - 1, d + n));
}
// The range document: a week whose days cost 0.5, 0, 1.0 (stacked), 0.25, ...
const dayCosts = [[["Codex CLI", 0.5]], [], [["Codex CLI", 0.4], ["Gemini CLI", 0.6]], [["Gemini CLI", 0.25]],
                  [["Codex CLI", 0.1]], [], [["Codex CLI", 0.3]]];
const rangeDoc = {
  since: addDays(today, -6), until: addDays(today, 1),
  days: dayCosts.map((tools, i) => ({
    date: addDays(today, i - 6),
    totals: { session_count: tools.length, total_cost: tools.reduce((a, t) => a + t[1], 0), live_cost_total: 0,
              api_value_total: 0, total_tokens: 100 * tools.length, active_tools: tools.length },
    per_tool: Object.fromEntries(tools.map(([n, c]) => [n, { count: 1, ongoing: 0, seconds: 10, final: c, live: 0, cli_cost: c, desktop_cost: 0 }])),
  })),
  totals: { session_count: 7, total_cost: 2.15, live_cost_total: 0, api_value_total: 0, total_tokens: 700 },
  per_tool: {},
  per_project: [{ name: HOSTILE_REPO, count: 3, cost: 1.5, final: 1.5, live: 0, tokens: 300 },
                { name: "(no folder)", count: 4, cost: 0.65, final: 0.65, live: 0, tokens: 400 }],
  per_model: [{ name: "several models", count: 7, cost: 2.15, final: 2.15, live: 0, tokens: 700 }],
  peak_day: { date: addDays(today, -4), cost: 1.0 },
};
fs.writeFileSync(path.join(docs, "range.json"), JSON.stringify(rangeDoc));
// Today's open rows: one the day document shows already, one without figures yet.
fs.writeFileSync(path.join(docs, "running.json"), JSON.stringify({ date: today, sessions: [
  { id: 2, tool: "Gemini CLI", started_at: "2024-01-01T10:00:00+00:00", repo: null, terminal: "iTerm" },
  { id: 77, tool: "Aider", started_at: new Date(Date.now() - 65000).toISOString(), repo: "/src/new", terminal: "tmux" },
] }));
fs.writeFileSync(path.join(docs, "2024-01-01.json"), JSON.stringify(emptyDoc));
// A day whose rows say nothing of their model, tier or terminal: those columns collapse.
fs.writeFileSync(path.join(docs, "2024-01-04.json"), JSON.stringify(Object.assign({}, emptyDoc, {
  date: "2024-01-04", sessions: [row({ id: 9, repo: "/src/solo", tokens_total: 5, cost_usd: 0.01, duration_seconds: 30 })],
})));
// A day the agent only saw in the tools' logs, while the first read of the history runs.
fs.writeFileSync(path.join(docs, "2024-01-05.json"), JSON.stringify(Object.assign({}, emptyDoc, {
  date: "2024-01-05", history: { read: 1240, total: 3173 },
  sessions: [row({ id: "log:c-1", tool: "Claude Code CLI", terminal: null, tokens_total: 300, cost_usd: null,
                   unpriced: true, seen: "logs", status: "logs_only", display_status: "seen in logs only",
                   duration_seconds: 60 })],
})));
// A plan limit, for the narrow layout's bars.
const limitsFile = path.join(work, "limits.json");
fs.writeFileSync(limitsFile, JSON.stringify({ limits: [
  { tool: "claude", label: "Claude", window: "5h", used_percent: 62, resets_at: new Date(Date.now() + 7200000).toISOString() },
] }));

// ---- the servers ----
function startServer(serverArgs, env = process.env) {
  return startPageServer(args.server, serverArgs, env);
}
const docServer = startServer(["--docs", docs, "--limits", limitsFile]);
const server = docServer.proc;
const url = await docServer.url;

// ---- the browser, over the DevTools pipe ----
const { waitEvent, page, newTab, evaluate, waitFor, close: closeBrowser } = launchChromium(args.chromium, work);

async function theme(value) {
  await page("Emulation.setEmulatedMedia", { features: [{ name: "prefers-color-scheme", value }] });
}
async function screenshot(name) {
  const shot = await page("Page.captureScreenshot", { format: "png", captureBeyondViewport: true });
  fs.writeFileSync(path.join(args.artifacts, name), Buffer.from(shot.data, "base64"));
}

const READ_PAGE = `(() => {
  const t = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
  const cs = (e, p) => getComputedStyle(e).getPropertyValue(p);
  return {
    title: document.title,
    status: document.getElementById("status").textContent,
    picker: document.getElementById("date").value,
    cards: t(".card-value"),
    split: document.getElementById("card-split").textContent,
    labels: t(".card-label"),
    liveColour: cs(document.getElementById("card-live"), "color"),
    accent: cs(document.documentElement, "--accent").trim(),
    bg: cs(document.body, "background-color"),
    chartEmpty: document.querySelector("#chart .empty")?.textContent ?? null,
    tableEmpty: document.querySelector("#table .empty")?.textContent ?? null,
    tableFits: (() => { const w = document.querySelector("#table .table-wrap"); return w ? w.scrollWidth <= w.clientWidth : null; })(),
    pageFits: document.documentElement.scrollWidth <= window.innerWidth,
    days: [...document.querySelectorAll("#history .day")].map((d) => ({
      date: d.getAttribute("data-date"), title: d.getAttribute("title"),
      height: d.getBoundingClientRect().height,
      segs: [...d.querySelectorAll(".seg")].map((g) => ({ tool: g.getAttribute("data-tool"), height: g.getBoundingClientRect().height, colour: cs(g, "background-color") })),
    })),
    projects: [...document.querySelectorAll("#per-project tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent)),
    projectTitle: document.querySelector("#per-project tbody td")?.getAttribute("title") ?? null,
    models: [...document.querySelectorAll("#per-model tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent)),
    summary: document.querySelector(".history-sum:not(.month-sum)")?.textContent ?? null,
    rangeCsv: document.getElementById("range-csv").getAttribute("href"),
    dayCsv: document.getElementById("day-csv").getAttribute("href"),
    bars: [...document.querySelectorAll(".bar-row")].map((r) => ({
      name: r.querySelector(".bar-name").textContent,
      title: r.getAttribute("title"),
      dot: cs(r.querySelector(".dot"), "background-color"),
      width: r.querySelector(".bar").style.width,
      ratio: r.querySelector(".bar").getBoundingClientRect().width / r.querySelector(".track").getBoundingClientRect().width,
      amount: r.querySelector(".bar-amount").textContent,
    })),
    heads: t("#table th").map((h) => h.replace(/[▲▼]/g, "")),
    rows: [...document.querySelectorAll("#table tbody tr")].map((tr) => ({
      cells: [...tr.children].map((td) => td.textContent),
      dot: cs(tr.querySelector(".dot"), "background-color"),
      repoTitle: tr.children[3].getAttribute("title"),
      tokensTitle: tr.children[5].getAttribute("title"),
      badge: tr.querySelector(".badge").className,
      pulsing: !!tr.querySelector(".bdot.pulsing"),
      pill: !!tr.querySelector(".pill"),
    })),
    scripts: document.scripts.length,
    images: document.images.length,
    pwned: window.__pwned ?? null,
    resources: performance.getEntriesByType("resource").map((e) => e.name),
  };
})()`;

try {
  await newTab();
  await theme("light");
  const loaded = waitEvent("Page.loadEventFired");
  await page("Page.navigate", { url });
  await loaded;

  check(await waitFor(`document.getElementById("status").textContent === "updated just now"`), "first refresh succeeds");
  await sleep(900);  // bars grow over 0.7 s
  let p = await evaluate(READ_PAGE);
  check(p.title === "Tavrolin", "document title", p.title);
  check(p.picker === today, "picker starts at the local date", [p.picker, today]);
  check(JSON.stringify(p.labels) === JSON.stringify(["Total today", "Sessions", "Cost (final)", "Cost (live)", "Tokens", "Tools active"]), "card labels", p.labels);
  check(JSON.stringify(p.cards) === JSON.stringify(["~$0.30", "7", "$0.30", "~$0.0040", "1,234,567", "2"]), "card values", p.cards);
  check(p.split === "$0.30 final + ~$0.0040 live", "the total's split beside it", p.split);
  check(p.liveColour === "rgb(182, 130, 53)", "live cost drawn in the accent colour", p.liveColour);
  check(p.bg === "rgb(243, 242, 242)", "light background", p.bg);
  check(p.bars.length === 2, "one bar per tool", p.bars);
  if (p.bars.length === 2) {
    const [a, b] = p.bars;
    check(a.name === "Codex CLI" && b.name === "Gemini CLI", "bars sorted by amount", [a.name, b.name]);
    check(parseFloat(a.width) === 30 && parseFloat(b.width) === 10 && a.width.endsWith("%"), "bar widths against a $1.00 scale", [a.width, b.width]);
    check(Math.abs(a.ratio - 0.3) < 0.02 && Math.abs(b.ratio - 0.1) < 0.02, "bars drawn at their widths", [a.ratio, b.ratio]);
    check(a.amount === "$0.30 · 75%" && b.amount === "$0.10 · 25%", "amounts and shares", [a.amount, b.amount]);
    check(a.title === "Codex CLI", "row tooltip is the tool name", a.title);
    check(a.dot === "rgb(193, 103, 63)" && b.dot === "rgb(212, 101, 96)", "tool colours from the name hash", [a.dot, b.dot]);
  }
  check(JSON.stringify(p.heads) === JSON.stringify(["Tool", "Start", "Duration", "Repo", "Model", "Tokens", "Cost", "Status", "Tier", "Terminal"]), "table headings", p.heads);
  // TZ is UTC+14 here: 10:00 UTC is 00:00 local.
  const expectCells = [
    ["Codex CLI", "00:00", "1h2m", HOSTILE_FOLDER, "gpt-5", "1,234", "$0.30", "closed", "-", "desktop"],
    ["Gemini CLI", "00:00", "ongoing", "-", "-", "10", "~-", "live", "pro", "iTerm"],
    ["Codex CLI", "00:00", "2m5s", "-", "-", "-", "$0.0040", "closed (approx)", "-", "unknown"],
    ["Codex CLI", "00:00", "59s", "-", "-", "-", "$0.00", "superseded", "-", "unknown"],
    ["Codex CLI", "00:00", "5s", "-", "-", "-", "-", "no_data", "-", "unknown"],
    ["Codex CLI", "00:00", "1s", "-", "-", "-", "-", "live", "-", ""],
  ];
  // The open row without figures is the document's own, listed once as "running".
  check(await waitFor(`document.querySelectorAll("#table tbody tr").length === 7`), "running row listed");
  p = await evaluate(READ_PAGE);
  check(p.rows.length === expectCells.length + 1, "one table row per session, and the running one", p.rows.length);
  p.rows.forEach((r, i) => {
    if (expectCells[i]) check(JSON.stringify(r.cells) === JSON.stringify(expectCells[i]), `row ${i + 1} cells`, r.cells);
  });
  const runningCells = p.rows[6]?.cells ?? [];
  check(runningCells[0] === "Aider" && /^\d+m\d+s$/.test(runningCells[2]) && runningCells[3] === "new" &&
        runningCells[6] === "-" && runningCells[7] === "running" && runningCells[9] === "tmux", "running row", runningCells);
  check(p.rows[6]?.badge === "badge badge-live" && p.rows[6]?.pulsing, "running badge pulses in the live style", p.rows[6]);
  check(p.cards[1] === String(p.rows.length), "the Sessions card counts the rows listed", [p.cards, p.rows.length]);
  check(p.rows[0]?.tokensTitle === "Input - · Output - · Cache read - · Cache write -", "token split on hover", p.rows[0]?.tokensTitle);
  check(p.tableFits === true && p.pageFits === true, "the table fits a 1280 px window", [p.tableFits, p.pageFits]);
  check(await evaluate(`document.getElementById("usage-note").hidden`) === true, "no usage-tool note while the tools run");
  check(p.dayCsv === `/api/sessions.csv?since=${today}&until=${addDays(today, 1)}`, "day CSV link", p.dayCsv);
  if (p.rows.length === 7) {
    const styles = p.rows.slice(0, 6).map((r) => r.badge.replace("badge ", ""));
    check(JSON.stringify(styles) === JSON.stringify(["badge-closed", "badge-live", "badge-closed", "badge-other", "badge-other", "badge-live"]), "badge styles follow display_status", styles);
    const pulses = p.rows.slice(0, 6).map((r) => r.pulsing);
    check(JSON.stringify(pulses) === JSON.stringify([false, true, false, false, false, false]), "only status live pulses", pulses);
    check(p.rows[0].pill && !p.rows[1].pill, "desktop pill only for terminal desktop");
    check(p.rows[0].repoTitle === HOSTILE_REPO, "repo tooltip holds the text literally", p.rows[0].repoTitle);
    check(p.rows[0].dot === "rgb(193, 103, 63)", "table dot in the tool colour", p.rows[0].dot);
  }
  check(p.pwned === null, "nothing from the document ran", p.pwned);
  // The page's script and the plan-limits card's own.
  check(p.scripts === 2 && p.images === 0, "no markup injected", [p.scripts, p.images]);
  const foreign = p.resources.filter((r) => !r.startsWith(url + "api/sessions?date=") && r !== url + "api/running" &&
                                             !r.startsWith(url + "api/range?") && r !== url + "api/limits");
  check(foreign.length === 0, "the page fetches nothing but its own documents", foreign);
  check(p.resources.includes(`${url}api/range?since=${addDays(today, -29)}&until=${addDays(today, 1)}`), "30 days asked at first", p.resources);

  // ---- history ----
  check(p.days.length === 7, "a bar per day", p.days.length);
  if (p.days.length === 7) {
    const full = p.days[2].height;  // every day column is the chart's height
    const stacked = p.days.map((d) => d.segs.reduce((a, g) => a + g.height, 0) / full);
    const expected = [0.5, 0, 1.0, 0.25, 0.1, 0, 0.3];
    check(stacked.every((h, i) => Math.abs(h - expected[i]) < 0.02), "bar heights proportional to cost", stacked);
    const tools = p.days[2].segs.map((g) => g.tool);
    check(JSON.stringify(tools) === JSON.stringify(["Codex CLI", "Gemini CLI"]), "stacked by tool, in the order of their share", tools);
    check(p.days[2].segs[0].colour === "rgb(193, 103, 63)" && p.days[2].segs[1].colour === "rgb(212, 101, 96)", "tool colours in the bars", p.days[2].segs);
    check(p.days[2].title.includes("Cost (final) $1.00") && p.days[2].title.includes("Gemini CLI $0.60"), "hover holds the day's figures", p.days[2].title);
  }
  check(JSON.stringify(p.projects) === JSON.stringify([[HOSTILE_FOLDER, "3", "300", "$1.50"], ["(no folder)", "4", "400", "$0.65"]]),
        "per-project table, a <script> folder shown literally", p.projects);
  check(p.projectTitle === HOSTILE_REPO, "project tooltip literal", p.projectTitle);
  check(JSON.stringify(p.models) === JSON.stringify([["several models", "7", "700", "$2.15"]]), "per-model table", p.models);
  check(p.summary && p.summary.includes("$2.15") && p.summary.includes(addDays(today, -4)), "range summary", p.summary);
  check(p.rangeCsv === `/api/sessions.csv?since=${rangeDoc.since}&until=${rangeDoc.until}`, "range CSV link", p.rangeCsv);

  // By project and By model cover the history's range, and say so.
  const rangeHeads = await evaluate(`[document.getElementById("project-range").textContent, document.getElementById("model-range").textContent]`);
  check(rangeHeads[0] === `· last 30 days (${rangeDoc.since} to ${today})` && rangeHeads[1] === rangeHeads[0],
        "By project and By model name their range", rangeHeads);
  // Each export is saved under its range; the daily summary beside the sessions.
  const links = await evaluate(`["day-csv", "range-csv", "daily-csv"].map((id) => [document.getElementById(id).getAttribute("href"), document.getElementById(id).getAttribute("download")])`);
  check(links[0][1] === `tavrolin-sessions-${today}.csv` && links[1][1] === `tavrolin-sessions-${rangeDoc.since}-to-${today}.csv` &&
        links[2][0] === `/api/daily.csv?since=${rangeDoc.since}&until=${rangeDoc.until}` &&
        links[2][1] === `tavrolin-daily-${rangeDoc.since}-to-${today}.csv`, "exports named by their range", links);
  // The month view: a value axis, this month's and last month's totals, the daily table.
  const axis = await evaluate(`[...document.querySelectorAll("#history .value-axis span")].map((e) => e.textContent)`);
  check(JSON.stringify(axis) === JSON.stringify(["$1", "$0.50", "$0"]), "the chart has a value axis", axis);
  const monthStart = today.slice(0, 8) + "01";
  let thisMonth = 0, lastMonth = 0;
  rangeDoc.days.forEach((d) => { if (d.date >= monthStart) thisMonth += d.totals.total_cost; else lastMonth += d.totals.total_cost; });
  check(await waitFor(`document.getElementById("month-totals") !== null`), "month totals shown");
  const months = await evaluate(`document.getElementById("month-totals").textContent`);
  check(months === `This month $${thisMonth.toFixed(2)} · Last month $${lastMonth.toFixed(2)}`, "this month and last month", months);
  const daily = await evaluate(`[...document.querySelectorAll("#history table.daily tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent))`);
  check(daily.length === 6 && daily[0][0] === today && daily[0][6] === "$0.30" && daily[0][7] === "Codex CLI $0.30" &&
        daily[5][0] === "Total" && daily[5][6] === "$2.15", "the daily table: days with usage, newest first, and their total", daily);
  // Pointing at a day shows its figure under the chart.
  await evaluate(`document.querySelectorAll("#history .day")[2].dispatchEvent(new MouseEvent("mouseover", { bubbles: true }))`);
  const pointed = await evaluate(`document.getElementById("day-figure").textContent`);
  check(pointed.startsWith(`${addDays(today, -4)} $1.00`), "pointing at a day shows its figure", pointed);

  // Sorting: by cost, largest first, unknown costs last; again for smallest first.
  const costs = async () => (await evaluate(READ_PAGE)).rows.map((r) => r.cells[6]);
  await evaluate(`document.querySelector('#table th[data-key="cost"]').click()`);
  let sorted = await costs();
  check(JSON.stringify(sorted) === JSON.stringify(["$0.30", "$0.0040", "$0.00", "~-", "-", "-", "-"]), "sorted by cost, largest first", sorted);
  await evaluate(`document.querySelector('#table th[data-key="cost"]').click()`);
  sorted = await costs();
  check(JSON.stringify(sorted) === JSON.stringify(["$0.00", "$0.0040", "$0.30", "~-", "-", "-", "-"]), "sorted by cost, smallest first", sorted);
  await evaluate(`document.querySelector('#table th[data-key="tool"]').click()`);
  const byTool = (await evaluate(READ_PAGE)).rows.map((r) => r.cells[0]);
  check(JSON.stringify(byTool) === JSON.stringify(["Aider", "Codex CLI", "Codex CLI", "Codex CLI", "Codex CLI", "Codex CLI", "Gemini CLI"]), "sorted by tool", byTool);
  // The sort holds across refreshes.
  await sleep(5500);
  const stillByTool = (await evaluate(READ_PAGE)).rows.map((r) => r.cells[0]);
  check(JSON.stringify(stillByTool) === JSON.stringify(byTool), "sort kept on refresh", stillByTool);

  // The switch asks for 7 and 90 days.
  await evaluate(`document.querySelector('#range-switch button[data-days="7"]').click()`);
  await evaluate(`document.querySelector('#range-switch button[data-days="90"]').click()`);
  const askedFile = path.join(docs, "range.asked");
  const wantAsked = [`${addDays(today, -6)} ${addDays(today, 1)}`, `${addDays(today, -89)} ${addDays(today, 1)}`];
  let asked = [];
  for (const until = Date.now() + 20000; Date.now() < until; await sleep(100)) {
    asked = fs.existsSync(askedFile) ? fs.readFileSync(askedFile, "utf8").trim().split("\n") : [];
    if (wantAsked.every((w) => asked.includes(w))) break;
  }
  check(wantAsked.every((w) => asked.includes(w)), "the switch asks for 7 and 90 days", asked);
  check(await evaluate(`document.querySelector('#range-switch button.on').getAttribute("data-days")`) === "90", "the switch shows its choice");
  // Beyond 90 days, up to a year; and the calendar months.
  const first = (offset) => { const [y, m] = today.split("-").map(Number); return localDate(new Date(y, m - 1 + offset, 1)); };
  for (const sel of ['[data-days="365"]', '[data-month="0"]', '[data-month="-1"]'])
    await evaluate(`document.querySelector('#range-switch button${sel}').click()`);
  const wantMore = [`${addDays(today, -364)} ${addDays(today, 1)}`, `${first(0)} ${addDays(today, 1)}`, `${first(-1)} ${first(0)}`];
  for (const until = Date.now() + 20000; Date.now() < until; await sleep(100)) {
    asked = fs.readFileSync(askedFile, "utf8").trim().split("\n");
    if (wantMore.every((w) => asked.includes(w))) break;
  }
  check(wantMore.every((w) => asked.includes(w)), "a year, this month and last month asked", asked);
  check(await waitFor(`document.getElementById("project-range").textContent.startsWith("· last month (")`), "the tables name the month");
  await evaluate(`document.querySelector('#range-switch button[data-days="90"]').click()`);
  check(p.resources.some((r) => r === `${url}api/sessions?date=${today}`), "the request carries the picker's date", p.resources);
  await screenshot("dashboard-light.png");

  await theme("dark");
  p = await evaluate(READ_PAGE);
  check(p.bg === "rgb(32, 31, 29)", "dark background", p.bg);
  check(p.accent === "#e1ad66", "dark accent token", p.accent);
  check(p.liveColour === "rgb(225, 173, 102)", "live cost in the dark accent", p.liveColour);
  const darkSeg = await evaluate(`getComputedStyle(document.querySelector("#history .seg")).backgroundColor`);
  check(darkSeg === "rgb(193, 103, 63)", "bars keep the tool colours in dark mode", darkSeg);
  await screenshot("dashboard-dark.png");
  await theme("light");

  // A click on a day opens it in the day view.
  await evaluate(`document.querySelectorAll("#history .day")[2].click()`);
  const clicked = addDays(today, -4);
  check(await evaluate(`document.getElementById("date").value`) === clicked, "a click on a day sets the picker", clicked);
  const tapped = await evaluate(`document.getElementById("day-figure").textContent`);
  check(tapped.startsWith(`${clicked} $1.00`), "a tap on a day shows its figure", tapped);
  check(await waitFor(`location.search === "?date=${clicked}"`), "the picked date is in the address");
  check(await waitFor(`performance.getEntriesByType("resource").some((e) => e.name.endsWith("api/sessions?date=${clicked}"))`),
        "a click on a day asks for that day");

  // Another day through the picker: the empty states.
  await evaluate(`(() => { const d = document.getElementById("date"); d.value = "2024-01-01"; d.dispatchEvent(new Event("change")); })()`);
  check(await waitFor(`document.querySelector("#table .empty") !== null`), "empty day rendered");
  p = await evaluate(READ_PAGE);
  check(JSON.stringify(p.cards) === JSON.stringify(["$0.00", "0", "$0.00", "-", "0", "0"]), "empty day cards", p.cards);
  check(p.chartEmpty === "No sessions yet for this date", "chart empty state", p.chartEmpty);
  check(p.tableEmpty === "No sessions recorded for this date", "table empty state", p.tableEmpty);
  // Costs no usage tool could give are said above the figures, not left as $0.00.
  check(await evaluate(`(() => { const n = document.getElementById("usage-note"); return !n.hidden && n.textContent; })()`) ===
        "Costs unavailable: ccusage cannot start: Bad EXE format", "no usage tool is said on the page");
  check(p.resources.includes(`${url}api/sessions?date=2024-01-01`), "picker's value sent unchanged", p.resources);
  check(await evaluate(`location.search`) === "?date=2024-01-01", "the picker's date in the address", await evaluate(`location.search`));
  check(JSON.stringify(p.labels.slice(0, 1)) === JSON.stringify(["Total 2024-01-01"]), "the total names its day", p.labels);

  // Columns that carry nothing on any row are left out.
  await evaluate(`(() => { const d = document.getElementById("date"); d.value = "2024-01-04"; d.dispatchEvent(new Event("change")); })()`);
  check(await waitFor(`document.querySelector('#table tr[data-id="9"]') !== null`), "a day with bare rows");
  p = await evaluate(READ_PAGE);
  check(JSON.stringify(p.heads) === JSON.stringify(["Tool", "Start", "Duration", "Repo", "Tokens", "Cost", "Status"]),
        "model, tier and terminal collapse when no row has one", p.heads);
  // Seen in the logs only, unpriced, and the history read's progress above the cards.
  await evaluate(`(() => { const d = document.getElementById("date"); d.value = "2024-01-05"; d.dispatchEvent(new Event("change")); })()`);
  check(await waitFor(`document.querySelector('#table tr[data-id="log:c-1"]') !== null`), "a log-only row");
  const logRow = await evaluate(`document.querySelector('#table tr[data-id="log:c-1"]').textContent`);
  check(logRow.includes("seen in logs only") && logRow.includes("unpriced") && !logRow.includes("$0.00"),
        "a log-only row says so, and unpriced is not free", logRow);
  check(await evaluate(`document.getElementById("history-progress").textContent`) ===
        "Reading history: 1,240 of 3,173 conversations", "the history read's progress",
        await evaluate(`document.getElementById("history-progress").textContent`));
  await evaluate(`(() => { const d = document.getElementById("date"); d.value = "2024-01-01"; d.dispatchEvent(new Event("change")); })()`);
  check(await waitFor(`document.querySelector("#table .empty") !== null`), "back on the empty day");
  check(await evaluate(`document.getElementById("history-progress").hidden`) === true, "no progress when no read runs");

  // A date whose document cannot be made answers 503 with the reason: the label shows it, the page keeps its content.
  await evaluate(`(() => { const d = document.getElementById("date"); d.value = "2024-01-02"; d.dispatchEvent(new Event("change")); })()`);
  check(await waitFor(`document.getElementById("status").textContent === "unavailable: no document"`), "failed request shows the reason");
  p = await evaluate(READ_PAGE);
  check(p.tableEmpty === "No sessions recorded for this date", "failed request keeps what was shown");
  await evaluate(`(() => { const d = document.getElementById("date"); d.value = "${today}"; d.dispatchEvent(new Event("change")); })()`);
  check(await waitFor(`document.getElementById("status").textContent === "updated just now"`), "recovers on the next success");

  // Answers may come back in another order than they were asked for: a slow answer for a date
  // the picker has left never replaces what the picker's own date shows.
  fs.writeFileSync(path.join(docs, "2024-01-03.json"), JSON.stringify(emptyDoc));
  fs.writeFileSync(path.join(docs, "2024-01-03.delay"), "2000");
  await evaluate(`(() => { const d = document.getElementById("date"); d.value = "2024-01-03"; d.dispatchEvent(new Event("change")); d.value = "${today}"; d.dispatchEvent(new Event("change")); })()`);
  check(await waitFor(`document.getElementById("status").textContent === "updated just now"`), "the picked date is shown");
  const served = path.join(docs, "2024-01-03.served");
  for (const until = Date.now() + 60000; !fs.existsSync(served) && Date.now() < until;) await sleep(50);
  check(fs.existsSync(served), "the slow answer was built");
  await sleep(500);  // its way to the page
  p = await evaluate(READ_PAGE);
  check(JSON.stringify(p.cards) === JSON.stringify(["~$0.30", "7", "$0.30", "~$0.0040", "1,234,567", "2"]),
        "a late answer for another date leaves the shown day alone", p.cards);

  // Left open on today, the page moves on with the local date: a jump of the
  // zone from UTC+14 to UTC-11 stands in for midnight passing.
  await page("Emulation.setTimezoneOverride", { timezoneId: "Pacific/Pago_Pago" });
  const nextToday = await evaluate(`(() => { const d = new Date(); const p = (n) => String(n).padStart(2, "0"); return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate()); })()`);
  check(nextToday !== today, "the zone jump changes the local date", [today, nextToday]);
  check(await waitFor(`document.getElementById("date").value === "${nextToday}"`), "the picker follows the new local date");
  check(await waitFor(`performance.getEntriesByType("resource").some((e) => e.name.endsWith("api/sessions?date=${nextToday}"))`),
        "the new day is asked for");
  await page("Emulation.setTimezoneOverride", { timezoneId: "" });
  await evaluate(`(() => { const d = document.getElementById("date"); d.value = "${today}"; d.dispatchEvent(new Event("change")); })()`);
  check(await waitFor(`document.getElementById("status").textContent === "updated just now"`), "back on today");

  // A bookmarked day opens on its date; today's address carries none.
  const bookmarked = waitEvent("Page.loadEventFired");
  await page("Page.navigate", { url: url + "?date=2024-01-01" });
  await bookmarked;
  check(await waitFor(`document.getElementById("date").value === "2024-01-01" && document.querySelector("#table .empty") !== null`),
        "a bookmarked day opens on its date");
  await evaluate(`(() => { const d = document.getElementById("date"); d.value = "${today}"; d.dispatchEvent(new Event("change")); })()`);
  check(await waitFor(`location.search === "" && document.querySelectorAll("#table tbody tr").length === 7`), "today's address carries no date");

  // ---- the narrow window: 390 px, a side panel or a phone ----
  await page("Emulation.setDeviceMetricsOverride", { width: 390, height: 844, deviceScaleFactor: 1, mobile: true });
  check(await waitFor(`window.innerWidth === 390 && !document.getElementById("limits").hidden`), "390 px wide, limits shown");
  await sleep(900);
  const NARROW = `(() => {
    const box = (e) => e.getBoundingClientRect();
    const overlaps = [];
    for (const tr of document.querySelectorAll(".split tbody tr")) {
      const cells = [...tr.children];
      cells.forEach((td, i) => {
        if (td.classList.contains("num") && td.scrollWidth > td.clientWidth + 1) overlaps.push(td.textContent);
        if (i + 1 < cells.length && box(td).right > box(cells[i + 1]).left + 1) overlaps.push(td.textContent);
      });
    }
    const wrap = document.querySelector("#table .table-wrap");
    const costSeen = () => {
      const c = box(wrap.querySelector("th.cost")), w = box(wrap);
      return c.left >= w.left - 1 && c.right <= w.right + 1;
    };
    wrap.scrollLeft = 0;
    const atStart = costSeen();
    wrap.scrollLeft = wrap.scrollWidth;
    const atEnd = costSeen();
    wrap.scrollLeft = 0;
    return {
      pageFits: document.documentElement.scrollWidth <= window.innerWidth,
      overlaps, atStart, atEnd,
      bars: [...document.querySelectorAll("#limits .limit-track")].map((t) => box(t).width),
      firstCard: document.querySelector(".card-label").textContent,
    };
  })()`;
  for (const scheme of ["light", "dark"]) {
    await theme(scheme);
    const n = await evaluate(NARROW);
    check(n.pageFits, `390 px ${scheme}: the page fits the window`, n);
    check(n.overlaps.length === 0, `390 px ${scheme}: By project / By model columns do not overlap`, n.overlaps);
    check(n.atStart && n.atEnd, `390 px ${scheme}: Cost never scrolls away`, n);
    check(n.bars.length === 1 && n.bars[0] >= 200, `390 px ${scheme}: limit bars keep their width`, n.bars);
    check(n.firstCard === "Total today", `390 px ${scheme}: the day's total comes first`, n.firstCard);
    await screenshot(`dashboard-390-${scheme}.png`);
  }
  await page("Emulation.clearDeviceMetricsOverride", {});
  await theme("light");
  await sleep(300);
  for (const scheme of ["light", "dark"]) {
    await theme(scheme);
    p = await evaluate(READ_PAGE);
    check(p.tableFits === true && p.pageFits === true, `1280 px ${scheme}: the table fits`, [p.tableFits, p.pageFits]);
    await screenshot(`dashboard-1280-${scheme}.png`);
  }
  await theme("light");

  // The server stops: "connection lost" within a refresh cycle, then the growing age of the last data.
  server.kill("SIGTERM");
  await new Promise((r) => server.once("exit", r));
  // A refresh cycle is 5 s; a loaded machine may take longer to run it.
  check(await waitFor(`document.getElementById("status").textContent === "connection lost"`, 60000), "stopped server shows connection lost");
  const ages = [];
  const until = Date.now() + 60000;
  while (Date.now() < until && ages.length < 4) {
    const s = await evaluate(`document.getElementById("status").textContent`);
    const m = s.match(/^updated (\d+)s ago$/);
    if (m && (ages.length === 0 || ages[ages.length - 1] !== Number(m[1]))) ages.push(Number(m[1]));
    await sleep(100);
  }
  // One step per second tick; a slow look at the page may miss some of them.
  check(ages.length >= 3 && ages.every((a, i) => i === 0 || a > ages[i - 1]), "age grows with each second", ages);

  // ---- the same page against a real database, through the reporting code ----
  const home = path.join(work, "home");
  fs.mkdirSync(home);
  const seedRows = [
    { tool: "Claude Code", started_at: "2024-03-05T00:30:00+00:00", ended_at: "2024-03-05T01:32:05+00:00",
      metadata: { pid: 101, repo: HOSTILE_REPO, terminal: "iTerm" },
      enrichment: { tokens_total: 1234567, cost_usd: 0.3, models: "claude-sonnet-4", tier: "max",
                    enrichment_source: "ccusage", enrichment_status: "matched" } },
    { tool: "Gemini CLI", started_at: "2024-03-05T02:00:00+00:00", ended_at: "2024-03-05T02:02:05+00:00",
      metadata: { pid: 102, repo: "/src/\u00dcn\u00efcod\u00e9", terminal: "Windows Terminal" },
      enrichment: { tokens_total: 10, cost_usd: 0.1, enrichment_status: "approximate_daily" } },
    { tool: "Aider", started_at: "2024-03-05T03:00:00+00:00", ended_at: "2024-03-05T03:00:05+00:00",
      metadata: { pid: 103 }, enrichment: { enrichment_status: "too_short" } },
    { tool: "Aider", started_at: "2024-03-05T04:00:00+00:00", ended_at: "2024-03-05T04:10:00+00:00",
      metadata: { pid: 104 }, enrichment: { enrichment_status: "no_data" } },
    // A session of two models, each priced by the usage tool.
    { tool: "Claude Code", started_at: "2024-03-06T02:00:00+00:00", ended_at: "2024-03-06T02:40:00+00:00",
      metadata: { pid: 105, repo: "/src/two", terminal: "iTerm" },
      enrichment: { tokens_total: 5000, cost_usd: 0.4, models: "claude-opus-4-1-20250805,claude-haiku-4-5-20251001",
                    enrichment_source: "ccusage", enrichment_status: "matched" },
      model_split: [{ model: "claude-opus-4-1-20250805", tokens_total: 3000, cost_usd: 0.35 },
                    { model: "claude-haiku-4-5-20251001", tokens_total: 2000, cost_usd: 0.05 }] },
  ];
  const seedFile = path.join(work, "seed.json");
  fs.writeFileSync(seedFile, JSON.stringify(seedRows));
  const env = { PATH: process.env.PATH, HOME: home, TZ: process.env.TZ || "UTC" };
  const dbServer = startServer(["--db", path.join(home, "dash.db"), "--seed", seedFile], env);
  const dbUrl = await dbServer.url;
  try {
    const reloaded = waitEvent("Page.loadEventFired");
    await page("Page.navigate", { url: dbUrl });
    await reloaded;
    await evaluate(`(() => { const d = document.getElementById("date"); d.value = "2024-03-05"; d.dispatchEvent(new Event("change")); })()`);
    check(await waitFor(`document.querySelectorAll("tbody tr").length === 2`, 20000), "real database rows rendered");
    await sleep(900);
    p = await evaluate(READ_PAGE);
    // Nothing of that day still runs: no tool is active.
    check(JSON.stringify(p.cards) === JSON.stringify(["$0.40", "2", "$0.40", "-", "1,234,577", "0"]), "real database cards", p.cards);
    const bars = p.bars.map((b) => [b.name, parseFloat(b.width), b.amount]);
    check(JSON.stringify(bars) === JSON.stringify([["Claude Code CLI", 30, "$0.30 · 75%"], ["Gemini CLI", 10, "$0.10 · 25%"]]),
          "real database chart", bars);
    const cells = p.rows.map((r) => r.cells);
    check(JSON.stringify(cells) === JSON.stringify([
      ["Claude Code CLI", "14:30", "1h2m", HOSTILE_FOLDER, "claude-sonnet-4", "1,234,567", "$0.30", "closed", "max", "iTerm"],
      ["Gemini CLI", "16:00", "2m5s", "\u00dcn\u00efcod\u00e9", "-", "10", "$0.10", "closed (approx)", "-", "Windows Terminal"],
    ]), "real database table", cells);
    check(p.pwned === null && p.images === 0, "stored repo text ran nothing");
    const raw = await evaluate(`fetch("/api/sessions?date=2024-03-05").then((r) => r.text())`);
    check(/^[\x00-\x7f]*$/.test(raw) && raw.includes("\\u00dc"), "day document is ASCII with \\u escapes", raw.slice(0, 200));
    const doc = JSON.parse(raw);
    check(JSON.stringify(Object.keys(doc)) === JSON.stringify(["date", "totals", "per_tool", "sessions", "hidden_noise_count", "history"]),
          "day document keys in order", Object.keys(doc));
    check(doc.hidden_noise_count === 1, "noise row hidden and counted", doc.hidden_noise_count);
    check(p.dayCsv === "/api/sessions.csv?since=2024-03-05&until=2024-03-06", "the day's CSV link follows the picker", p.dayCsv);
    const csv = await evaluate(`fetch("/api/sessions.csv?since=2024-03-05&until=2024-03-06").then(async (r) => [r.headers.get("content-type"), await r.text()])`);
    check(csv[0] === "text/csv; charset=utf-8", "CSV content type", csv[0]);
    const lines = csv[1].split("\r\n");
    check(lines[0] === "date,start,end,tool,project,models,input_tokens,output_tokens,cache_read_tokens,cache_write_tokens,total_tokens,cost_usd,figures,premium_requests" &&
          lines.length === 4 && lines[3] === "", "CSV: header, two rows", lines);
    // Local times as a spreadsheet reads them (TZ is UTC+14 here), cost as a plain number, final or live.
    check(lines[1].startsWith("2024-03-05,2024-03-05 14:30:00,2024-03-05 15:32:05,Claude Code CLI,") &&
          lines[1].endsWith(",1234567,0.3,final,"), "CSV: a session's line", lines[1]);
    check(csv[1].includes("\"/src/<script>window.__pwned=1</script>\"\"quoted\"\" 'single'") && csv[1].includes("/src/\u00dcn\u00efcod\u00e9"),
          "CSV cells quoted, UTF-8 as it is", csv[1].slice(0, 400));
    const dailyCsv = await evaluate(`fetch("/api/daily.csv?since=2024-03-05&until=2024-03-06").then(async (r) => [r.headers.get("content-disposition"), await r.text()])`);
    check(dailyCsv[0] === 'attachment; filename="tavrolin-daily-2024-03-05.csv"' &&
          dailyCsv[1] === "date,tools,sessions,input_tokens,output_tokens,cache_read_tokens,cache_write_tokens,total_tokens,cost_usd,final_cost_usd,live_cost_usd,premium_requests\r\n" +
                          "2024-03-05,\"Claude Code CLI, Gemini CLI\",2,0,0,0,0,1234577,0.4,0.4,0,\r\n", "the daily export", dailyCsv);
    const badCsv = await evaluate(`fetch("/api/sessions.csv?since=2024-13-01").then(async (r) => [r.status, r.headers.get("content-type"), await r.text()])`);
    check(badCsv[0] === 400 && badCsv[1] === "text/plain; charset=utf-8" && badCsv[2] === "since is not a date (YYYY-MM-DD)\n", "a CSV's error is text", badCsv);
    const bad = await evaluate(`fetch("/api/range?since=2024-13-01").then(async (r) => [r.status, await r.text()])`);
    check(bad[0] === 400 && bad[1] === '{"error":"since is not a date (YYYY-MM-DD)"}', "a malformed bound is a 400 with its reason", bad);
    const range = await evaluate(`fetch("/api/range?since=2024-03-04&until=2024-03-07").then((r) => r.json())`);
    check(JSON.stringify(range.days.map((d) => d.date)) === JSON.stringify(["2024-03-04", "2024-03-05", "2024-03-06"]) &&
          JSON.stringify(range.days[1].totals) === JSON.stringify(doc.totals) &&
          JSON.stringify(range.days[1].per_tool) === JSON.stringify(doc.per_tool), "the range's day equals its day document", range.days[1]);
    await screenshot("dashboard-database.png");

    // A session of two models: a click or a tap on its cost opens each model's part, in sight at both widths.
    await evaluate(`(() => { const d = document.getElementById("date"); d.value = "2024-03-06"; d.dispatchEvent(new Event("change")); })()`);
    check(await waitFor(`document.querySelectorAll("#table button.split-toggle").length === 1`, 20000),
          "a session of two models offers its split");
    const twoModels = await evaluate(`fetch("/api/sessions?date=2024-03-06").then((r) => r.json())`);
    check(JSON.stringify(twoModels.sessions[0].model_split.map((m) => [m.model, m.tokens_total, m.cost_usd])) ===
          JSON.stringify([["claude-opus-4-1-20250805", 3000, 0.35], ["claude-haiku-4-5-20251001", 2000, 0.05]]),
          "the day document lists each model's part", twoModels.sessions[0]);
    const byModel = await evaluate(`fetch("/api/range?since=2024-03-06&until=2024-03-07").then((r) => r.json())`);
    check(JSON.stringify(byModel.per_model.map((m) => [m.name, m.count, m.cost])) ===
          JSON.stringify([["claude-opus-4-1-20250805", 1, 0.35], ["claude-haiku-4-5-20251001", 1, 0.05]]),
          "By model counts each model's part", byModel.per_model);
    const SPLIT = `(() => {
      const b = document.querySelector("#table button.split-toggle");
      b.scrollIntoView({ block: "center" });
      const w = document.querySelector("#table .table-wrap").getBoundingClientRect();
      const seen = (e) => { const x = e.getBoundingClientRect(); return x.width > 0 && x.left >= w.left - 1 && x.right <= w.right + 1; };
      const r = b.getBoundingClientRect(), list = document.querySelector("#table .split-list");
      return { expanded: b.getAttribute("aria-expanded"), x: r.left + r.width / 2, y: r.top + r.height / 2, toggleSeen: seen(b),
               parts: list ? [...list.querySelectorAll("tr")].map((tr) => [...tr.children].map((td) => td.textContent)) : null,
               partsSeen: list ? [...list.querySelectorAll("td")].every(seen) : null,
               pageFits: document.documentElement.scrollWidth <= window.innerWidth };
    })()`;
    const press = async (x, y, touch) => {
      if (touch) {
        await page("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x, y }] });
        await page("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
      } else {
        await page("Input.dispatchMouseEvent", { type: "mousePressed", x, y, button: "left", clickCount: 1 });
        await page("Input.dispatchMouseEvent", { type: "mouseReleased", x, y, button: "left", clickCount: 1 });
      }
    };
    const parts = [["claude-opus-4-1-20250805", "3,000 tokens", "$0.35"], ["claude-haiku-4-5-20251001", "2,000 tokens", "$0.05"]];
    for (const width of [1280, 390]) {
      const touch = width === 390;
      if (touch) {
        await page("Emulation.setDeviceMetricsOverride", { width: 390, height: 844, deviceScaleFactor: 1, mobile: true });
        await page("Emulation.setTouchEmulationEnabled", { enabled: true, maxTouchPoints: 1 });
        check(await waitFor(`window.innerWidth === 390`), "390 px wide for the split");
      }
      for (const scheme of ["light", "dark"]) {
        await theme(scheme);
        const what = `${width} px ${scheme}`;
        let sp = await evaluate(SPLIT);
        check(sp.expanded === "false" && sp.parts === null && sp.toggleSeen, `${what}: the split starts closed, its button in sight`, sp);
        await press(sp.x, sp.y, touch);
        check(await waitFor(`document.querySelector("#table button.split-toggle").getAttribute("aria-expanded") === "true"`),
              `${what}: a ${touch ? "tap" : "click"} opens the split`);
        sp = await evaluate(SPLIT);
        check(JSON.stringify(sp.parts) === JSON.stringify(parts), `${what}: each model's tokens and cost`, sp.parts);
        check(sp.partsSeen && sp.pageFits, `${what}: the parts are in sight and the page fits`, sp);
        await screenshot(`models-${width}-${scheme}.png`);
        sp = await evaluate(SPLIT);  // the capture may have moved the page
        await press(sp.x, sp.y, touch);
        check(await waitFor(`document.querySelector("#table .split-list") === null`), `${what}: a second ${touch ? "tap" : "click"} closes it`);
      }
      if (touch) {
        await page("Emulation.setTouchEmulationEnabled", { enabled: false });
        await page("Emulation.clearDeviceMetricsOverride", {});
      }
    }
    await theme("light");
  } finally {
    dbServer.proc.kill("SIGTERM");
  }
} catch (e) {
  failures.push("error: " + (e.stack || e));
} finally {
  try { server.kill("SIGTERM"); } catch {}
  await closeBrowser();
  try { fs.rmSync(work, { recursive: true, force: true, maxRetries: 5 }); } catch {}
}

if (failures.length) {
  console.error("dashboard page: " + failures.length + " failure(s)\n  " + failures.join("\n  "));
  process.exit(1);
}
console.log("dashboard page: all checks passed; screenshots in " + args.artifacts);
process.exit(0);
