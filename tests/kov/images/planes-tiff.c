/* Writes the 5x3 picture of rgba.raw as a TIFF of 16-bit CMYK inks with an unassociated
   opacity, each sample in a plane of its own, which convert does not write.
   Usage: planes-tiff rgba.raw out.tif */
#include <stdio.h>
#include <string.h>
#include <tiffio.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    unsigned char rgba[60];
    FILE* in = fopen(argv[1], "rb");
    if (!in || fread(rgba, 1, sizeof rgba, in) != sizeof rgba) return 1;
    fclose(in);
    unsigned short planes[5][15];
    for (int i = 0; i < 15; ++i) {
        int r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2];
        int most = r > g ? (r > b ? r : b) : (g > b ? g : b);
        planes[0][i] = (most ? (most - r) * 255 / most : 0) * 257;
        planes[1][i] = (most ? (most - g) * 255 / most : 0) * 257;
        planes[2][i] = (most ? (most - b) * 255 / most : 0) * 257;
        planes[3][i] = (255 - most) * 257;
        planes[4][i] = rgba[i * 4 + 3] * 257;
    }
    TIFF* out = TIFFOpen(argv[2], "w");
    if (!out) return 1;
    unsigned short extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 5);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 5);
    TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(out, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 3);
    for (int s = 0; s < 5; ++s)
        for (int y = 0; y < 3; ++y)
            if (TIFFWriteScanline(out, planes[s] + y * 5, y, s) != 1) return 1;
    TIFFClose(out);
    return 0;
}
