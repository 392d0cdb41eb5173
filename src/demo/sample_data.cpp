/*
 * Builds a fixed set of demo cars, liveries, collections, pictures and pages in memory, hands it
 * to a LiveryServer, and lays out a matching folder tree on disk for the client side.
 * MakeSampleLibrary fills one SampleLibrary in which records carry absolute addresses under
 * base_url, while the bytes behind them are stored under the bare path; ServeSampleLibrary then
 * passes both to the server. The base address, port included, therefore has to be known before the
 * library is built. PrepareSandbox draws on the same tables and content builders, so what it
 * writes agrees with what is served.
 */
#include "demo/sample_data.h"

#include <fmt/core.h>

#include <array>
#include <set>
#include <system_error>

#include "api/records.h"
#include "core/json_util.h"
#include "platform/crypto.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "sync/sync_processors.h"

namespace zandrel::demo {

namespace fs = std::filesystem;

namespace {

// Dates of the sample data: early June 2024, so the pages show realistic relative times.
constexpr int64_t kEpoch = 1717200000;

// One row describes a livery and the car that wears it. The folder name serves three ends: the
// livery's FolderName, the customSkinName inside the car file, and the car file's own name, so it
// has to be unique and valid as a file name.
struct Team {
  const char* name;
  const char* folder;
  int number;
  // Counts from 0, unlike the ids in that table: 0 selects the Porsche, whose id is 1 and whose
  // game_id is 34.
  int car;  // index into kCars
  const char* colour1;
  const char* colour2;
};

// Two numberings meet here: id goes into the service's car record, while game_id is also what a
// car file holds as carModelType.
struct CarModel {
  int64_t id;
  int64_t game_id;
  const char* title;
};

// Rows of kTeams refer to these by position, so a new car belongs at the end; one inserted earlier
// would shift the car of the teams that point past it.
constexpr std::array<CarModel, 8> kCars = {{
    {1, 34, "Porsche 911 GT3 R (992)"},
    {2, 30, "BMW M4 GT3"},
    {3, 32, "Ferrari 296 GT3"},
    {4, 33, "Lamborghini Huracan GT3 EVO2"},
    {5, 25, "Mercedes-AMG GT3 2020"},
    {6, 31, "Audi R8 LMS GT3 evo II"},
    {7, 35, "McLaren 720S GT3 Evo"},
    {8, 20, "Aston Martin V8 Vantage GT3"},
}};

// Liveries 2001 to 2015, in this order.
constexpr std::array<Team, 15> kTeams = {{
    {"Nordlicht Motorsport", "Nordlicht_Motorsport_7", 7, 0, "#1d4ed8", "#f8fafc"},
    {"Rosso Corsa Sprint", "Rosso_Corsa_Sprint_51", 51, 2, "#dc2626", "#facc15"},
    {"Blue Hour Racing", "Blue_Hour_Racing_24", 24, 1, "#0ea5e9", "#0f172a"},
    {"Verde Lampo", "Verde_Lampo_63", 63, 3, "#16a34a", "#f97316"},
    {"Silberpfeil Junior", "Silberpfeil_Junior_4", 4, 4, "#94a3b8", "#111827"},
    {"Kestrel Endurance", "Kestrel_Endurance_88", 88, 5, "#7c3aed", "#fde047"},
    {"Papaya Dawn", "Papaya_Dawn_59", 59, 6, "#fb923c", "#1e293b"},
    {"Heritage Green", "Heritage_Green_97", 97, 7, "#166534", "#e5e7eb"},
    {"Midnight Pit Crew", "Midnight_Pit_Crew_12", 12, 0, "#111827", "#22d3ee"},
    {"Copper Coast", "Copper_Coast_33", 33, 1, "#b45309", "#fef3c7"},
    {"Alpine Fog", "Alpine_Fog_21", 21, 5, "#e2e8f0", "#0369a1"},
    {"Friday Club Yellow", "Friday_Club_Yellow_5", 5, 3, "#eab308", "#111827"},
    {"Friday Club Magenta", "Friday_Club_Magenta_6", 6, 2, "#c026d3", "#f1f5f9"},
    {"Night Shift Racing", "Night_Shift_Racing_99", 99, 4, "#312e81", "#f43f5e"},
    {"Gravel Trap Heroes", "Gravel_Trap_Heroes_42", 42, 6, "#65a30d", "#0c0a09"},
}};

// With avatar false the author record gets no Avatar address and no picture is stored, which
// covers the case of an author without one; colour then goes unused.
struct Person {
  const char* name;
  const char* handle;
  const char* colour;
  bool avatar;
};

// Liveries and collections take their authors from here in rotation, by index modulo the size.
constexpr std::array<Person, 4> kAuthors = {{
    {"Lia Kowalski", "lia", "#db2777", true},
    {"speedpaint", "speedpaint", "#2563eb", true},
    {"Max Decals", "maxdecals", "#059669", true},
    {"Otto Brenner", "otto", "#6b7280", false},
}};

std::string Md5Hex(std::string_view bytes) { return platform::Md5Hex(bytes); }

// The bit-by-bit form of the CRC-32 that PNG prescribes, low bit first, with the register inverted
// at the start and at the end. It needs no lookup table, which is fast enough for pictures of a
// few kilobytes.
uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // Subtracting the low bit from zero gives a mask of all ones when the bit is set and zero when
    // it is clear, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// Highest byte first, as PNG and the zlib checksum need it: 96 becomes 00 00 00 60.
void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Lowest byte first, as the DDS header needs it: 124 becomes 7C 00 00 00.
void PutLe32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone, but the checksum covers type and data together, hence the
// joined body. Empty data is valid and gives a chunk of 12 bytes, as for IEND.
void PngChunk(std::string& out, std::string_view type, std::string_view data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out.append(body);
  PutBe32(out, Crc32(body));
}

// A colour of a small palette picked by the seed and the position: stripes and a band, so the
// textures differ from livery to livery.
std::array<uint8_t, 3> Pixel(int x, int y, uint32_t seed) {
  // The multiplication wraps modulo 2^32 and scatters neighbouring seeds, so consecutive livery
  // ids get unlike colours: 2001 gives (175, 158, 48) and 2002 gives (77, 213, 170).
  uint32_t a = seed * 2654435761u;
  std::array<uint8_t, 3> base{static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                              static_cast<uint8_t>(a >> 8)};
  // Diagonal stripes 8 pixels wide, shifted by 0 to 6 pixels. Seed 2001 shifts by 6, so in the top
  // row x = 0 and 1 are bright and the dark stripe starts at x = 2.
  bool stripe = ((x + y + static_cast<int>(seed % 7)) / 8) % 2 == 0;
  // Rows 21 to 27. The test comes before the stripes and so wins over them; a picture needs more
  // than 21 rows to show the band.
  bool band = y > 20 && y < 28;
  if (band) return {240, 240, 240};
  if (stripe) return base;
  return {static_cast<uint8_t>(base[0] / 3), static_cast<uint8_t>(base[1] / 3),
          static_cast<uint8_t>(base[2] / 3)};
}

// Positions scale with the size through integer division: at 480x270 the wave runs at y = 202 with
// its control point at (240, 54), the stroke is 20 wide and the text 90 high. The + 1 keeps the
// stroke visible at heights below 14. The label goes into the markup unescaped, so it must not
// hold characters such as & or <.
std::string Svg(int width, int height, std::string_view colour1, std::string_view colour2,
                std::string_view label) {
  return fmt::format(
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}">)svg"
      R"svg(<defs><linearGradient id="g" x2="1" y2="1"><stop offset="0" stop-color="{2}"/>)svg"
      R"svg(<stop offset="1" stop-color="{3}"/></linearGradient></defs>)svg"
      R"svg(<rect width="{0}" height="{1}" fill="url(#g)"/>)svg"
      R"svg(<path d="M0 {4} Q{5} {6} {0} {4}" stroke="#fff" stroke-width="{7}" fill="none" opacity=".5"/>)svg"
      R"svg(<text x="50%" y="58%" text-anchor="middle" font-family="sans-serif" font-weight="bold" )svg"
      R"svg(font-size="{8}" fill="#fff" opacity=".9">{9}</text></svg>)svg",
      width, height, colour1, colour2, height * 3 / 4, width / 2, height / 5, height / 14 + 1,
      height / 3, label);
}

// Title and text are inserted as they are, so callers pass plain words without markup characters.
std::string Page(std::string_view title, std::string_view text) {
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
      "<body style=\"font-family:sans-serif;max-width:40rem;margin:3rem auto\"><h1>{0}</h1>"
      "<p>{1}</p><p>This page belongs to the demo livery service of Zandrel; the real service "
      "shows its own pages here.</p></body></html>",
      title, text);
}

// Takes the first two characters, not one per word: "Lia Kowalski" gives "LI". A shorter name
// gives a shorter result, and an empty one gives "". Names are expected to be ASCII.
std::string Initials(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, 2)) out.push_back(static_cast<char>(std::toupper(c)));
  return out;
}

