// The front end alone: how the Liveries page keeps up with typing in the
// filter against a fake bridge that answers at once, the time from a keystroke
// to the list showing its matches, with 2,000 items against a baseline of 20
// items measured in the same run. The figures with the real backend are in
// liveries-real.mjs. Prints one line per size and
// the ratio; asserts nothing (these machines are noisy).
import { openBrowser } from "../lib/browser.mjs";
import { serveDist } from "../lib/static-server.mjs";
import { installFakeBridge, livery } from "../lib/fake-bridge.mjs";

const WORDS = ["Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta"];
const items = (n) => Array.from({ length: n }, (_, i) => livery(n - i, { folder: `${WORDS[i % WORDS.length]}_Racing_${n - i}`, status: i % 3 ? "Unchanged" : "New" }));
const TYPED = "alpha_rac";

async function measure(server, browser, count) {
  const list = items(count);
  const matching = (text) => list.filter((it) => it.Livery.folder_name.toLowerCase().includes(text)).length;
  const page = await browser.context.newPage();
  await installFakeBridge(page, { items: list });
  await page.goto(`${server.url}#/liveries`);
  await page.getByTestId("livery-card").first().waitFor();
  await page.getByTestId("filter-summary").getByText(`Showing ${count} of ${count} items (filters off)`).waitFor();
  const input = page.getByTestId("filter-name");
  await input.focus();
  const times = [];
  for (let round = 0; round < 3; round++) {
    for (let i = 1; i <= TYPED.length; i++) {
      const expected = `Showing ${matching(TYPED.slice(0, i))} of ${count} items (filters active)`;
      const calls = await page.evaluate(() => window.__fake.count("GetSyncItemCardPage"));
      const start = await page.evaluate(() => performance.now());
      await page.keyboard.type(TYPED[i - 1]);
      await page.waitForFunction(
        ([text, n]) =>
          window.__fake.count("GetSyncItemCardPage") > n &&
          document.querySelector('[data-testid="filter-summary"]').textContent === text,
        [expected, calls],
      );
      // One more frame, so the grid has been laid out and painted.
      const end = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
      times.push(end - start);
      if (process.env.BENCH_VERBOSE) console.log(count, round, TYPED.slice(0, i), (end - start).toFixed(1));
    }
    await input.fill("");
    await page.getByTestId("filter-summary").getByText(`Showing ${count} of ${count} items (filters off)`).waitFor();
  }
  await page.close();
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], worst: times[times.length - 1] };
}

const server = await serveDist();
const browser = await openBrowser();
try {
  const base = await measure(server, browser, 20);
  const big = await measure(server, browser, 2000);
  const f = (ms) => `${ms.toFixed(1)} ms`;
  console.log(`filter typing (front end only, fake bridge), 20 items:    median ${f(base.median)}, worst ${f(base.worst)} per keystroke`);
  console.log(`filter typing (front end only, fake bridge), 2000 items:  median ${f(big.median)}, worst ${f(big.worst)} per keystroke`);
  console.log(`filter typing (front end only, fake bridge), ratio 2000/20: median ${(big.median / base.median).toFixed(2)}x`);
} finally {
  await browser.close();
  await server.close();
}
