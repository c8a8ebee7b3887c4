/* Build-time tool: decodes a PNG into raw RGBA rows (straight alpha, top to bottom). */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s in.png out.rgba\n", argv[0]);
    return 2;
  }
  GError* error = NULL;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!pixbuf) {
    fprintf(stderr, "%s: %s\n", argv[1], error->message);
    return 1;
  }
  /* The writing loop takes four bytes per pixel, so other layouts are refused, not converted. */
  if (!gdk_pixbuf_get_has_alpha(pixbuf) || gdk_pixbuf_get_n_channels(pixbuf) != 4 ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    fprintf(stderr, "%s: expected 8-bit RGBA\n", argv[1]);
    return 1;
  }
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  /* Opened only after the input has passed its checks, so a bad PNG leaves an existing output file
     untouched. */
  FILE* out = fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    return 1;
  }
  /* Rows in memory may be padded beyond width * 4 bytes, so each is written separately and the
     padding is left out. */
  for (int y = 0; y < height; ++y) {
    if (fwrite(pixels + (size_t)y * stride, 4, (size_t)width, out) != (size_t)width) {
      perror(argv[2]);
      return 1;
    }
  }
  /* Closing flushes buffered data, so a full disk may show up only here. */
  if (fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  g_object_unref(pixbuf);
  return 0;
}
