// Readers for the Windows files the packaging makes, so that tests on Linux can look inside
// them: the subsystem and the resources of a PE executable (icon groups, version information),
// a shell link (.lnk, as Explorer and the Start menu read it) and the entries of a zip archive.
import { inflateRawSync } from "node:zlib";

const RT_ICON = 3;
const RT_GROUP_ICON = 14;
const RT_VERSION = 16;

/**
 * The subsystem a PE file asks Windows for: 2 for a GUI program (no console of its own), 3 for
 * a console program.
 */
export function peSubsystem(buf) {
  if (buf.toString("latin1", 0, 2) !== "MZ") throw new Error("not an MZ executable");
  const pe = buf.readUInt32LE(0x3c);
  if (buf.toString("latin1", pe, pe + 4) !== "PE\0\0") throw new Error("no PE signature");
  // The optional header follows the 20 bytes of the COFF header; the subsystem is at 68 in
  // both its 32- and 64-bit forms.
  return buf.readUInt16LE(pe + 4 + 20 + 68);
}

/**
 * The resources of a PE file (32- or 64-bit): a map from numeric type to a list of
 * { id, language, data } with the resource's bytes. Named (non-numeric) entries get id null.
 */
export function peResources(buf) {
  if (buf.toString("latin1", 0, 2) !== "MZ") throw new Error("not an MZ executable");
  const pe = buf.readUInt32LE(0x3c);
  if (buf.toString("latin1", pe, pe + 4) !== "PE\0\0") throw new Error("no PE signature");
  const coff = pe + 4;
  const sectionCount = buf.readUInt16LE(coff + 2);
  const optionalSize = buf.readUInt16LE(coff + 16);
  const optional = coff + 20;
  const magic = buf.readUInt16LE(optional);
  const directories = optional + (magic === 0x20b ? 112 : 96);
  const resourceRva = buf.readUInt32LE(directories + 2 * 8);
  const sections = [];
  for (let i = 0, at = optional + optionalSize; i < sectionCount; i++, at += 40) {
    sections.push({ rva: buf.readUInt32LE(at + 12), size: Math.max(buf.readUInt32LE(at + 8), buf.readUInt32LE(at + 16)), raw: buf.readUInt32LE(at + 20) });
  }
  const offsetOf = (rva) => {
    const s = sections.find((x) => rva >= x.rva && rva < x.rva + x.size);
    if (!s) throw new Error(`RVA 0x${rva.toString(16)} is in no section`);
    return rva - s.rva + s.raw;
  };
  const out = new Map();
  if (resourceRva === 0) return out;
  const root = offsetOf(resourceRva);
  const entries = (dir) => {
    const count = buf.readUInt16LE(dir + 12) + buf.readUInt16LE(dir + 14);
    const list = [];
    for (let i = 0; i < count; i++) {
      const at = dir + 16 + i * 8;
      const name = buf.readUInt32LE(at);
      const target = buf.readUInt32LE(at + 4);
      list.push({ id: name & 0x80000000 ? null : name, sub: (target & 0x80000000) !== 0, offset: root + (target & 0x7fffffff) });
    }
    return list;
  };
  for (const type of entries(root)) {
    if (!type.sub || type.id === null) continue;
    const list = [];
    for (const name of entries(type.offset)) {
      for (const lang of entries(name.offset)) {
        const dataRva = buf.readUInt32LE(lang.offset);
        const size = buf.readUInt32LE(lang.offset + 4);
        const start = offsetOf(dataRva);
        list.push({ id: name.id, language: lang.id, data: buf.subarray(start, start + size) });
      }
    }
    out.set(type.id, list);
  }
  return out;
}

/** The icon groups of a PE file: [{ id, images: [{ width, height, bitCount, iconId, data }] }]. */
export function peIconGroups(buf) {
  const resources = peResources(buf);
  const icons = resources.get(RT_ICON) ?? [];
  return (resources.get(RT_GROUP_ICON) ?? []).map(({ id, data }) => {
    const count = data.readUInt16LE(4);
    const images = [];
    for (let i = 0; i < count; i++) {
      const at = 6 + i * 14;
      const iconId = data.readUInt16LE(at + 12);
      images.push({
        width: data[at] || 256,
        height: data[at + 1] || 256,
        bitCount: data.readUInt16LE(at + 6),
        iconId,
        data: icons.find((icon) => icon.id === iconId)?.data,
      });
    }
    return { id, images };
  });
}