// The key is the path without base_url. Adding a path again replaces its entry, which is why
// helpers may register the same author page repeatedly.
void AddFile(SampleLibrary& lib, std::string path, std::string bytes, std::string type) {
  lib.files[std::move(path)] = ServedFile{std::move(bytes), std::move(type)};
}

// Besides returning the record it stores the profile page and, where there is one, the avatar, so
// the addresses in the record have content behind them. Any index is accepted: 5 wraps to 1,
// "speedpaint".
api::Author AuthorOf(SampleLibrary& lib, size_t index) {
  const Person& p = kAuthors[index % kAuthors.size()];
  api::Author author;
  author.Name = p.name;
  author.Url = lib.base_url + "/users/" + p.handle;
  if (p.avatar) {
    std::string path = std::string("/media/avatars/") + p.handle + ".svg";
    AddFile(lib, path, Svg(96, 96, p.colour, "#111827", Initials(p.name)), "image/svg+xml");
    author.Avatar = lib.base_url + path;
  }
  AddFile(lib, std::string("/users/") + p.handle,
          Page(p.name, "A livery painter on the demo service."), "text/html; charset=utf-8");
  return author;
}

// The stem is a server path with a leading slash and no extension; three sizes are stored under it
// and the record points at them. Two callers with the same stem would overwrite each other's
// pictures.
api::ImageVariants Previews(SampleLibrary& lib, const std::string& stem, std::string_view c1,
                            std::string_view c2, std::string_view label) {
  api::ImageVariants v;
  AddFile(lib, stem + "-medium.svg", Svg(480, 270, c1, c2, label), "image/svg+xml");
  AddFile(lib, stem + "-large.svg", Svg(1280, 720, c1, c2, label), "image/svg+xml");
  AddFile(lib, stem + "-wide.svg", Svg(1500, 500, c1, c2, label), "image/svg+xml");
  v.Medium = lib.base_url + stem + "-medium.svg";
  v.Large = lib.base_url + stem + "-large.svg";
  v.Wide = lib.base_url + stem + "-wide.svg";
  return v;
}

