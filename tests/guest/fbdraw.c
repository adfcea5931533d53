/* Draws into the frame buffer as a Linux program does: sets a 320 x 240 x 32 geometry, maps
 * the video memory and paints four quadrants (red, green, blue, white) with a yellow
 * diagonal from the top left corner; then holds the picture for the seconds given. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* sys/ioctl.h needs the kernel headers the 32-bit build lacks. */
int ioctl(int fd, unsigned long request, ...);
#include <sys/mman.h>
#include <unistd.h>

/* The i386 records and requests of <linux/fb.h>, whose headers the 32-bit build lacks. */
#define FBIOGET_VSCREENINFO 0x4600
#define FBIOPUT_VSCREENINFO 0x4601
#define FBIOGET_FSCREENINFO 0x4602

struct fb_bitfield {
    uint32_t offset, length, msb_right;
};

struct fb_var_screeninfo {
    uint32_t xres, yres, xres_virtual, yres_virtual, xoffset, yoffset;
    uint32_t bits_per_pixel, grayscale;
    struct fb_bitfield red, green, blue, transp;
    uint32_t nonstd, activate, height, width, accel_flags, pixclock;
    uint32_t left_margin, right_margin, upper_margin, lower_margin, hsync_len, vsync_len;
    uint32_t sync, vmode, rotate, colorspace, reserved[4];
};

struct fb_fix_screeninfo {
    char id[16];
    uint32_t smem_start, smem_len, type, type_aux, visual;
    uint16_t xpanstep, ypanstep, ywrapstep;
    uint32_t line_length, mmio_start, mmio_len, accel;
    uint16_t capabilities, reserved[2];
};

int main(int argc, char **argv)
{
    /* After drawing: hold the picture for N seconds, or with "-" until standard input ends
     * (the photographer closes it once it has its picture). */
    const int untilInputEnds = argc > 1 && strcmp(argv[1], "-") == 0;
    int hold = argc > 1 && !untilInputEnds ? atoi(argv[1]) : 0;
    int fd = open("/dev/fb0", O_RDWR);
    if (fd < 0) {
        perror("open /dev/fb0");
        return 1;
    }
    struct fb_var_screeninfo var;
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
        perror("FBIOGET_VSCREENINFO");
        return 1;
    }
    var.xres = var.xres_virtual = 320;
    var.yres = var.yres_virtual = 240;
    var.bits_per_pixel = 32;
    if (ioctl(fd, FBIOPUT_VSCREENINFO, &var) != 0) {
        perror("FBIOPUT_VSCREENINFO");
        return 1;
    }
    struct fb_fix_screeninfo fix;
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        perror("FBIOGET_FSCREENINFO");
        return 1;
    }
    printf("line_length %u smem_len %u\n", fix.line_length, fix.smem_len);
    uint32_t *pixels = mmap(NULL, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    unsigned stride = fix.line_length / 4;
    for (unsigned y = 0; y < var.yres; y++) {
        for (unsigned x = 0; x < var.xres; x++) {
            unsigned quadrant = (y >= var.yres / 2) * 2 + (x >= var.xres / 2);
            pixels[y * stride + x] = (x == y) ? 0xFFFF00 : colours[quadrant];
        }
    }
    printf("drawn\n");
    fflush(stdout);
    if (untilInputEnds) {
        char buffer[64];
        while (read(0, buffer, sizeof buffer) > 0) {
        }
    } else {
        sleep(hold);
    }
    munmap(pixels, fix.smem_len);
    close(fd);
    return 0;
}