/**
 * The version resource of a PE file: { fileVersion: "a.b.c.d", productVersion, strings } with
 * the string table's values (ProductName, FileVersion, ...), or null when there is none.
 */
export function peVersionInfo(buf) {
  const version = (peResources(buf).get(RT_VERSION) ?? [])[0];
  if (!version) return null;
  const data = version.data;
  const fixed = data.indexOf(Buffer.from([0xbd, 0x04, 0xef, 0xfe]));
  if (fixed < 0) throw new Error("no fixed file information in the version resource");
  const quad = (at) => [data.readUInt16LE(at + 2), data.readUInt16LE(at), data.readUInt16LE(at + 6), data.readUInt16LE(at + 4)].join(".");
  // Every key and value of the string table is UTF-16, padded with zeros to 32-bit bounds;
  // values follow their keys after one to three zero characters.
  const text = data.toString("utf16le", 0, data.length - (data.length % 2));
  const strings = {};
  for (const m of text.matchAll(/(CompanyName|FileDescription|FileVersion|InternalName|LegalCopyright|OriginalFilename|ProductName|ProductVersion|Comments)\0+([^\0]*)\0/g)) {
    strings[m[1]] = m[2];
  }
  return { fileVersion: quad(fixed + 8), productVersion: quad(fixed + 16), strings };
}

/**
 * A shell link (.lnk): { target, workingDir, arguments, iconLocation, iconIndex, description }.
 * `target` is the local base path of the link's location information.
 */
export function readShellLink(buf) {
  if (buf.readUInt32LE(0) !== 0x4c) throw new Error("not a shell link");
  const flags = buf.readUInt32LE(20);
  const unicode = (flags & 0x80) !== 0;
  const iconIndex = buf.readInt32LE(56);
  let at = 0x4c;
  if (flags & 0x1) at += 2 + buf.readUInt16LE(at); // the target's item id list
  let target = "";
  if (flags & 0x2) {
    const info = at;
    const headerSize = buf.readUInt32LE(info + 4);
    const cstring = (start) => buf.toString("latin1", start, buf.indexOf(0, start));
    if (headerSize >= 0x24 && buf.readUInt32LE(info + 28)) {
      const start = info + buf.readUInt32LE(info + 28);
      let end = start;
      while (buf.readUInt16LE(end) !== 0) end += 2;
      target = buf.toString("utf16le", start, end);
    } else if (buf.readUInt32LE(info + 8) & 0x1) {
      target = cstring(info + buf.readUInt32LE(info + 16)) + cstring(info + buf.readUInt32LE(info + 24));
    }
    at += buf.readUInt32LE(info);
  }
  const readString = () => {
    const count = buf.readUInt16LE(at);
    at += 2;
    const bytes = unicode ? count * 2 : count;
    const value = buf.toString(unicode ? "utf16le" : "latin1", at, at + bytes);
    at += bytes;
    // Some writers count the terminating zero too.
    return value.replace(/\0+$/, "");
  };
  const link = { target, iconIndex, description: "", relativePath: "", workingDir: "", arguments: "", iconLocation: "" };
  if (flags & 0x4) link.description = readString();
  if (flags & 0x8) link.relativePath = readString();
  if (flags & 0x10) link.workingDir = readString();
  if (flags & 0x20) link.arguments = readString();
  if (flags & 0x40) link.iconLocation = readString();
  return link;
}

/** The entries of a zip archive from its central directory: [{ name, size, data() }]. */
export function zipEntries(buf) {
  let end = buf.length - 22;
  while (end >= 0 && buf.readUInt32LE(end) !== 0x06054b50) end--;
  if (end < 0) throw new Error("no end of central directory");
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const list = [];
  for (let i = 0; i < count; i++) {
    if (buf.readUInt32LE(at) !== 0x02014b50) throw new Error("broken central directory");
    const method = buf.readUInt16LE(at + 10);
    const compressed = buf.readUInt32LE(at + 20);
    const size = buf.readUInt32LE(at + 24);
    const nameLength = buf.readUInt16LE(at + 28);
    const extraLength = buf.readUInt16LE(at + 30);
    const commentLength = buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.toString("utf8", at + 46, at + 46 + nameLength);
    list.push({
      name,
      size,
      method,
      data() {
        const start = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
        const raw = buf.subarray(start, start + compressed);
        if (method === 0) return raw;
        if (method === 8) return inflateRawSync(raw);
        throw new Error(`zip method ${method} of ${name} is not read here`);
      },
    });
    at += 46 + nameLength + extraLength + commentLength;
  }
  return list;
}