// Stores the bytes and returns the record that describes them, so checksum and content cannot
// drift apart. The path needs its leading slash because it is appended straight to base_url. The
// id doubles as the Filename, and the change time is passed on as decimal text.
api::File FileRecord(SampleLibrary& lib, const std::string& path, const std::string& id,
                     const std::string& name, std::string bytes, std::string type,
                     int64_t changed) {
  api::File f;
  f.Id = id;
  f.Name = name;
  // Has to happen before the bytes are moved into the library at the end; after that the string no
  // longer holds the content.
  f.Checksums.Md5 = Md5Hex(bytes);
  f.Url = lib.base_url + path;
  f.Filename = id;
  f.LastChange = fmt::format("{}", changed);
  AddFile(lib, path, std::move(bytes), std::move(type));
  return f;
}

// The result depends on nothing but the team and the kind, so the service's copy and the one
// written into the sandbox are identical.
std::string TextureJson(const Team& team, std::string_view kind) {
  Json j = Json::object();
  j["version"] = 1;
  j["kind"] = std::string(kind);
  j["team"] = team.name;
  j["raceNumber"] = team.number;
  j["layers"] = Json::array({Json{{"name", "base"}, {"colour", team.colour1}},
                             Json{{"name", "accent"}, {"colour", team.colour2}}});
  return json_util::Dump(j, 2);
}

