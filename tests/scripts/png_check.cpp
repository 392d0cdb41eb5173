// png_check FILE WIDTH HEIGHT: exits 0 when the PNG has that size and is not blank (more than
// a handful of colours, and a fair share of pixels that differ from the most common one).
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: png_check FILE WIDTH HEIGHT\n");
    return 2;
  }
  cairo_surface_t* surface = cairo_image_surface_create_from_png(argv[1]);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    std::printf("cannot read %s: %s\n", argv[1],
                cairo_status_to_string(cairo_surface_status(surface)));
    return 1;
  }
  cairo_surface_flush(surface);
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::unordered_map<uint32_t, long> colours;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<long>(y) * stride);
    for (int x = 0; x < width; ++x) ++colours[row[x]];
  }
  long most = 0;
  for (const auto& [colour, count] : colours) most = count > most ? count : most;
  long total = static_cast<long>(width) * height;
  double other_share = total > 0 ? static_cast<double>(total - most) / total : 0;
  std::printf("%dx%d, %zu colours, %.2f%% off the background\n", width, height, colours.size(),
              other_share * 100);
  cairo_surface_destroy(surface);
  if (width != std::atoi(argv[2]) || height != std::atoi(argv[3])) return 1;
  if (colours.size() < 16 || other_share < 0.005) return 1;
  return 0;
}
