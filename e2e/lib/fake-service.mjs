// A small livery service on 127.0.0.1: the API the client reads and the files
// it downloads. Collections answer after `delayMs`, so a run can be cancelled.
import { createServer } from "node:http";
import { createHash } from "node:crypto";

export const GOOD_KEY = "good-key";

const md5 = (text) => createHash("md5").update(text).digest("hex");
const image = { medium: "", large: "", wide: "" };

/** A car file as the game writes it: JSON in UTF-16 little-endian with a byte-order mark. */
export function carFileBytes(content) {
  return Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(JSON.stringify(content), "utf16le")]);
}

const TEAMS = ["Alpha", "Beta", "Gamma", "Delta"];
const RICH_TEAMS = ["Apex", "Blackline", "Corsa", "Dune", "Ember", "Fjord", "Granite", "Halcyon", "Iris", "Jade", "Kestrel", "Lumen"];
const RICH_CARS = [
  ["BMW M4 GT3", "BMW_M4"],
  ["Porsche 992 GT3 R", "Porsche_992"],
  ["Ferrari 296 GT3", "Ferrari_296"],
  ["Audi R8 LMS evo II", "Audi_R8"],
  ["Mercedes-AMG GT3 Evo", "AMG_GT3"],
  ["Lamborghini Huracan GT3 EVO2", "Huracan_Evo2"],
  ["McLaren 720S GT3 Evo", "McLaren_720S"],
  ["Aston Martin V8 Vantage GT3", "Vantage_GT3"],
];
const RICH_FILES = ["livery.json", "decals.png", "sponsors.png", "decals_1.dds", "sponsors_1.dds"];

/**
 * Options: `carFiles` gives the first livery of each collection one car file
 * ("car_<id>.json"); `release` is served as the release manifest
 * "/current.json" (404 without); `autoFollow` is the user's auto-follow value.
 *
 * Large libraries: `detailed` makes records as the service sends them for a
 * busy user (three preview sizes, avatars, a description, five files and one
 * or two car files per livery, folder names of team, car and number), cheap
 * enough for ten thousand liveries. `fileDelayMs` holds back every file
 * download, so that a sync of a few dozen liveries takes several seconds.
 * `folderName(id)` may give a livery its own folder name (names outside ASCII, say).
 */
export async function startFakeService({
  collections = 3,
  liveriesPerCollection = 2,
  delayMs = 0,
  fileDelayMs = 0,
  carFiles = false,
  detailed = false,
  release,
  autoFollow = "",
  folderName = () => undefined,
} = {}) {
  const files = new Map();
  let base = "";
  const liveries = new Map();
  let next = 100;
  const fileRecord = (id, n, content) => ({ id: n, name: n, checksums: { md5: md5(content) }, url: `/files/${id}/${n}`, filename: n, lastChange: "" });
  for (let c = 1; c <= collections; c++) {
    const list = [];
    for (let l = 0; l < liveriesPerCollection; l++) {
      const id = next++;
      if (detailed) {
        list.push(detailedLivery(id, files, fileRecord));
        continue;
      }
      const folder = folderName(id) ?? `${TEAMS[l % 4]}_Racing_${id}`;
      const names = ["livery.json", "decals_1.dds", "sponsors_1.dds"];
      for (const n of names) files.set(`${id}/${n}`, `${folder} ${n}\n`);
      const cars = [];
      if (carFiles && l === 0) {
        const name = `car_${id}.json`;
        const bytes = carFileBytes({ raceNumber: id, teamName: `Team ${folder}`, customSkinName: folder, carModelType: 30 });
        files.set(`${id}/${name}`, bytes);
        // The service titles a file apart from its name on disk.
        cars.push({ ...fileRecord(id, name, bytes), name: `Car of ${folder}` });
      }
      list.push({
        id,
        uuid: `uuid-${id}`,
        folder_name: folder,
        title: `${folder} livery`,
        url: "/livery/" + id,
        created: 1700000000,
        changed: 1700000000 + id,
        // Every other livery has a preview; the first author of each collection has no avatar.
        preview: { ...image, medium: id % 2 ? "" : "/images/preview.png" },
        author: { name: l === 0 ? "painter" : "lia", url: "/user/1", ...(l === 0 ? {} : { avatar: "/images/avatar.png" }) },
        artist: { type: "myself" },
        car: "BMW M4 GT3",
        files: names.map((n) => fileRecord(id, n, `${folder} ${n}\n`)),
        ...(cars.length ? { car_files: cars } : {}),
      });
    }
    liveries.set(c, list);
  }

  const withBase = (value) => JSON.parse(JSON.stringify(value).replaceAll('"/', `"${base}/`));
  // A small raster picture, as the service serves its previews and avatars (an SVG would make the
  // browser build a document per picture, which no real preview costs).
  const png = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAAAkCAIAAAC2bqvFAAAAN0lEQVR42u3PMQkAAAwDsEqv9GnoOQjEQJL2NwEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQGBzQHDQACImW+v9gAAAABJRU5ErkJggg==",
    "base64",
  );

  const answers = new Map();
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const key = req.headers["api-key"];
    const json = (status, body) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (path === "/api/userme") {
      if (key !== GOOD_KEY) return json(403, { message: "forbidden" });
      return json(200, { id: 7, name: "driver", displayName: "Driver Seven", autoFollowCollections: autoFollow });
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
      const id = Number(collection[1]);
      // Made once: a collection of thousands of liveries is a few megabytes of text.
      if (!answers.has(id)) answers.set(id, JSON.stringify(liveries.get(id) ?? []).replaceAll('"/', `"${base}/`));
      res.writeHead(200, { "Content-Type": "application/json" });
      return res.end(answers.get(id));
    }
    if (path === "/api/cars") return json(200, []);
    if (path === "/current.json" && release) return json(200, withBase(release));
    if (path.startsWith("/images/")) {
      res.writeHead(200, { "Content-Type": "image/png" });
      return res.end(png);
    }
    const file = path.startsWith("/files/") && files.get(path.slice("/files/".length));
    if (file) {
      if (fileDelayMs) await new Promise((r) => setTimeout(r, fileDelayMs));
      res.writeHead(200, { "Content-Type": "application/octet-stream" });
      return res.end(file);
    }
    res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  // The service changes a livery: one file gets new bytes (and checksum), one is withdrawn.
  const findLivery = (id) => [...liveries.entries()].find(([, list]) => list.some((l) => l.id === id));
  const changed = (collectionId) => answers.delete(collectionId);
  const changeFile = (id, name, content) => {
    const [collectionId, list] = findLivery(id);
    const livery = list.find((l) => l.id === id);
    const record = [...livery.files, ...(livery.car_files ?? [])].find((f) => f.id === name);
    files.set(`${id}/${name}`, content);
    record.checksums.md5 = md5(content);
    changed(collectionId);
  };
  // Withdrawn by its author: still listed, without a download address.
  const withdrawFile = (id, name) => {
    const [collectionId, list] = findLivery(id);
    list.find((l) => l.id === id).files.find((f) => f.name === name).url = "";
    files.delete(`${id}/${name}`);
    changed(collectionId);
  };
  return {
    url: base,
    liveries,
    files,
    changeFile,
    withdrawFile,
    close: () =>
      new Promise((r) => {
        // Gone means gone: no kept-alive connection lingers for a client to wait on.
        server.close(r);
        server.closeAllConnections();
      }),
  };
}

