// A small livery service on 127.0.0.1: the API the client reads and the files
// it downloads. Collections answer after `delayMs`, so a run can be cancelled.
import { createServer } from "node:http";
import { createHash } from "node:crypto";

export const GOOD_KEY = "good-key";

const md5 = (text) => createHash("md5").update(text).digest("hex");
const image = { medium: "", large: "", wide: "" };

export async function startFakeService({ collections = 3, liveriesPerCollection = 2, delayMs = 0 } = {}) {
  const files = new Map();
  let base = "";
  const liveries = new Map();
  let next = 100;
  for (let c = 1; c <= collections; c++) {
    const list = [];
    for (let l = 0; l < liveriesPerCollection; l++) {
      const id = next++;
      const folder = `${["Alpha", "Beta", "Gamma", "Delta"][l % 4]}_Racing_${id}`;
      const names = ["livery.json", "decals_1.dds", "sponsors_1.dds"];
      for (const n of names) files.set(`${id}/${n}`, `${folder} ${n}\n`);
      list.push({
        id,
        uuid: `uuid-${id}`,
        folder_name: folder,
        title: `${folder} livery`,
        url: "/livery/" + id,
        created: 1700000000,
        changed: 1700000000 + id,
        // Every other livery has a preview; the first author of each collection has no avatar.
        preview: { ...image, medium: id % 2 ? "" : "/images/preview.svg" },
        author: { name: l === 0 ? "painter" : "lia", url: "/user/1", ...(l === 0 ? {} : { avatar: "/images/avatar.svg" }) },
        artist: { type: "myself" },
        car: "BMW M4 GT3",
        files: names.map((n) => ({ id: n, name: n, checksums: { md5: md5(`${folder} ${n}\n`) }, url: `/files/${id}/${n}`, filename: n, lastChange: "" })),
      });
    }
    liveries.set(c, list);
  }

  const withBase = (value) => JSON.parse(JSON.stringify(value).replaceAll('"/', `"${base}/`));
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="18"><rect width="32" height="18" fill="teal"/></svg>';

  const server = createServer(async (req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const key = req.headers["api-key"];
    const json = (status, body) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (path === "/api/userme") {
      if (key !== GOOD_KEY) return json(403, { message: "forbidden" });
      return json(200, { id: 7, name: "driver", displayName: "Driver Seven", autoFollowCollections: "" });
    }
    if (path === "/api/livery-collections/followed") {
      if (key !== GOOD_KEY) return json(403, { message: "forbidden" });
      return json(
        200,
        withBase([...liveries.keys()].map((id) => ({ id, uuid: `c${id}`, title: `Collection ${id}`, url: `/collection/${id}`, created: 0, changed: 0, author: { name: "lia", url: "/user/1" }, preview: image, description: "", community: { id: 0, uuid: "", title: "", description: "", avatar: "", preview: image, url: "" } }))),
      );
    }
    const collection = path.match(/^\/api\/livery-collection\/(\d+)\/liveries$/);
    if (collection) {
      if (delayMs) await new Promise((r) => setTimeout(r, delayMs));
      return json(200, withBase(liveries.get(Number(collection[1])) ?? []));
    }
    if (path === "/api/cars") return json(200, []);
    if (path.startsWith("/images/")) {
      res.writeHead(200, { "Content-Type": "image/svg+xml" });
      return res.end(svg);
    }
    const file = path.startsWith("/files/") && files.get(path.slice("/files/".length));
    if (file) {
      res.writeHead(200, { "Content-Type": "application/octet-stream" });
      return res.end(file);
    }
    res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  return { url: base, liveries, close: () => new Promise((r) => server.close(r)) };
}