// The car file's content as the game writes it.
Json CarFileJson(const Team& team, int64_t car_model, int race_number) {
  Json j = Json::object();
  // Taken from the team's own number and not from race_number. A car file written with another
  // race number thus keeps its guids and colours: team 7 has carGuid 1007 whatever number is
  // passed.
  auto seed = static_cast<int64_t>(team.number);
  j["carGuid"] = 1000 + seed;
  j["teamGuid"] = 2000 + seed;
  j["raceNumber"] = race_number;
  j["raceNumberPadding"] = 0;
  j["auxLightKey"] = 0;
  j["auxLightColor"] = 272;
  j["skinTemplateKey"] = 100;
  // The remainder keeps this id within 1 to 300 for any non-negative team number; number 7 gives
  // 8.
  j["skinColor1Id"] = 1 + seed % 300;
  j["skinColor2Id"] = 2 + seed % 300;
  j["skinColor3Id"] = 3 + seed % 300;
  j["sponsorId"] = 0;
  j["skinMaterialType1"] = 0;
  j["skinMaterialType2"] = 1;
  j["skinMaterialType3"] = 2;
  j["rimColor1Id"] = 261;
  j["rimColor2Id"] = 261;
  j["rimMaterialType1"] = 3;
  j["rimMaterialType2"] = 3;
  j["teamName"] = team.name;
  j["nationality"] = 0;
  j["displayName"] = "";
  j["competitorName"] = "";
  j["competitorNationality"] = 0;
  j["teamTemplateKey"] = 0;
  // Expects the game's number for the car (CarModel::game_id), not the service's id.
  j["carModelType"] = car_model;
  j["cupCategory"] = 0;
  j["licenseType"] = 0;
  j["useEnduranceKit"] = 0;
  // This is the link from car to livery: it names the livery's folder.
  j["customSkinName"] = team.folder;
  j["bannerTemplateKey"] = 1;
  return j;
}

// Widening adds a zero byte to each character, so the dumped text has to be ASCII; a team name
// with an umlaut could break that.
std::string CarFileBytes(const Json& content) {
  return Utf16LeWithBom(json_util::Dump(content, 1, '\t'));
}

// Used for the served files and for the sandbox garage alike, so that a car has the same file name
// on both sides.
std::string CarFileName(const Team& team) { return std::string(team.folder) + ".json"; }

constexpr size_t kCarFileLiveries = 10;  // liveries 2001 to 2010 list a car file

}  // namespace

// Collects the rows uncompressed, wraps them in a zlib stream and puts that into a minimal PNG of
// three chunks. Equal arguments give equal bytes, which keeps the checksums in the file records
// stable from run to run.
std::string MakePng(int width, int height, uint32_t seed) {
  std::string raw;
  // One filter byte plus three colour bytes per pixel for each row: 96x48 takes 48 * 289 = 13872
  // bytes.
  raw.reserve(static_cast<size_t>(height) * (1 + width * 3));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width; ++x) {
      auto p = Pixel(x, y, seed);
      raw.append(reinterpret_cast<const char*>(p.data()), 3);
    }
  }
  // A zlib stream of stored blocks: no compression library needed for a few kilobytes.
  std::string z = "\x78\x01";
  // A stored block has a 16-bit length, so longer data is split at 65535 bytes. The pos == 0
  // condition lets empty data through once, because the stream needs a final block even then.
  for (size_t pos = 0; pos < raw.size() || pos == 0;) {
    size_t n = std::min<size_t>(65535, raw.size() - pos);
    bool last = pos + n >= raw.size();
    // The lowest bit marks the final block; the zero bits above it mean "stored", and the rest of
    // the byte is padding.
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    // The format repeats the length with its bits inverted as a check: 13872 is written as 30 36
    // and then CF C9.
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, pos, n);
    pos += n;
    if (last) break;
  }
  // Adler-32 over the raw rows, not over the blocks around them. Reducing both sums at each step
  // keeps them below 65521, so they fit in 16 bits each when joined.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutBe32(z, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutBe32(header, static_cast<uint32_t>(width));
  PutBe32(header, static_cast<uint32_t>(height));
  // The length is given explicitly because the literal contains zero bytes; without it the string
  // would end after the second byte and IHDR would be too short.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  // IHDR must come first and IEND last.
  PngChunk(png, "IHDR", header);
  PngChunk(png, "IDAT", z);
  PngChunk(png, "IEND", "");
  return png;
}

