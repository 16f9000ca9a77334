/* A sample host: paints a flare script onto a black picture with flare.dll
 * and writes it as a 24-bit BMP.
 *
 *   sample_host SCRIPT OUT.bmp [WIDTH HEIGHT [LIGHTX LIGHTY]]
 *
 * Build it with mingw-w64 against the SDK:
 *   i686-w64-mingw32-gcc -Iinclude sample/sample_host.c lib/libflare.dll.a -o sample_host.exe
 * and run it beside bin/flare.dll. */
#include <flare/flare.h>
#include <stdio.h>
#include <stdlib.h>

static void put32(unsigned char* p, unsigned long v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* BMP rows run bottom-up and are padded to 4 bytes. Row 0 of the image is
 * shown as the top row, as the flare tool shows it, so rows are written last
 * first. */
static int writeBmp(const char* path, const unsigned char* bgr, int width, int height) {
    const unsigned long row = ((unsigned long)width * 3 + 3) & ~3ul;
    unsigned char header[54] = {'B', 'M'};
    const unsigned char pad[3] = {0, 0, 0};
    FILE* f = fopen(path, "wb");
    int y;
    if (f == NULL) return 0;
    put32(header + 2, 54 + row * (unsigned long)height);
    put32(header + 10, 54);
    put32(header + 14, 40);
    put32(header + 18, (unsigned long)width);
    put32(header + 22, (unsigned long)height);
    header[26] = 1;
    header[28] = 24;
    put32(header + 34, row * (unsigned long)height);
    fwrite(header, 1, sizeof header, f);
    for (y = height - 1; y >= 0; --y) {
        fwrite(bgr + (size_t)y * (size_t)width * 3, 1, (size_t)width * 3, f);
        fwrite(pad, 1, row - (unsigned long)width * 3, f);
    }
    return fclose(f) == 0;
}

int main(int argc, char** argv) {
    FlareParams params;
    unsigned char* image;
    int width = 640, height = 360;
    if (argc != 3 && argc != 5 && argc != 7) {
        fprintf(stderr, "usage: sample_host SCRIPT OUT.bmp [WIDTH HEIGHT [LIGHTX LIGHTY]]\n");
        return 2;
    }
    if (argc >= 5) {
        width = atoi(argv[3]);
        height = atoi(argv[4]);
    }
    if (width < 1 || height < 1 || width > 8192 || height > 8192) {
        fprintf(stderr, "sample_host: the size must be 1 to 8192 pixels a side\n");
        return 2;
    }
    params.scriptPath = argv[1];
    params.width = width;
    params.height = height;
    params.lightX = argc == 7 ? (float)atof(argv[5]) : 0.3f;
    params.lightY = argc == 7 ? (float)atof(argv[6]) : 0.3f;
    image = (unsigned char*)calloc((size_t)width * (size_t)height, 3);
    if (image == NULL) {
        fprintf(stderr, "sample_host: out of memory\n");
        return 1;
    }
    if (DoFlare(&params, image) != 0) {
        fprintf(stderr, "sample_host: DoFlare refused its arguments\n");
        return 1;
    }
    if (!writeBmp(argv[2], image, width, height)) {
        fprintf(stderr, "sample_host: cannot write %s\n", argv[2]);
        return 1;
    }
    free(image);
    return 0;
}