/** One livery of a busy user's library, its files put into `files`. */
function detailedLivery(id, files, fileRecord) {
  const team = RICH_TEAMS[id % RICH_TEAMS.length];
  const [car, carShort] = RICH_CARS[Math.floor(id / RICH_TEAMS.length) % RICH_CARS.length];
  const number = String(id % 1000).padStart(3, "0");
  const folder = `${team}_Racing_${carShort}_${number}_${id}`;
  const fileList = RICH_FILES.map((n) => {
    const content = `${folder} ${n}\n`;
    files.set(`${id}/${n}`, content);
    return fileRecord(id, n, content);
  });
  const cars = [];
  for (let k = 0; k < 1 + (id % 2); k++) {
    const name = `car_${id}_${k}.json`;
    const bytes = carFileBytes({ raceNumber: (id + k) % 1000, teamName: `${team} Racing`, customSkinName: folder, carModelType: 30 + (id % 8) });
    files.set(`${id}/${name}`, bytes);
    cars.push(fileRecord(id, name, bytes));
  }
  return {
    id,
    uuid: `7f3c${String(id).padStart(8, "0")}-1d2e-4c5b-9a8f-${String(id * 7919).padStart(12, "0").slice(-12)}`,
    folder_name: folder,
    files: fileList,
    readme: id % 3 ? "" : `Livery ${number} of ${team} Racing. Use with the ${car}.`,
    description: `${team} Racing #${number} for the ${car}, season livery with sponsors, rain and night variants.`,
    title: `${team} Racing #${number} - ${car}`,
    url: `/livery/${id}`,
    created: 1690000000 + id * 60,
    changed: 1700000000 + id * 97,
    // One livery in seven has no preview; one author in five has no avatar.
    preview: id % 7 ? { medium: `/images/preview-${id}-m.png`, large: `/images/preview-${id}-l.png`, wide: `/images/preview-${id}-w.png` } : image,
    author: { name: `${team.toLowerCase()}_paints_${id % 37}`, url: `/user/${id % 37}`, ...(id % 5 ? { avatar: `/images/avatar-${id % 37}.png` } : {}) },
    artist: { type: id % 4 ? "myself" : "other", ...(id % 4 ? {} : { title: "Studio Lumen", uri: "https://example.invalid/studio" }) },
    car,
    car_files: cars,
  };
}