// Writes an uncompressed 32-bit texture without mipmaps. The magic and header take 4 + 124 = 128
// bytes, followed by 4 bytes per pixel, so 32x32 gives 4224 bytes. The header has no field names
// to check against: a value dropped or added shifts all that follow.
std::string MakeDds(int width, int height, uint32_t seed) {
  std::string dds = "DDS ";
  PutLe32(dds, 124);                             // header size
  PutLe32(dds, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // caps, height, width, pitch, pixel format
  PutLe32(dds, static_cast<uint32_t>(height));
  PutLe32(dds, static_cast<uint32_t>(width));
  PutLe32(dds, static_cast<uint32_t>(width * 4));  // pitch
  PutLe32(dds, 0);                                 // depth
  PutLe32(dds, 0);                                 // mipmaps
  // Reserved words of the header; they have to be present for the pixel format to sit at its
  // proper offset.
  for (int i = 0; i < 11; ++i) PutLe32(dds, 0);
  PutLe32(dds, 32);    // pixel format size
  PutLe32(dds, 0x41);  // RGB with alpha
  PutLe32(dds, 0);     // no FourCC
  // Bits per pixel, followed by the masks for red, green, blue and alpha.
  PutLe32(dds, 32);
  PutLe32(dds, 0x00FF0000);
  PutLe32(dds, 0x0000FF00);
  PutLe32(dds, 0x000000FF);
  PutLe32(dds, 0xFF000000);
  PutLe32(dds, 0x1000);  // texture
  // The other capability words and the last reserved one, which bring the header to its 124 bytes.
  for (int i = 0; i < 4; ++i) PutLe32(dds, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto p = Pixel(x, y, seed);
      // Blue first: the masks above describe a little-endian 32-bit value, so red, in bits 16 to
      // 23, is the third byte in the file. Alpha is fully opaque.
      dds.push_back(static_cast<char>(p[2]));
      dds.push_back(static_cast<char>(p[1]));
      dds.push_back(static_cast<char>(p[0]));
      dds.push_back(static_cast<char>(0xFF));
    }
  }
  return dds;
}

