// Pages of the built front end in one shared Chromium, each with the fake backend behind the
// window bridge. Call at the top of a test file: it registers the start and end of the
// browser and the static server with node:test.
import { after, before } from "node:test";
import { openBrowser, pageErrors } from "./browser.mjs";
import { installFakeBridge } from "./fake-bridge.mjs";
import { serveDist } from "./static-server.mjs";

export function fakeBackendPages(defaults = {}) {
  let server;
  let shared;
  before(async () => {
    server = await serveDist();
    shared = await openBrowser();
  });
  after(async () => {
    await shared?.close();
    await server?.close();
  });
  return {
    url: () => server.url,
    /** A fresh page on the given route; close it with close() (or browser.close()). */
    async open(route, overrides = {}, viewport = { width: 1024, height: 768 }) {
      const page = await shared.context.newPage();
      await page.setViewportSize(viewport);
      await installFakeBridge(page, { ...defaults, ...overrides });
      const errors = pageErrors(page);
      await page.goto(`${server.url}#${route}`);
      const close = () => page.close();
      return { page, errors, close, browser: { close } };
    },
  };
}
