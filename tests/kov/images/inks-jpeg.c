/* Writes the 5x3 picture of rgb.raw as a four-component JPEG, the way print workflows and
   editors do: inks inverted (255 is no ink) under Adobe's marker, stored as CMYK or as YCCK;
   or, with "plain", CMYK inks as they are (0 is no ink), without the marker, progressive.
   Usage: inks-jpeg rgb.raw out.jpg cmyk|ycck|plain */
#include <stdio.h>
#include <jpeglib.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    unsigned char rgb[45], inks[60];
    int plain = argv[3][0] == 'p';
    FILE* in = fopen(argv[1], "rb");
    if (!in || fread(rgb, 1, sizeof rgb, in) != sizeof rgb) return 1;
    fclose(in);
    for (int i = 0; i < 15; ++i) {
        int r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
        int most = r > g ? (r > b ? r : b) : (g > b ? g : b);
        inks[i * 4] = 255 - (most ? (most - r) * 255 / most : 0);
        inks[i * 4 + 1] = 255 - (most ? (most - g) * 255 / most : 0);
        inks[i * 4 + 2] = 255 - (most ? (most - b) * 255 / most : 0);
        inks[i * 4 + 3] = most;
        if (plain)
            for (int k = 0; k < 4; ++k) inks[i * 4 + k] = 255 - inks[i * 4 + k];
    }
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    FILE* out = fopen(argv[2], "wb");
    if (!out) return 1;
    jpeg_stdio_dest(&c, out);
    c.image_width = 5;
    c.image_height = 3;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, argv[3][0] == 'y' ? JCS_YCCK : JCS_CMYK);
    c.write_Adobe_marker = !plain;
    jpeg_set_quality(&c, 100, TRUE);
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (plain) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = inks + c.next_scanline * 20;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(out);
    return 0;
}