// Each input byte becomes one 16-bit unit, "{" turning into 7B 00, so n characters give 2 + 2n
// bytes. This holds for ASCII; UTF-8 sequences of several bytes would come out as separate wrong
// characters.
std::string Utf16LeWithBom(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Returns a copy of the first match. A livery listed in several collections has equal copies
// there, so it does not matter which is found. An unknown id gives a null Json, which callers have
// to check for.
Json SampleLibrary::Livery(int64_t livery_id) const {
  for (const auto& [collection, list] : liveries) {
    for (const auto& livery : list) {
      if (livery.value("id", int64_t{0}) == livery_id) return livery;
    }
  }
  return Json();
}

// The set drops repeats and sorts: the sample collections hold 16 entries, but 2002 appears twice,
// so 15 ids come back in ascending order.
std::vector<int64_t> SampleLibrary::LiveryIds() const {
  std::set<int64_t> ids;
  for (const auto& [collection, list] : liveries) {
    for (const auto& livery : list) ids.insert(livery.value("id", int64_t{0}));
  }
  return {ids.begin(), ids.end()};
}

// base_url is expected without a trailing slash, as paths starting with one are appended to it.
// Liveries are completed before the collections, which embed copies of them; a livery changed
// later would not change in the lists.
SampleLibrary MakeSampleLibrary(std::string_view base_url, const core::BuildInfo& running) {
  SampleLibrary lib;
  lib.base_url = std::string(base_url);

  api::CurrentUser user;
  user.ID = 4711;
  user.Name = "demo";
  user.DisplayName = "Demo Driver";
  user.AutoFollowCollections = "auto-follow-community";
  lib.user = user;
  lib.user.erase("success");  // set by the client, not sent by the service

  api::CarList cars;
  for (const auto& c : kCars) {
    api::Car car;
    car.Id = c.id;
    car.Uuid = fmt::format("car-{:04d}", c.id);
    car.Title = c.title;
    car.GameId = c.game_id;
    car.Preview = Previews(lib, fmt::format("/media/cars/{}", c.id), "#334155", "#0f172a",
                           fmt::format("{}", c.title));
    cars.push_back(car);
  }
  lib.cars = cars;

  // Liveries.
  std::vector<api::Livery> liveries;
  for (size_t i = 0; i < kTeams.size(); ++i) {
    const Team& team = kTeams[i];
    // The position in kTeams fixes the id, and the reverse step, id - 2001, is used for collection
    // members and for the withdrawn livery. Reordering the table therefore gives existing ids
    // other teams.
    int64_t id = 2001 + static_cast<int64_t>(i);
    // Each livery is three days older than the one before: 2001 changed at kEpoch, 2015 42 days
    // earlier.
    int64_t changed = kEpoch - static_cast<int64_t>(i) * 86400 * 3;
    std::string stem = fmt::format("/files/liveries/{}/", id);
    auto seed = static_cast<uint32_t>(id);

    api::Livery l;
    l.Id = id;
    l.Uuid = fmt::format("livery-{}", id);
    l.FolderName = team.folder;
    l.Title = fmt::format("{} #{}", team.name, team.number);
    l.Description = fmt::format("{} livery for the {}, number {}.", team.name,
                                kCars[team.car].title, team.number);
    l.Readme = fmt::format("{} #{}\r\nPainted for the Zandrel demo. Enjoy the race!", team.name,
                           team.number);
    l.Url = fmt::format("{}/liveries/{}", lib.base_url, id);
    l.Created = changed - 86400 * 30;
    l.Changed = changed;
    l.Author = AuthorOf(lib, i);
    // Rotates through four artist types so that each occurs. The first and last leave title and
    // address unset, the other two fill them in.
    switch (i % 4) {
      case 0:
        l.Artist.Type = "myself";
        break;
      case 1:
        l.Artist.Type = "commissioned";
        l.Artist.Title = "Studio Kurve";
        // The page for this address is stored near the end of the function, in the loop over the
        // artist names; a new artist needs an entry there too.
        l.Artist.Uri = lib.base_url + "/artists/studio-kurve";
        break;
      case 2:
        l.Artist.Type = "download";
        l.Artist.Title = "Community pack";
        l.Artist.Uri = lib.base_url + "/artists/community-pack";
        break;
      default:
        l.Artist.Type = "other";
        break;
    }
    l.Car = kCars[team.car].title;
    // Index 10 is livery 2011; its Preview stays as default-constructed.
    if (i != 10) {  // one livery without preview images
      l.Preview = Previews(lib, fmt::format("/media/liveries/{}", id), team.colour1, team.colour2,
                           fmt::format("#{}", team.number));
    }

    l.Files.push_back(FileRecord(lib, stem + "decals.png", "decals.png", "Decals",
                                 MakePng(96, 48, seed), "image/png", changed));
    // The offset of 101 gives the second texture its own colours, and since ids end at 2015, a
    // seed such as 2102 does not coincide with that of another livery's decals.
    l.Files.push_back(FileRecord(lib, stem + "sponsors.png", "sponsors.png", "Sponsors",
                                 MakePng(96, 48, seed + 101), "image/png", changed));
    l.Files.push_back(FileRecord(lib, stem + "decals.json", "decals.json", "Decal layout",
                                 TextureJson(team, "decals"), "application/json", changed));
    if (id == kWithdrawnLiveryId) {
      // Withdrawn by its author: listed without a download address.
      api::File gone = FileRecord(lib, stem + "sponsors.json", "sponsors.json", "Sponsor layout",
                                  TextureJson(team, "sponsors"), "application/json", changed);
      // FileRecord has just stored the bytes, so the erase has to follow it. The record keeps its
      // name and checksum while nothing remains under the path.
      lib.files.erase(stem + "sponsors.json");
      gone.Url.clear();
      gone.Description = "Withdrawn by the author";
      l.Files.push_back(gone);
    } else {
      l.Files.push_back(FileRecord(lib, stem + "sponsors.json", "sponsors.json", "Sponsor layout",
                                   TextureJson(team, "sponsors"), "application/json", changed));
    }
    if (id != kNoDdsLiveryId) {
      l.Files.push_back(FileRecord(lib, stem + "decals_1.dds", "decals_1.dds", "Decals (DDS)",
                                   MakeDds(32, 32, seed), "image/vnd-ms.dds", changed));
      l.Files.push_back(FileRecord(lib, stem + "sponsors_1.dds", "sponsors_1.dds", "Sponsors (DDS)",
                                   MakeDds(32, 32, seed + 101), "image/vnd-ms.dds", changed));
    }
    if (i < kCarFileLiveries) {
      std::string name = CarFileName(team);
      // These files share one folder on the server, unlike the textures with a folder per livery,
      // so the names have to differ between teams.
      l.CarFiles.push_back(
          FileRecord(lib, "/files/cars/" + name, name, team.name,
                     CarFileBytes(CarFileJson(team, kCars[team.car].game_id, team.number)),
                     "application/json", changed));
    }
    AddFile(lib, fmt::format("/liveries/{}", id), Page(l.Title, l.Description),
            "text/html; charset=utf-8");
    // Appending in table order keeps livery id at index id - 2001, which the collections rely on.
    // The move ends the use of l, so the page above has to be built first.
    liveries.push_back(std::move(l));
  }

  // Collections: one of a community, one without, one of another community; livery 2002 is
  // in the first two.
  api::Community league;
  league.Id = 11;
  league.Uuid = "community-11";
  league.Title = "Demo Racing League";
  league.Description = "A league that races every Sunday on the demo service.";
  league.Url = lib.base_url + "/communities/11";
  AddFile(lib, "/media/communities/11.svg", Svg(96, 96, "#1d4ed8", "#0f172a", "DR"),
          "image/svg+xml");
  league.Avatar = lib.base_url + "/media/communities/11.svg";
  league.Preview = Previews(lib, "/media/communities/11", "#1d4ed8", "#0f172a", "DRL");
  AddFile(lib, "/communities/11", Page(league.Title, league.Description),
          "text/html; charset=utf-8");
  // Starts as a copy, and the lines below replace what was set for the league. A field newly set
  // there has to be set here as well, or the club shows the league's value.
  api::Community club = league;
  club.Id = 12;
  club.Uuid = "community-12";
  club.Title = "Friday Night Club";
  club.Description = "Casual races on Friday nights.";
  club.Url = lib.base_url + "/communities/12";
  AddFile(lib, "/media/communities/12.svg", Svg(96, 96, "#c026d3", "#111827", "FN"),
          "image/svg+xml");
  club.Avatar = lib.base_url + "/media/communities/12.svg";
  club.Preview = Previews(lib, "/media/communities/12", "#c026d3", "#111827", "FNC");
  AddFile(lib, "/communities/12", Page(club.Title, club.Description), "text/html; charset=utf-8");

  // The community pointer refers to a local variable of this function and is null for a collection
  // without one; plans must not outlive the function.
  struct Plan {
    int64_t id;
    const char* title;
    const api::Community* community;
    std::vector<int64_t> members;
  };
  // Members have to lie within 2001 to 2015, since they are turned into an index without a check.
  // Together the three lists cover all the liveries, which matters because a livery outside them
  // would be missing from lib.liveries.
  std::vector<Plan> plans = {
      {101, "GT3 Sprint Season 2024", &league, {2001, 2002, 2003, 2004, 2005, 2006}},
      {102, "Endurance Classics", nullptr, {2002, 2007, 2008, 2009, 2010, 2011}},
      {103, "Club Night Specials", &club, {2012, 2013, 2014, 2015}},
  };
  lib.collections = Json::array();
  for (size_t k = 0; k < plans.size(); ++k) {
    const Plan& plan = plans[k];
    api::Collection c;
    c.Id = plan.id;
    c.Uuid = fmt::format("collection-{}", plan.id);
    c.Title = plan.title;
    c.Url = fmt::format("{}/collections/{}", lib.base_url, plan.id);
    c.Created = kEpoch - 86400 * 90;
    c.Changed = kEpoch - static_cast<int64_t>(k) * 86400;
    c.Author = AuthorOf(lib, k);
    c.Preview = Previews(lib, fmt::format("/media/collections/{}", plan.id), "#0f766e", "#172554",
                         plan.title);
    c.Description = fmt::format("{} liveries collected for the demo.", plan.members.size());
    if (plan.community != nullptr) c.Community = *plan.community;
    AddFile(lib, fmt::format("/collections/{}", plan.id), Page(c.Title, c.Description),
            "text/html; charset=utf-8");
    lib.collections.push_back(c);
    Json list = Json::array();
    // Id 2007 reads index 6. The list gets a copy, so 2002 can appear in two collections.
    for (int64_t member : plan.members) list.push_back(liveries[member - 2001]);
    lib.liveries[plan.id] = std::move(list);
  }
  for (const char* artist : {"studio-kurve", "community-pack"}) {
    AddFile(lib, std::string("/artists/") + artist, Page(artist, "An artist credited on liveries."),
            "text/html; charset=utf-8");
  }
  AddFile(lib, "/", Page("Demo livery service", "Follow collections, download liveries."),
          "text/html; charset=utf-8");

  lib.release = Json{{"version", running.Version},
                     {"commit", running.Commit},
                     {"description", "The demo service names the running build as the latest."}};
  return lib;
}

// The library is only read, so the caller can go on using it for lookups. The key demanded at the
// end is the one PrepareSandbox writes into the settings, so a client started from that profile is
// accepted.
void ServeSampleLibrary(LiveryServer& server, const SampleLibrary& library) {
  server.SetUser(library.user);
  server.SetFollowedCollections(library.collections);
  for (const auto& [id, list] : library.liveries) server.SetCollectionLiveries(id, list);
  server.SetCars(library.cars);
  server.SetFile("/current.json", json_util::Dump(library.release), "application/json");
  for (const auto& [path, file] : library.files) {
    server.SetFile(path, file.bytes, file.content_type);
  }
  server.RequireApiKey(std::string(kDemoApiKey));
}

namespace {

// Creates missing parent folders first; folders that already exist are no error. Failures come
// back as a value, and the caller passes them on.
Expected<void> Write(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Fail("cannot create %s: %s", path.parent_path().string(), ErrorCodeText(ec));
  // The sandbox is made anew at each start: nothing in it is worth a wait for the disk.
  return platform::WriteFileAtomic(platform::Utf8Path(path), bytes, {.flush = false});
}

}  // namespace

// Only composes paths and touches no disk, so the layout can be asked for before or without
// preparing it.
Sandbox SandboxAt(const fs::path& root) {
  Sandbox box;
  box.root = root;
  box.settings_file = root / "settings.ini";
  box.documents_folder = root / "Documents" / "Assetto Corsa Competizione";
  box.livery_folder = box.documents_folder / "Customs" / "Liveries";
  box.cars_folder = box.documents_folder / "Customs" / "Cars";
  box.log_file = root / "debug.log";
  return box;
}

// Stops at the first failed write and returns its error; files written up to then stay. It writes
// over its own files and deletes nothing else under root.
Expected<Sandbox> PrepareSandbox(const fs::path& root) {
  Sandbox box = SandboxAt(root);

  std::string settings = fmt::format(
      "; The profile of `zandrel demo`, written anew at each start.\n"
      "api-key = {}\n"
      "dds-only = true\n"
      "sync-on-start = false\n"
      "pre-release = false\n"
      "log-level = info\n"
      "log = {}\n"
      "livery-folder = \n"
      "acc-documents-folder = {}\n",
      kDemoApiKey, box.log_file.string(), box.documents_folder.string());
  if (auto w = Write(box.settings_file, settings); !w) return std::unexpected(w.error());

  Json menu = {{"texCap", 1}, {"texDDS", 1}, {"texResolution", 2}, {"fpsLimit", 0}};
  if (auto w = Write(box.documents_folder / "Config" / "menuSettings.json",
                     json_util::Dump(menu, 1, '\t'));
      !w) {
    return std::unexpected(w.error());
  }
  std::error_code ec;
  fs::create_directories(box.livery_folder, ec);
  if (ec) return Fail("cannot create %s: %s", box.livery_folder.string(), ErrorCodeText(ec));

  // The withdrawn file is still on disk from an earlier download, in the folder that download
  // made (with its marker file).
  const Team& withdrawn = kTeams[kWithdrawnLiveryId - 2001];
  // The same content as the withdrawn record was built from, so the file on disk has the MD5 that
  // the service still lists.
  if (auto w = Write(box.livery_folder / withdrawn.folder / std::string(kWithdrawnFileName),
                     TextureJson(withdrawn, "sponsors"));
      !w) {
    return std::unexpected(w.error());
  }
  if (auto w = Write(box.livery_folder / withdrawn.folder / sync::kMarkerFileName,
                     std::string("\r\n\r\n") + sync::kMarkerLine);
      !w) {
    return std::unexpected(w.error());
  }

  // The garage: a car file as the service has it, one the player changed since, one of the
  // player's own that wears a followed livery, and one for a car the service does not know.
  const Team& same = kTeams[0];
  const Team& changed = kTeams[2];
  const Team& own = kTeams[4];
  // The first entry repeats the served car file byte for byte. The second has the served name but
  // number 124 instead of 24. The third wears livery 2005 under a file name the service does not
  // use, with number 77.
  std::vector<std::pair<std::string, Json>> garage = {
      {CarFileName(same), CarFileJson(same, kCars[same.car].game_id, same.number)},
      {CarFileName(changed),
       CarFileJson(changed, kCars[changed.car].game_id, changed.number + 100)},
      {"my_own_car.json", CarFileJson(own, kCars[own.car].game_id, 77)},
  };
  // 99 is not a game_id in kCars. The team row merely supplies the remaining fields; the name and
  // the livery folder taken from it are replaced below, so the car refers to no sample livery.
  Json practice = CarFileJson(kTeams[14], 99, 199);
  practice["teamName"] = "Practice Car";
  practice["customSkinName"] = "";
  garage.emplace_back("practice_car.json", practice);
  for (const auto& [name, content] : garage) {
    if (auto w = Write(box.cars_folder / name, CarFileBytes(content)); !w) {
      return std::unexpected(w.error());
    }
  }
  return box;
}

}  // namespace zandrel::demo
