// Draws the tray's icons at build time (the logo, and the logo with a mark for running, failed
// and paused) into a C++ file of their PNG files and their pixels, so that the tray itself
// draws nothing and maps no drawing library.
//
//   zandrel_tray_icons OUTPUT.cpp
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

constexpr int kIconSize = 64;

void SetColour(cairo_t* cr, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                       (rgb & 0xff) / 255.0);
}

void Polygon(cairo_t* cr, std::initializer_list<std::pair<double, double>> points) {
  bool first = true;
  for (auto [x, y] : points) {
    if (first) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
    first = false;
  }
  cairo_close_path(cr);
}

// The logo (the front end's logo.svg, on a 64-unit square): a violet gem with a white Z.
void DrawLogo(cairo_t* cr) {
  constexpr unsigned kOutline = 0x1b1030;
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  auto gem = [&] { Polygon(cr, {{18, 6}, {46, 6}, {60, 24}, {32, 60}, {4, 24}}); };
  gem();
  SetColour(cr, 0xa020f0);
  cairo_fill(cr);
  Polygon(cr, {{18, 6}, {46, 6}, {40, 24}, {24, 24}});
  SetColour(cr, 0xc46cf7);
  cairo_fill(cr);
  Polygon(cr, {{4, 24}, {24, 24}, {32, 60}});
  SetColour(cr, 0x7a12bb);
  cairo_fill(cr);
  Polygon(cr, {{60, 24}, {40, 24}, {32, 60}});
  SetColour(cr, 0x8b17d4);
  cairo_fill(cr);
  gem();
  SetColour(cr, kOutline);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  Polygon(cr, {{22, 19},
               {42, 19},
               {42, 23},
               {28, 39},
               {42, 39},
               {42, 44},
               {22, 44},
               {22, 40},
               {36, 24},
               {22, 24}});
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  SetColour(cr, kOutline);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

enum class Mark { kNone, kRunning, kFailed, kPaused };

// A round badge in the lower right corner: blue with a turning arrow while a sync runs, red
// with "!" after a failure, grey with two bars while paused.
void DrawMark(cairo_t* cr, Mark mark) {
  if (mark == Mark::kNone) return;
  constexpr double cx = 47, cy = 47, r = 15;
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  SetColour(cr, mark == Mark::kRunning ? 0x1e88e5 : mark == Mark::kFailed ? 0xe53935 : 0x757575);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2.5);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  if (mark == Mark::kRunning) {
    cairo_set_line_width(cr, 3.5);
    cairo_arc(cr, cx, cy, 8, 0.3, 1.75 * M_PI);
    cairo_stroke(cr);
    Polygon(cr, {{cx + 8 * std::cos(0.3) - 5, cy + 8 * std::sin(0.3) - 1},
                 {cx + 8 * std::cos(0.3) + 5, cy + 8 * std::sin(0.3) - 1},
                 {cx + 8 * std::cos(0.3), cy + 8 * std::sin(0.3) + 6}});
    cairo_fill(cr);
  } else if (mark == Mark::kFailed) {
    cairo_rectangle(cr, cx - 2.5, cy - 10, 5, 13);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy + 7.5, 2.8, 0, 2 * M_PI);
    cairo_fill(cr);
  } else {
    cairo_rectangle(cr, cx - 7, cy - 8, 5, 16);
    cairo_rectangle(cr, cx + 2, cy - 8, 5, 16);
    cairo_fill(cr);
  }
}

cairo_surface_t* DrawIcon(Mark mark) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kIconSize / 64.0, kIconSize / 64.0);
  DrawLogo(cr);
  DrawMark(cr, mark);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

std::string Png(cairo_surface_t* surface) {
  std::string png;
  auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (cairo_surface_write_to_png_stream(surface, append, &png) != CAIRO_STATUS_SUCCESS) return "";
  return png;
}

// A StatusNotifierItem pixmap: ARGB32 in network byte order, not premultiplied.
std::string Pixels(cairo_surface_t* surface) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  std::string pixels;
  for (int y = 0; y < kIconSize; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < kIconSize; ++x) {
      uint32_t p = row[x];
      unsigned a = p >> 24;
      auto channel = [a](unsigned c) {
        return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a);
      };
      pixels.push_back(static_cast<char>(a));
      pixels.push_back(static_cast<char>(channel((p >> 16) & 0xff)));
      pixels.push_back(static_cast<char>(channel((p >> 8) & 0xff)));
      pixels.push_back(static_cast<char>(channel(p & 0xff)));
    }
  }
  return pixels;
}

std::string Array(const std::string& name, const std::string& bytes) {
  std::string out = "const unsigned char " + name + "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out += "\n ";
    out += ' ';
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
    out += ',';
  }
  return out + "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zandrel_tray_icons OUTPUT.cpp\n");
    return 2;
  }
  struct Icon {
    const char* name;
    Mark mark;
  };
  // In the order of TrayIconIndex (tray_icons.h).
  const Icon icons[] = {{"zandrel", Mark::kNone},
                        {"zandrel-running", Mark::kRunning},
                        {"zandrel-failed", Mark::kFailed},
                        {"zandrel-paused", Mark::kPaused}};
  std::string out =
      "// Generated by zandrel_tray_icons; do not edit.\n#include \"shell/tray/tray_icons.h\"\n\n"
      "namespace zandrel::shell {\n\nnamespace {\n\n";
  std::string table;
  int n = 0;
  for (const Icon& icon : icons) {
    cairo_surface_t* surface = DrawIcon(icon.mark);
    std::string png = Png(surface);
    std::string pixels = Pixels(surface);
    cairo_surface_destroy(surface);
    if (png.empty() || pixels.size() != kIconSize * kIconSize * 4) {
      std::fprintf(stderr, "zandrel_tray_icons: cannot draw %s\n", icon.name);
      return 1;
    }
    std::string id = std::to_string(n++);
    out += Array("kPng" + id, png) + Array("kPixels" + id, pixels) + "\n";
    table += "    {\"" + std::string(icon.name) + "\", kPng" + id + ", sizeof(kPng" + id +
             "), kPixels" + id + "},\n";
  }
  out += "}  // namespace\n\nconst TrayIcon kTrayIcons[kTrayIconCount] = {\n" + table +
         "};\n\n}  // namespace zandrel::shell\n";
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) return 1;
  bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}
