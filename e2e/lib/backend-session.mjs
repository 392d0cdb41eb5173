// A fake service, the real `zandrel serve` against it and a page in the shared
// browser: what every test against the real backend starts with.
import { pageErrors } from "./browser.mjs";
import { startFakeService } from "./fake-service.mjs";
import { startZandrel } from "./zandrel.mjs";

export async function backendSession(browser, apiKey, serviceOptions, zandrelOptions = {}) {
  const service = await startFakeService(serviceOptions);
  const zandrel = await startZandrel({ serviceUrl: service.url, apiKey, ...zandrelOptions });
  const page = await browser.context.newPage();
  const errors = pageErrors(page);
  return {
    page,
    errors,
    zandrel,
    service,
    async close() {
      await page.close();
      await zandrel.stop();
      await service.close();
    },
  };
}
